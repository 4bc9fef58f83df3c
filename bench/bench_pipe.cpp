#include "Pipe.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>

using namespace AurenMediaBackend;

namespace {

// Both benchmarks copy between cache-line aligned buffers: on some CPUs
// (AMD Zen with ERMS) memcpy is twenty times slower when destination minus
// source is just above a multiple of 4 KiB, and heap placement alone would
// otherwise decide the figures.
using Floats = std::unique_ptr<float[], decltype(&std::free)>;

Floats alignedFloats(std::size_t n)
{
    Floats buffer(static_cast<float *>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64)), &std::free);
    std::iota(buffer.get(), buffer.get() + n, 0.0f);
    return buffer;
}

} // namespace

// Chunks of range(0) floats from a producer thread to the benchmark thread
// through the player's float queue (default capacity), as the decode thread
// feeds the render thread, only without pacing.
static void BM_PipeCrossThread(benchmark::State &state)
{
    const auto n = std::size_t(state.range(0));
    Pipe<float> pipe;
    const Floats source = alignedFloats(n);
    const Floats sink = alignedFloats(n);

    std::jthread producer([&](std::stop_token stop) {
        auto handle = pipe.producer();
        while (!stop.stop_requested())
            handle.write(std::span<const float>(source.get(), n), stop);
    });
    auto consumer = pipe.consumer();
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < n) {
            const std::uint64_t read = consumer.read(std::span<float>(sink.get() + got, n - got));
            if (read == 0)
                consumer.waitFor(1, {});
            got += read;
        }
        benchmark::DoNotOptimize(sink.get());
    }
    producer.request_stop();
    producer.join();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * sizeof(float)));
}
BENCHMARK(BM_PipeCrossThread)->Arg(4096)->UseRealTime();

// The same chunks copied within one thread: the ceiling the queue is judged by.
static void BM_MemcpyBaseline(benchmark::State &state)
{
    const auto n = std::size_t(state.range(0));
    const Floats source = alignedFloats(n);
    const Floats sink = alignedFloats(n);
    for (auto _ : state) {
        std::memcpy(sink.get(), source.get(), n * sizeof(float));
        benchmark::DoNotOptimize(sink.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * sizeof(float)));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->UseRealTime();
