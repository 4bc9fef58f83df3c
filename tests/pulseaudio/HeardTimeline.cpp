#include "HeardTimeline.h"

#include <vector>

using namespace AurenMediaBackend;
using namespace std::chrono;

namespace {

// A power of two, as the ring needs: seven seconds of 6-channel 48 kHz audio.
constexpr std::uint64_t kBlocks = 2048;

} // namespace

HeardTimeline::HeardTimeline(AudioSink *sink)
    : m_blocks(kBlocks)
    , m_sink(sink)
{
    m_sink->setFftPipe(&m_blocks);
}

HeardTimeline::~HeardTimeline()
{
    m_sink->setFftPipe(nullptr);
}

std::optional<steady_clock::time_point> HeardTimeline::lastSampleHeard(int sampleRate, int channels)
{
    auto consumer = m_blocks.consumer();
    const std::uint64_t ready = consumer.ready();
    if (ready == 0 || ready == m_blocks.capacity())
        return std::nullopt;
    std::vector<PcmBlock> blocks(ready);
    consumer.read(blocks);
    // The blocks of one render call share its time stamp; the last sample is
    // heard that long after the first of that call.
    const std::int64_t stamp = blocks.back().timestamp;
    std::uint64_t floats = 0;
    for (auto it = blocks.rbegin(); it != blocks.rend() && it->timestamp == stamp; ++it)
        floats += it->count;
    const auto lastFrame = std::int64_t(floats / std::uint64_t(channels)) - 1;
    return steady_clock::time_point(microseconds(stamp + lastFrame * 1'000'000 / sampleRate));
}
