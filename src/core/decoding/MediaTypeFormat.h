#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArrayView>
#include <QStringView>

// The FFmpeg demuxer for the media type a network source declares (an HTTP
// Content-Type) or a local file's name, so the decoder can open it without
// probing. Probing a
// radio stream that starts mid-frame scores too low on its first 64 KiB of
// MP3 and waits for 128 KiB, seconds of real-time data.
namespace AurenMediaBackend::MediaTypeFormat {

// The demuxer's short name for av_find_input_format, or null when the type
// is unknown or names no single container (the decoder then probes).
// Parameters (";codecs=...") and case are ignored.
AUREN_EXPORT const char *demuxerFor(QByteArrayView mediaType);

// For a local file: the demuxer that its name names, when its first bytes
// (`head`, the file's first kFileHeadSize or all of a shorter one) carry
// that format's signature (FLAC's "fLaC", after an ID3v2 tag if any; WAV's
// RIFF, RF64 or BW64); else null, and the file is probed.
AUREN_EXPORT const char *demuxerForFile(QStringView fileName, QByteArrayView head);
inline constexpr qsizetype kFileHeadSize = 16;
// Where the format's own head starts: after an ID3v2 tag, when the first
// kFileHeadSize bytes begin with one; else 0.
AUREN_EXPORT qint64 id3v2TagSize(QByteArrayView head);

} // namespace AurenMediaBackend::MediaTypeFormat
