// The float queue between threads against a plain memcpy of the same chunks.
// Goal: the queue moves at least half the memcpy rate. BM_PipeCrossThread's
// counter vs_memcpy is its bytes_per_second over that of a memcpy of the same
// buffers, timed in the same run just before; goal met at vs_memcpy >= 0.5.
// BM_MemcpyBaseline reports the baseline's absolute figure.
#include "BenchRatio.h"
#include "Pipe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

using namespace AurenMediaBackend;

namespace {

using BenchRatio::alignedFloats;
using BenchRatio::Floats;

// One chunk of n floats copied within the thread; returns the bytes copied.
std::size_t copyChunk(const Floats &source, const Floats &sink, std::size_t n)
{
    std::memcpy(sink.get(), source.get(), n * sizeof(float));
    benchmark::DoNotOptimize(sink.get());
    benchmark::ClobberMemory();
    return n * sizeof(float);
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
    const double memcpyRate = BenchRatio::sharedRate(
        "memcpy/" + std::to_string(n), [&] { return copyChunk(source, sink, n); }, 0.5);

    std::jthread producer([&](std::stop_token stop) {
        auto handle = pipe.producer();
        while (!stop.stop_requested())
            handle.write(std::span<const float>(source.get(), n), stop);
    });
    auto consumer = pipe.consumer();
    const auto start = BenchRatio::Clock::now();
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
    const double seconds = BenchRatio::secondsSince(start);
    producer.request_stop();
    producer.join();
    const auto bytes = std::int64_t(state.iterations()) * std::int64_t(n * sizeof(float));
    state.SetBytesProcessed(bytes);
    BenchRatio::report(state, "vs_memcpy", double(bytes), seconds, memcpyRate);
}
BENCHMARK(BM_PipeCrossThread)->Arg(4096)->UseRealTime();

// The same chunks copied within one thread: the ceiling the queue is judged by.
static void BM_MemcpyBaseline(benchmark::State &state)
{
    const auto n = std::size_t(state.range(0));
    const Floats source = alignedFloats(n);
    const Floats sink = alignedFloats(n);
    for (auto _ : state)
        copyChunk(source, sink, n);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * sizeof(float)));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->UseRealTime();
