// CdStream reading a ten-minute CD track image (a CUE sheet and its BIN) in
// 64 KiB reads, against reading the BIN file itself with the same read size.
// Rates are bytes per second; the counter vs_bin_file is CdStream's rate
// over the file's, measured once per run: goal met at vs_bin_file >= 0.5.
// Both sides read from the page cache after the first pass.
#include "CdImage.h"
#include "cd/CdStream.h"
#include "cd/CdUrl.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace AurenMediaBackend;

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr int kTenMinutesOfSectors = 600 * 75;

// One image for the whole run.
const CdImage::Image &tenMinuteImage()
{
    static QTemporaryDir dir;
    static const CdImage::Image image = CdImage::build(dir.path(), QStringLiteral("bench-cd"), {{kTenMinutesOfSectors}});
    return image;
}

// One pass over the BIN in reads of kReadSize; returns the bytes read.
std::int64_t readBinFile(const QString &path, std::vector<char> &buffer)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        benchmark::DoNotOptimize(buffer[std::size_t(n) - 1]);
        total += n;
    }
    ::close(fd);
    return total;
}

// One pass over the track's WAV image, from the start.
std::int64_t readStream(CdStream &stream, std::vector<char> &buffer)
{
    if (stream.seek(0) != 0)
        return -1;
    std::int64_t total = 0;
    for (;;) {
        const int n = stream.read(buffer, {});
        if (n <= 0)
            return n == 0 ? total : -1;
        benchmark::DoNotOptimize(buffer[std::size_t(n) - 1]);
        total += n;
    }
}

} // namespace

static void BM_CdStreamRead(benchmark::State &state)
{
    const CdImage::Image &image = tenMinuteImage();
    if (!image.isValid()) {
        state.SkipWithError("cannot write the disc image");
        return;
    }
    std::vector<char> buffer(kReadSize);
    CdStream stream;
    stream.setUrl(CdUrl::makeTrackUrl(1, image.cue));
    stream.start();
    if (stream.size() != std::int64_t(kTenMinutesOfSectors) * CdImage::kSectorBytes + CdStream::kHeaderBytes) {
        state.SkipWithError("the track did not open");
        return;
    }
    // A pass of each first, so that neither side is timed while the file
    // is brought into the page cache or the CPU clocks up.
    const double fileBytesPerSecond = BenchRatio::sharedRate(
        "cd-bin-file",
        [&] {
            static const bool warmed = readStream(stream, buffer) > 0 && readBinFile(image.bin, buffer) > 0;
            return warmed ? readBinFile(image.bin, buffer) : 0;
        },
        1.0);
    std::int64_t bytes = 0;
    const auto start = BenchRatio::Clock::now();
    for (auto _ : state) {
        const std::int64_t n = readStream(stream, buffer);
        if (n < 0) {
            state.SkipWithError("a read failed");
            return;
        }
        bytes += n;
    }
    const double seconds = BenchRatio::secondsSince(start);
    state.SetBytesProcessed(bytes);
    BenchRatio::report(state, "vs_bin_file", double(bytes), seconds, fileBytesPerSecond);
}

// The baseline's absolute figure.
static void BM_CdBinFileRead(benchmark::State &state)
{
    const CdImage::Image &image = tenMinuteImage();
    std::vector<char> buffer(kReadSize);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::int64_t n = readBinFile(image.bin, buffer);
        if (n < 0) {
            state.SkipWithError("cannot read the BIN file");
            return;
        }
        bytes += n;
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_CdStreamRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdBinFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
