// Chunked body framing against a plain memcpy of the same bytes. A 64 MiB
// body in chunks of 32 KiB (what nginx sends) arrives in 16 KiB reads, as
// from a socket; the framer's sink copies each body piece on, as the radio
// stream copies it into its buffer. BM_ChunkedFraming's counter vs_memcpy is
// its bytes_per_second over that of BM_FramingMemcpyBaseline's copy of the
// same reads, timed in the same run; goal met at vs_memcpy >= 0.25.
// BM_ChunkedSizeLineTrickle shows that held-back bytes cost linear time.
#include "BenchRatio.h"
#include "network/HttpBodyFramer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

using namespace AurenMediaBackend;

namespace {

constexpr qsizetype kBodyBytes = 64 * 1024 * 1024;
constexpr qsizetype kChunkBytes = 32 * 1024;
constexpr qsizetype kReadBytes = 16 * 1024;

const QByteArray &chunkedBody()
{
    static const QByteArray encoded = [] {
        QByteArray body;
        body.reserve(kBodyBytes + kBodyBytes / kChunkBytes * 16 + 16);
        const QByteArray data(kChunkBytes, 'a');
        for (qsizetype sent = 0; sent < kBodyBytes; sent += kChunkBytes)
            body += QByteArray::number(kChunkBytes, 16) + "\r\n" + data + "\r\n";
        body += "0\r\n\r\n";
        return body;
    }();
    return encoded;
}

using Bytes = std::unique_ptr<char[], decltype(&std::free)>;

Bytes alignedBytes(std::size_t n)
{
    return Bytes(static_cast<char *>(std::aligned_alloc(64, (n + 63) / 64 * 64)), &std::free);
}

// One pass of the encoded body through memcpy in reads; returns the bytes.
double copyReads(const QByteArray &input, char *sink)
{
    for (qsizetype at = 0; at < input.size(); at += kReadBytes) {
        const qsizetype n = std::min(kReadBytes, input.size() - at);
        std::memcpy(sink + at, input.constData() + at, std::size_t(n));
    }
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
    return double(input.size());
}

} // namespace

static void BM_ChunkedFraming(benchmark::State &state)
{
    const QByteArray &input = chunkedBody();
    const Bytes sink = alignedBytes(std::size_t(input.size()));
    std::memset(sink.get(), 0, std::size_t(input.size()));
    const double memcpyRate = BenchRatio::sharedRate(
        "framing-memcpy", [&] { return copyReads(input, sink.get()); }, 0.5);

    qsizetype written = 0;
    const HttpBodyFramer::Sink copyOn = [&](QByteArrayView piece) {
        std::memcpy(sink.get() + written, piece.data(), std::size_t(piece.size()));
        written += piece.size();
    };
    const auto start = BenchRatio::Clock::now();
    for (auto _ : state) {
        HttpBodyFramer framer;
        framer.start(true, -1);
        written = 0;
        auto &chunked = std::get<HttpBodyFramer::Chunked>(framer.currentState());
        for (qsizetype at = 0; at < input.size(); at += kReadBytes) {
            const QByteArrayView read = QByteArrayView(input).sliced(at, std::min(kReadBytes, input.size() - at));
            if (!framer.feedChunked(chunked, read, copyOn)) {
                state.SkipWithError("framing failed");
                return;
            }
        }
        if (!framer.isComplete() || written != kBodyBytes) {
            state.SkipWithError("body incomplete");
            return;
        }
        benchmark::DoNotOptimize(sink.get());
        benchmark::ClobberMemory();
    }
    BenchRatio::reportBytes(state, "vs_memcpy", double(input.size()), start, memcpyRate);
}
BENCHMARK(BM_ChunkedFraming)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_FramingMemcpyBaseline(benchmark::State &state)
{
    const QByteArray &input = chunkedBody();
    const Bytes sink = alignedBytes(std::size_t(input.size()));
    std::memset(sink.get(), 0, std::size_t(input.size()));
    for (auto _ : state)
        copyReads(input, sink.get());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}
BENCHMARK(BM_FramingMemcpyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hostile server trickling a chunk-size line of the full 64 KiB a byte at
// a time: each byte must cost about the same, not a copy and a search of
// everything held so far (which made this quadratic, about 2 GB of copying
// per line).
static void BM_ChunkedSizeLineTrickle(benchmark::State &state)
{
    const QByteArray line(HttpBodyFramer::kMaxHeldBytes, '1');
    const HttpBodyFramer::Sink ignore = [](QByteArrayView) {};
    for (auto _ : state) {
        HttpBodyFramer framer;
        framer.start(true, -1);
        auto &chunked = std::get<HttpBodyFramer::Chunked>(framer.currentState());
        for (qsizetype at = 0; at < line.size(); ++at) {
            if (!framer.feedChunked(chunked, QByteArrayView(line).sliced(at, 1), ignore)) {
                state.SkipWithError("line refused before the limit");
                return;
            }
        }
        benchmark::DoNotOptimize(chunked.pending.constData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * line.size());
}
BENCHMARK(BM_ChunkedSizeLineTrickle)->Unit(benchmark::kMillisecond);
