// The float queue between threads against a plain memcpy of the same chunks.
// Goal: the queue moves at least half the memcpy rate. BM_PipeCrossThread's
// counter vs_memcpy is its bytes_per_second over that of a memcpy of the same
// buffers, timed in the same run just before; goal met at vs_memcpy >= 0.5.
// BM_MemcpyBaseline reports the baseline's absolute figure.
//
// BM_RingCrossThread moves the same chunks through the bare ring under the
// queue, both sides spinning, with no waits and no signalling: what any
// queue can reach across two threads of this machine, since every chunk has
// to travel from the producer's core to the consumer's. Its vs_memcpy is the
// ceiling for BM_PipeCrossThread's.
#include "BenchRatio.h"
#include "LockFreeSpscQueue.h"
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

// Chunks of range(0) floats from a producer thread to the benchmark thread.
// writeChunk(chunk, stop) runs in a loop on the producer thread until a stop
// is requested; read(span) on the benchmark thread returns how many floats it
// took, 0 when none were ready. The consumer never waits: it polls as the
// audio backend's render callback does, which reads what is ready and never
// blocks on the queue.
template<typename WriteChunk, typename Read>
void crossThread(benchmark::State &state, WriteChunk writeChunk, Read read)
{
    const auto n = std::size_t(state.range(0));
    const Floats source = alignedFloats(n);
    const Floats sink = alignedFloats(n);
    const double memcpyRate = BenchRatio::sharedRate(
        "memcpy/" + std::to_string(n), [&] { return copyChunk(source, sink, n); }, 0.5);

    std::jthread producer([&](std::stop_token stop) {
        while (!stop.stop_requested())
            writeChunk(std::span<const float>(source.get(), n), stop);
    });
    const auto start = BenchRatio::Clock::now();
    for (auto _ : state) {
        for (std::size_t got = 0; got < n;)
            got += read(std::span<float>(sink.get() + got, n - got));
        benchmark::DoNotOptimize(sink.get());
    }
    const double seconds = BenchRatio::secondsSince(start);
    producer.request_stop();
    producer.join();
    const auto bytes = std::int64_t(state.iterations()) * std::int64_t(n * sizeof(float));
    state.SetBytesProcessed(bytes);
    BenchRatio::report(state, "vs_memcpy", double(bytes), seconds, memcpyRate);
}

} // namespace

// Through the player's float queue (default capacity), as the decode thread
// feeds the render thread, only without pacing. The producer blocks while the
// queue is full, as the decode thread does.
static void BM_PipeCrossThread(benchmark::State &state)
{
    Pipe<float> pipe;
    auto producer = pipe.producer();
    auto consumer = pipe.consumer();
    crossThread(
        state, [&](std::span<const float> chunk, const std::stop_token &stop) { producer.write(chunk, stop); },
        [&](std::span<float> out) { return consumer.read(out); });
}
BENCHMARK(BM_PipeCrossThread)->Arg(4096)->UseRealTime();

// The ring of the same capacity alone, both sides spinning.
static void BM_RingCrossThread(benchmark::State &state)
{
    const Floats storage = alignedFloats(Pipe<float>::kDefaultCapacity);
    LockFreeSpscQueue<float> ring(storage.get(), Pipe<float>::kDefaultCapacity);
    crossThread(
        state,
        [&](std::span<const float> chunk, const std::stop_token &stop) {
            for (std::size_t put = 0; put < chunk.size() && !stop.stop_requested();)
                put += ring.write(chunk.subspan(put));
        },
        [&](std::span<float> out) { return ring.read(out); });
}
BENCHMARK(BM_RingCrossThread)->Arg(4096)->UseRealTime();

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
