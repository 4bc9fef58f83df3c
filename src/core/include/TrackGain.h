#pragma once

#include "aurenmediabackend_export.h"

#include <cstddef>
#include <optional>

namespace AurenMediaBackend {

/// The loudness tags of one track, as its decoder read them: gains in dB
/// relative to the ReplayGain reference loudness, peaks as linear sample
/// amplitudes (1.0 is full scale). Each is empty when the source does not
/// carry it or carries a value that makes no sense.
///
/// A plain value: copied into the sink's boundary ring by the decode thread
/// and read by the render thread, so it holds nothing that allocates.
struct AUREN_EXPORT TrackGain
{
    std::optional<float> trackGainDb; ///< the track's own gain
    std::optional<float> albumGainDb; ///< the gain shared by the track's album
    std::optional<float> trackPeak;   ///< the track's highest sample
    std::optional<float> albumPeak;   ///< the album's highest sample
    /// A hash of the album tag, 0 when the track has none: enough to tell
    /// whether two neighbours belong to the same album.
    std::size_t albumKey = 0;
    /// The track was joined gaplessly to a track of the same album; the
    /// Auto mode takes the album gain then.
    bool albumContinues = false;
};

} // namespace AurenMediaBackend
