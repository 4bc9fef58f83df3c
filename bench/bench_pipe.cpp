#include "Pipe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

using namespace AurenMediaBackend;

namespace {

std::vector<float> chunkOf(std::size_t n)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

} // namespace

// Chunks of range(0) floats from a producer thread to the benchmark thread
// through the player's float queue (default capacity), as the decode thread
// feeds the render thread, only without pacing.
static void BM_PipeCrossThread(benchmark::State &state)
{
    const auto n = std::size_t(state.range(0));
    Pipe<float> pipe;
    const std::vector<float> source = chunkOf(n);
    std::vector<float> sink(n);

    std::jthread producer([&](std::stop_token stop) {
        auto handle = pipe.producer();
        while (!stop.stop_requested())
            handle.write(source, stop);
    });
    auto consumer = pipe.consumer();
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < n) {
            const std::uint64_t read = consumer.read(std::span<float>(sink).subspan(got));
            if (read == 0)
                consumer.waitFor(1, {});
            got += read;
        }
        benchmark::DoNotOptimize(sink.data());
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
    const std::vector<float> source = chunkOf(n);
    std::vector<float> sink(n);
    for (auto _ : state) {
        std::memcpy(sink.data(), source.data(), n * sizeof(float));
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * sizeof(float)));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->UseRealTime();
