// The render callback against a plain copy of the same samples. Goal: with
// the spectrum tee the callback runs at no less than a third of the memcpy
// rate, without it at no less than half. Rates are floats per second. The
// counter vs_memcpy on BM_RenderCallback and BM_RenderCallbackTee is the
// callback's rate over the copy's, the copy timed once per run and shared by
// both: goal met at vs_memcpy >= 0.5 without the tee, >= 0.333 with it.
// BM_RenderMemcpyBaseline reports the copy's absolute figure.
// BM_RenderCallbackReplayGain levels every sample by a track gain and times
// the plain callback of BM_RenderCallback on the same sink in the same
// iterations: its counter vs_plain is its rate over the plain callback's,
// goal met at >= 0.9 (within 10%).
#include "AudioSink.h"
#include "BenchRatio.h"
#include "audio/NullAudioSink.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

using namespace AurenMediaBackend;

namespace {

constexpr int kChannels = 2;
// The player's queue size. Each iteration fills it with the clock stopped
// and then times the callbacks that empty it again, so that neither the
// refill nor the cost of stopping the clock lands in the figure.
constexpr std::uint64_t kPipeCapacity = Pipe<float>::kDefaultCapacity;

// The copy no callback can avoid: the same floats taken out of a queue of
// the player's size, slice after slice, into one callback buffer.
class SliceCopy
{
public:
    explicit SliceCopy(std::size_t samples)
        : m_samples(samples)
        , m_queue(BenchRatio::alignedFloats(kPipeCapacity, kPage))
        , m_buffer(BenchRatio::alignedFloats(samples + kOffset, kPage))
    {
    }

    // One slice; returns the floats copied.
    std::size_t operator()()
    {
        float *target = m_buffer.get() + kOffset;
        std::memcpy(target, m_queue.get() + m_position, m_samples * sizeof(float));
        m_position = (m_position + m_samples) % kPipeCapacity;
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        return m_samples;
    }

private:
    // Both buffers start on a page and the target half a page in: a target
    // just above a multiple of 4 KiB from the source slows this copy many
    // times over (false load/store aliasing), which would flatter the
    // comparison.
    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kOffset = kPage / 2 / sizeof(float);
    std::size_t m_samples;
    BenchRatio::Floats m_queue;
    BenchRatio::Floats m_buffer;
    std::size_t m_position = 0;
};

// A sink as the player sets it up, reading from its own queue.
struct RenderRig
{
    explicit RenderRig(std::uint64_t samples)
    {
        sink.setAudioPipe(&pipe);
        sink.setFormat(48000, kChannels);
        sink.preAllocateCallbackBuffer(samples);
    }

    // Fills the queue with `chunk`, then times the callbacks that empty it.
    double emptyQueue(const std::vector<float> &chunk, std::uint64_t samples, std::uint64_t callbacks)
    {
        pipe.producer().write(chunk, std::stop_token{});
        const auto start = BenchRatio::Clock::now();
        for (std::uint64_t i = 0; i < callbacks; ++i)
            benchmark::DoNotOptimize(sink.processAudioCallback(samples, std::chrono::microseconds(0)).data());
        return BenchRatio::secondsSince(start);
    }

    Pipe<float> pipe{kPipeCapacity};
    NullAudioSink sink{NullAudioSink::Origin::Chosen};
};

void renderCallback(benchmark::State &state, bool withTee)
{
    const auto samples = std::uint64_t(state.range(0)) * kChannels;
    const std::uint64_t callbacks = kPipeCapacity / samples;
    Pipe<PcmBlock> blocks(256);
    RenderRig rig(samples);
    rig.sink.setFftPipe(withTee ? &blocks : nullptr);
    const std::vector<float> chunk(callbacks * samples, 0.25f);
    SliceCopy copy(samples);
    const double memcpyRate = BenchRatio::sharedRate("render-memcpy/" + std::to_string(samples), copy, 0.5);

    double seconds = 0;
    for (auto _ : state) {
        blocks.consumer().drain();
        const double elapsed = rig.emptyQueue(chunk, samples, callbacks);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    rig.sink.setFftPipe(nullptr);
    const auto floats = state.iterations() * std::int64_t(callbacks * samples);
    state.SetItemsProcessed(floats);
    BenchRatio::report(state, "vs_memcpy", double(floats), seconds, memcpyRate);
}

void BM_RenderCallback(benchmark::State &state)
{
    renderCallback(state, false);
}

void BM_RenderCallbackTee(benchmark::State &state)
{
    renderCallback(state, true);
}

// The same sink and queue with levelling off and on in turn, so that both
// find the caches in the same state.
void BM_RenderCallbackReplayGain(benchmark::State &state)
{
    const auto samples = std::uint64_t(state.range(0)) * kChannels;
    const std::uint64_t callbacks = kPipeCapacity / samples;
    RenderRig rig(samples);
    ReplayGainSettings off;
    ReplayGainSettings track;
    track.mode = ReplayGainSettings::Mode::Track;
    TrackGain gain;
    gain.trackGainDb = -6.0f;
    rig.sink.announceTrackGain(gain, rig.sink.streamGeneration());
    const std::vector<float> chunk(callbacks * samples, 0.25f);

    double plainSeconds = 0;
    double levelledSeconds = 0;
    for (auto _ : state) {
        rig.sink.setReplayGain(off);
        plainSeconds += rig.emptyQueue(chunk, samples, callbacks);
        rig.sink.setReplayGain(track);
        const double elapsed = rig.emptyQueue(chunk, samples, callbacks);
        state.SetIterationTime(elapsed);
        levelledSeconds += elapsed;
    }
    const auto floats = state.iterations() * std::int64_t(callbacks * samples);
    state.SetItemsProcessed(floats);
    BenchRatio::report(state, "vs_plain", double(floats), levelledSeconds, double(floats) / plainSeconds);
}

void BM_RenderMemcpyBaseline(benchmark::State &state)
{
    const auto samples = std::size_t(state.range(0)) * kChannels;
    SliceCopy copy(samples);
    for (auto _ : state)
        copy();
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples));
}

} // namespace

BENCHMARK(BM_RenderCallback)->Arg(1024)->UseManualTime();
BENCHMARK(BM_RenderCallbackTee)->Arg(1024)->UseManualTime();
BENCHMARK(BM_RenderMemcpyBaseline)->Arg(1024);
BENCHMARK(BM_RenderCallbackReplayGain)->Arg(1024)->UseManualTime();
