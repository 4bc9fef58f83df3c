// The spectrum frame against the FFT it is built on. Goal: a whole frame
// (window, 4096-point real FFT, 512 detailed and 24 bar levels) costs at
// most three times the transform alone: counter transform_multiple on
// BM_FftFrame, the transform's rate (timed once per run, shared with
// BM_FftTransformOnly) over the frame's. Both report frames per second.
// BM_FftWorker60fps runs the worker as the analyser does, fed block by block
// as a device renders, and reports the worker thread's CPU seconds per
// second of audio: goal under 0.005 (half a percent of a core).
#include "BenchRatio.h"
#include "spectrum/FftProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <thread>
#include <vector>

using namespace AurenMediaBackend;

namespace {

constexpr int kRate = 44100;

std::vector<float> noise(std::size_t n)
{
    std::vector<float> out(n);
    std::uint32_t x = 12345;
    for (float &v : out) {
        x = x * 1664525u + 1013904223u;
        v = float(x >> 8) / float(1 << 24) - 0.5f;
    }
    return out;
}

// One transform of a fixed window; returns the frames computed (one).
struct TransformOnly
{
    FftProcessor processor;
    std::vector<float> window = noise(FftProcessor::kWindowLength);
    std::array<FftProcessor::Complex, FftProcessor::kBinCount> spectrum{};

    int operator()()
    {
        processor.transformReal(std::span<const float, FftProcessor::kWindowLength>(window.data(), window.size()), spectrum);
        benchmark::DoNotOptimize(spectrum.data());
        return 1;
    }
};

// One whole frame from a filled history, as the worker's loop makes it.
struct WholeFrame
{
    WholeFrame()
    {
        processor.setConsumer(pipe.consumer());
        processor.setChannelCount(1);
        processor.setSampleRate(kRate);
        const std::vector<float> audio = noise(FftProcessor::kHistoryLength);
        for (std::size_t offset = 0; offset < audio.size(); offset += PcmBlock::kMaxSamples) {
            PcmBlock block;
            block.count = PcmBlock::kMaxSamples;
            std::copy_n(audio.begin() + std::ptrdiff_t(offset), block.count, block.samples.begin());
            const PcmBlock one[] = {block};
            pipe.producer().write(one, std::stop_token());
        }
        processor.drainPipeToHistory(std::stop_token());
    }

    int operator()()
    {
        const AurenFftFrame frame = processor.makeFrame(FftProcessor::kHistoryLength, true, true, 1.5f);
        benchmark::DoNotOptimize(frame.bars().data());
        return 1;
    }

    Pipe<PcmBlock> pipe{16};
    FftProcessor processor;
};

double transformRate()
{
    TransformOnly transform;
    return BenchRatio::sharedRate("fft-transform", transform, 0.5);
}

void BM_FftTransformOnly(benchmark::State &state)
{
    TransformOnly transform;
    std::int64_t frames = 0;
    for (auto _ : state)
        frames += transform();
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FftTransformOnly);

void BM_FftFrame(benchmark::State &state)
{
    const double baseline = transformRate();
    WholeFrame frame;
    std::int64_t frames = 0;
    const auto start = BenchRatio::Clock::now();
    for (auto _ : state)
        frames += frame();
    const double seconds = BenchRatio::secondsSince(start);
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["transform_multiple"] = baseline / (double(frames) / seconds);
}
BENCHMARK(BM_FftFrame);

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_FftWorker60fps(benchmark::State &state)
{
    constexpr int kSeconds = 20;
    const std::vector<float> audio = noise(std::size_t(kRate) * 2 * kSeconds);
    double cpuPerAudioSecond = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        Pipe<PcmBlock> pipe(256);
        FftProcessor processor;
        processor.setConsumer(pipe.consumer());
        processor.setSampleRate(kRate);
        processor.setChannelCount(2);
        processor.setFftRate(60);
        processor.setFftMode(AurenSpectrumAnalyzer::Mode::Both);
        std::atomic<std::uint64_t> produced{0};
        processor.setFrameCallback([&](AurenFftFrame) { produced.fetch_add(1, std::memory_order_relaxed); });
        double workerCpu = 0;
        std::jthread worker([&](std::stop_token stop) {
            const double begin = threadCpuSeconds();
            processor.processLoop(std::move(stop));
            workerCpu = threadCpuSeconds() - begin;
        });
        // A device's pace without its clock: the next block goes in once the
        // worker has taken the last, as a render callback every 11.6 ms would.
        for (std::size_t offset = 0; offset < audio.size(); offset += PcmBlock::kMaxSamples) {
            PcmBlock block;
            block.count = std::min<std::uint64_t>(PcmBlock::kMaxSamples, audio.size() - offset);
            std::copy_n(audio.begin() + std::ptrdiff_t(offset), block.count, block.samples.begin());
            const PcmBlock one[] = {block};
            pipe.producer().write(one, std::stop_token());
            while (pipe.consumer().ready() != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        worker.request_stop();
        pipe.producer().notify();
        worker.join();
        cpuPerAudioSecond = workerCpu / kSeconds;
        frames = produced.load();
    }
    state.counters["cpu_per_audio_s"] = cpuPerAudioSecond;
    state.counters["frames_per_audio_s"] = double(frames) / kSeconds;
}
BENCHMARK(BM_FftWorker60fps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
