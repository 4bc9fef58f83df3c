#pragma once

#include <QString>
#include <QStringList>

// Media fixtures made at test time by the ffmpeg command-line tool.
//
// Files land in $AUREN_TEST_MEDIA_DIR (set by CTest; a temp dir otherwise)
// under a name that carries a hash of the ffmpeg arguments, so a changed
// recipe never reuses a stale file, and concurrent tests that ask for the
// same file each see it complete (it is written aside, then renamed).
namespace TestMedia {

QString mediaDir();

// Runs `ffmpeg -hide_banner -loglevel error <args> -y <file>` once and
// returns the file's path, or an empty string (with a warning) on failure.
// Example: generate("tone.flac", {"-f", "lavfi", "-i", "sine=f=440:d=3"}).
QString generate(const QString &fileName, const QStringList &ffmpegArgs);

// A lavfi sine tone of the given length as the given file type
// (the extension picks the container and codec unless extraArgs say more).
QString tone(const QString &fileName, double seconds, int frequency = 440, int sampleRate = 44100,
             int channels = 2, const QStringList &extraArgs = {});

// A stereo signal that counts its sample frames: the left channel's 16-bit
// value is the frame's index modulo 65536, offset by -32768, the right one
// the index divided by 65536, offset the same way. Lossless 16-bit files of
// it (WAV, FLAC with "-sample_fmt s16") tell of every decoded frame which
// frame of the file it is; see counterFrameIndex.
QString frameCounter(const QString &fileName, double seconds, int sampleRate = 44100,
                     const QStringList &extraArgs = {});

// ffmpeg arguments that tag the output: "-metadata" before each "KEY=value".
QStringList metadataArgs(const QStringList &tags);

// The frame index carried by one decoded stereo float frame of frameCounter.
long counterFrameIndex(const float *frame);

// Writes bytes to a file in the media dir and returns its path.
QString writeFile(const QString &fileName, const QByteArray &bytes);

} // namespace TestMedia
