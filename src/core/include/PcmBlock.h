#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace AurenMediaBackend {

/// One element of the spectrum queue: a run of just-rendered interleaved
/// samples (all channels, render order) with the time it is expected to be
/// heard. Trivially copyable so that the queue moves it as raw memory.
struct PcmBlock
{
    static constexpr std::size_t kMaxSamples = 1024; ///< floats a block holds

    std::array<float, kMaxSamples> samples{}; ///< the samples, `count` of them valid
    std::uint64_t count = 0;    ///< valid floats at the start of samples, 1 to kMaxSamples
    std::int64_t timestamp = 0; ///< steady-clock microseconds at which samples[0] is heard
};

static_assert(std::is_trivially_copyable_v<PcmBlock>);

} // namespace AurenMediaBackend
