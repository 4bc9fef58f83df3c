// The render callback against a plain copy of the same samples. Goal: with
// the spectrum tee the callback runs at no less than a third of the memcpy
// rate, without it at no less than half. Rates are floats per second.
#include "AudioSink.h"
#include "audio/NullAudioSink.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <stop_token>
#include <vector>

using namespace AurenMediaBackend;

namespace {

constexpr int kChannels = 2;
// The player's queue size. Each iteration fills it with the clock stopped
// and then times the callbacks that empty it again, so that neither the
// refill nor the cost of stopping the clock lands in the figure.
constexpr std::uint64_t kPipeCapacity = Pipe<float>::kDefaultCapacity;

void renderCallback(benchmark::State &state, bool withTee)
{
    const auto samples = std::uint64_t(state.range(0)) * kChannels;
    const std::uint64_t callbacks = kPipeCapacity / samples;
    Pipe<float> pipe(kPipeCapacity);
    Pipe<PcmBlock> blocks(256);
    NullAudioSink sink;
    sink.setAudioPipe(&pipe);
    sink.setFftPipe(withTee ? &blocks : nullptr);
    sink.setFormat(48000, kChannels);
    sink.preAllocateCallbackBuffer(samples);
    const std::vector<float> chunk(callbacks * samples, 0.25f);

    for (auto _ : state) {
        pipe.producer().write(chunk, std::stop_token{});
        blocks.consumer().drain();
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < callbacks; ++i)
            benchmark::DoNotOptimize(sink.processAudioCallback(samples, std::chrono::microseconds(0)).data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sink.setFftPipe(nullptr);
    state.SetItemsProcessed(state.iterations() * std::int64_t(callbacks * samples));
}

void BM_RenderCallback(benchmark::State &state)
{
    renderCallback(state, false);
}

void BM_RenderCallbackTee(benchmark::State &state)
{
    renderCallback(state, true);
}

// The copy no callback can avoid: the same floats taken out of a queue of
// the player's size, slice after slice, into one callback buffer.
void BM_RenderMemcpyBaseline(benchmark::State &state)
{
    const auto samples = std::size_t(state.range(0)) * kChannels;
    const std::vector<float> queue(kPipeCapacity, 0.25f);
    // Offset into its own allocation: a buffer that lands a multiple of
    // 4 KiB away from the source slows this copy many times over (false
    // load/store aliasing), which would flatter the comparison.
    constexpr std::size_t kOffset = 64;
    std::vector<float> buffer(samples + kOffset);
    float *target = buffer.data() + kOffset;
    std::size_t position = 0;
    for (auto _ : state) {
        std::memcpy(target, queue.data() + position, samples * sizeof(float));
        position = (position + samples) % kPipeCapacity;
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples));
}

} // namespace

BENCHMARK(BM_RenderCallback)->Arg(1024)->UseManualTime();
BENCHMARK(BM_RenderCallbackTee)->Arg(1024)->UseManualTime();
BENCHMARK(BM_RenderMemcpyBaseline)->Arg(1024);
