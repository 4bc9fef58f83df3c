#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Disc images that libcdio opens as a CD: a CUE sheet and its BIN file,
// written at test time. Audio tracks hold 16-bit stereo noise made by
// ffmpeg (one noise signal cut into the tracks, so a byte from the wrong
// place shows);
// data tracks hold a byte pattern. The image is written under `dir`, which
// the caller owns, so that a test may rewrite, truncate or link it.
namespace CdImage {

constexpr int kSectorBytes = 2352;

struct Track
{
    int sectors = 0;
    bool audio = true;
};

struct Image
{
    QString cue;
    QString bin;
    QByteArray binBytes;
    std::vector<int> startSectors; // LSN of each track, in order
    std::vector<int> sectors;

    bool isValid() const { return !cue.isEmpty(); }
    // The raw bytes of track `number` (1-based), as the drive returns them.
    QByteArray trackBytes(int number) const;
    // Interleaved float samples of an audio track, as the decoder delivers
    // 16-bit PCM (value / 32768).
    std::vector<float> trackFloats(int number) const;
};

// Writes <dir>/<name>.bin and <dir>/<name>.cue; an invalid Image when
// ffmpeg fails.
Image build(const QString &dir, const QString &name, const std::vector<Track> &tracks);

// Writes a CUE sheet of the given lines as <dir>/<name>.cue and returns its
// path; for sheets that are wrong on purpose.
QString writeCue(const QString &dir, const QString &name, const QStringList &lines);

// "mm:ss:ff" of a sector offset, as CUE sheets write it.
QString msf(int sector);

// `sectors` sectors of 16-bit stereo noise from ffmpeg, the same bytes for
// the same arguments.
QByteArray noisePcm(int sectors, int noiseKey);

} // namespace CdImage
