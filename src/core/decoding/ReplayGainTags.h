#pragma once

#include "aurenmediabackend_export.h"

#include "TrackGain.h"

#include <QByteArrayView>

#include <optional>

struct AVFormatContext;
struct AVStream;

namespace AurenMediaBackend {

// Reads a track's loudness tags from what FFmpeg found in the container.
//
// The REPLAYGAIN_* tags (Vorbis comments, ID3v2 TXXX frames, APEv2), in
// the stream's tags first (Ogg keeps each stream's comments there), then the
// container's, come first. FFmpeg's ReplayGain side data of the stream, which
// its demuxers fill from those tags and from MP3's LAME header, gives what
// no tag does. Without a REPLAYGAIN gain, Opus's R128_TRACK_GAIN and
// R128_ALBUM_GAIN count: 1/256 dB relative to -23 LUFS, which is 5 dB louder
// than ReplayGain's reference.
//
// A value that is not a number, or lies beyond what any real recording
// needs, is ignored with a debug line: a corrupt tag must not blast the
// listener. Pure functions; any thread.
class AUREN_EXPORT ReplayGainTags
{
public:
    // Gains beyond this are taken for corrupt, in dB.
    static constexpr float kMaxGainDb = 32.0f;
    // Peaks above this (+24 dBFS) are taken for corrupt; 0 or less means "unknown".
    static constexpr float kMaxPeak = 16.0f;
    // R128 gains are relative to -23 LUFS, ReplayGain's to about -18 LUFS.
    static constexpr float kR128ToReplayGainDb = 5.0f;

    static TrackGain read(const AVFormatContext &format, const AVStream &stream);

    // "-6.5 dB", "+3.20 dB", "2": the gain in dB, if it is one worth using.
    static std::optional<float> parseGain(QByteArrayView text);
    // "0.988553": the peak, if it is one worth using.
    static std::optional<float> parsePeak(QByteArrayView text);
    // "-1280": an R128 gain (Q7.8 dB against -23 LUFS) as a ReplayGain gain in dB.
    static std::optional<float> parseR128Gain(QByteArrayView text);

    // The same checks for values that arrive as numbers.
    static std::optional<float> checkedGain(float db);
    static std::optional<float> checkedPeak(float peak);
};

} // namespace AurenMediaBackend
