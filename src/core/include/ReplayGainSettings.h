#pragma once

#include "aurenmediabackend_export.h"

#include "TrackGain.h"

#include <cstdint>

namespace AurenMediaBackend {

/// How the loudness tags of a track turn into the factor its samples are
/// multiplied by. A plain value; the sink keeps it in atomics so that a
/// change reaches the render thread at its next callback.
struct AUREN_EXPORT ReplayGainSettings
{
    /// Which of a track's gains is applied.
    enum class Mode : std::uint8_t {
        Off = 0,   ///< none: samples pass unchanged
        Track = 1, ///< the track gain, else the album gain
        Album = 2, ///< the album gain, else the track gain
        Auto = 3,  ///< Album for a track joined to one of its album, else Track
    };

    /// Limits of the preamp and of the fallback gain, in dB.
    static constexpr float kMaxAdjustmentDb = 15.0f;

    Mode mode = Mode::Off;        ///< which gain; Off passes samples unchanged
    float preampDb = 0.0f;        ///< added to a tagged gain
    bool preventClipping = true;  ///< lower the gain so that peak x factor <= 1
    float fallbackDb = 0.0f;      ///< applied alone to a track without gains

    /// The linear factor for a track with these tags. Off gives exactly 1.
    /// The preamp and the fallback are clamped to +-kMaxAdjustmentDb here as
    /// well, so that no setting reaches the samples unchecked.
    float factor(const TrackGain &gain) const;
};

} // namespace AurenMediaBackend
