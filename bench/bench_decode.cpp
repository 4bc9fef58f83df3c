// The Decoder against the ffmpeg command-line tool decoding the same
// ten-minute file. Goal: the Decoder is at least as fast as the tool.
// Rates are audio frames per second of wall-clock time. The counter
// vs_ffmpeg_cli on BM_DecodeFlac, BM_DecodeMp3 and BM_DecodeOpus is the
// Decoder's rate over the tool's, the tool timed once per format and run
// and reused: goal met at vs_ffmpeg_cli >= 1. BM_FfmpegCli* report the
// tool's absolute figures.
#include "decoding/Decoder.h"

#include "BenchRatio.h"
#include "TestMedia.h"

#include <benchmark/benchmark.h>

#include <QProcess>

#include <map>

using namespace AurenMediaBackend;

namespace {

// Ten minutes of a stereo tone, made once per run and kind.
QString tenMinuteFile(const QString &ext)
{
    static std::map<QString, QString> files;
    auto found = files.find(ext);
    if (found != files.end())
        return found->second;
    QStringList codec;
    int rate = 44100;
    if (ext == QLatin1String("mp3"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")};
    else if (ext == QLatin1String("opus")) {
        codec = {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("128k")};
        rate = 48000;
    }
    const QString path = TestMedia::tone(QStringLiteral("bench-10min.%1").arg(ext), 600, 440, rate, 2, codec);
    return files.emplace(ext, path).first->second;
}

// Decodes the whole file; returns the audio frames delivered, or -1.
std::int64_t decodeFile(const QString &path)
{
    Decoder decoder({}, {}, -1, path);
    const InitResult init = decoder.initialize();
    if (!init.success)
        return -1;
    std::uint64_t samples = 0;
    for (DecodeEvent &event : decoder.decodeLoop({})) {
        if (const auto *chunk = std::get_if<DecodedChunk>(&event)) {
            benchmark::DoNotOptimize(chunk->data[chunk->sampleCount - 1]);
            samples += chunk->sampleCount;
        }
    }
    return std::int64_t(samples / std::uint64_t(init.channels));
}

// The command-line tool doing the same job: decode to interleaved float and
// throw it away. Returns false if the tool fails.
bool decodeWithTool(const QString &path)
{
    const QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-nostdin"),     QStringLiteral("-i"),        path,
                           QStringLiteral("-f"),           QStringLiteral("f32le"),     QStringLiteral("-y"),
                           QStringLiteral("/dev/null")};
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

void decodeWithDecoder(benchmark::State &state, const QString &ext)
{
    const QString path = tenMinuteFile(ext);
    // Both sides decode the whole file, and the tool's frames are counted as
    // the Decoder delivers them, so the ratio of frame rates is the ratio of
    // files decoded per second. One run of the tool takes a while, so a
    // single one is enough (0 s minimum); a failed run leaves rate 0 and no
    // counter.
    const double toolFilesPerSecond = BenchRatio::sharedRate(
        "ffmpeg-cli/" + ext.toStdString(), [&] { return decodeWithTool(path) ? 1 : 0; }, 0);
    std::int64_t frames = 0;
    const auto start = BenchRatio::Clock::now();
    for (auto _ : state) {
        const std::int64_t n = decodeFile(path);
        if (n < 0) {
            state.SkipWithError("cannot decode the benchmark file");
            return;
        }
        frames += n;
    }
    const double seconds = BenchRatio::secondsSince(start);
    state.SetItemsProcessed(frames);
    BenchRatio::report(state, "vs_ffmpeg_cli", double(state.iterations()), seconds, toolFilesPerSecond);
}

// The tool's absolute figure; frames are counted as the Decoder delivers them.
void decodeWithCli(benchmark::State &state, const QString &ext)
{
    const QString path = tenMinuteFile(ext);
    const std::int64_t framesPerRun = decodeFile(path);
    if (framesPerRun < 0) {
        state.SkipWithError("cannot decode the benchmark file");
        return;
    }
    for (auto _ : state) {
        if (!decodeWithTool(path)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * framesPerRun);
}

} // namespace

static void BM_DecodeFlac(benchmark::State &state) { decodeWithDecoder(state, QStringLiteral("flac")); }
static void BM_DecodeMp3(benchmark::State &state) { decodeWithDecoder(state, QStringLiteral("mp3")); }
static void BM_DecodeOpus(benchmark::State &state) { decodeWithDecoder(state, QStringLiteral("opus")); }
static void BM_FfmpegCliFlac(benchmark::State &state) { decodeWithCli(state, QStringLiteral("flac")); }
static void BM_FfmpegCliMp3(benchmark::State &state) { decodeWithCli(state, QStringLiteral("mp3")); }
static void BM_FfmpegCliOpus(benchmark::State &state) { decodeWithCli(state, QStringLiteral("opus")); }

// Wall-clock time on both sides: the tool's work happens in another process.
BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOpus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliOpus)->Unit(benchmark::kMillisecond)->UseRealTime();
