#pragma once

#include <algorithm>
#include <cstdint>

namespace AurenMediaBackend {

// The graph's cycle as the server's position reports it: `duration` frames
// at the rate `rateNum` / `rateDenom` seconds per frame.
struct PipeWireCycle
{
    std::uint64_t duration = 0;
    std::uint32_t rateNum = 0;
    std::uint32_t rateDenom = 0;
};

// Frames to render into one buffer of `capacity` frames. A server that does
// not say how many it wants (`requested` 0: older servers, some drivers)
// takes one cycle of the graph, converted to the stream's rate; without a
// known cycle, a period of the usual size.
constexpr std::uint64_t pipeWireBufferFrames(std::uint64_t requested, std::uint64_t capacity, const PipeWireCycle *cycle,
                                             std::uint64_t streamRate)
{
    constexpr std::uint64_t kUsualPeriod = 1024;
    std::uint64_t wanted = requested;
    if (wanted == 0 && cycle && cycle->rateDenom != 0)
        wanted = cycle->duration * streamRate * cycle->rateNum / cycle->rateDenom;
    if (wanted == 0)
        wanted = kUsualPeriod;
    return std::min(capacity, wanted);
}

} // namespace AurenMediaBackend
