#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace AurenMediaBackend {

/// A speaker position, named as FFmpeg names them ("back" is PulseAudio's and
/// PipeWire's "rear").
enum class Speaker : std::uint8_t {
    Mono,
    FrontLeft,
    FrontRight,
    FrontCenter,
    LowFrequency,
    BackLeft,
    BackRight,
    BackCenter,
    SideLeft,
    SideRight,
};
inline constexpr std::size_t kSpeakerCount = std::size_t(Speaker::SideRight) + 1;

/// Which speaker each interleaved channel of the decoder's output is meant for.
/// The sinks learn only the channel count; the decoder passes each codec's
/// layout through in FFmpeg's native order, and for the common counts that is
/// the standard layout of multichannel FLAC, Vorbis and Opus files. A sound
/// server that is not told the positions guesses its own (PulseAudio) or
/// keeps only as many channels as the device has (PipeWire), so a 5.1 file on
/// stereo speakers would lose its centre.
namespace SpeakerLayout {

namespace Layouts {
using enum Speaker;
inline constexpr std::array<Speaker, 1> kMono{Mono};
inline constexpr std::array<Speaker, 2> kStereo{FrontLeft, FrontRight};
inline constexpr std::array<Speaker, 3> kSurround{FrontLeft, FrontRight, FrontCenter};
inline constexpr std::array<Speaker, 4> kQuad{FrontLeft, FrontRight, BackLeft, BackRight};
inline constexpr std::array<Speaker, 5> k50{FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight};
inline constexpr std::array<Speaker, 6> k51{FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight};
inline constexpr std::array<Speaker, 7> k61{FrontLeft,    FrontRight, FrontCenter, LowFrequency,
                                            BackCenter,   SideLeft,   SideRight};
inline constexpr std::array<Speaker, 8> k71{FrontLeft, FrontRight, FrontCenter, LowFrequency,
                                            BackLeft,  BackRight,  SideLeft,    SideRight};
} // namespace Layouts

/// The positions of `channels` channels; empty for counts without a standard
/// layout (0, or more than eight).
constexpr std::span<const Speaker> forChannels(int channels)
{
    using namespace Layouts;
    switch (channels) {
    case 1:
        return kMono;
    case 2:
        return kStereo;
    case 3:
        return kSurround;
    case 4:
        return kQuad;
    case 5:
        return k50;
    case 6:
        return k51;
    case 7:
        return k61;
    case 8:
        return k71;
    default:
        return {};
    }
}

} // namespace SpeakerLayout

} // namespace AurenMediaBackend
