#include "AudioSink.h"
#include "AurenPlayer.h"
#include "TestMedia.h"

// The test output plug-in, driven sample by sample (built with the tests).
#include "../tests/audio/testsink/TestSinkControl.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cmath>
#include <memory>
#include <span>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using AurenMediaBackend::TestSinkControl;

namespace {

constexpr std::uint64_t kCallbackSamples = 1024; // 512 stereo frames, about 12 ms
constexpr double kRampSeconds = 10.0;            // the seek benchmark's ramp: sample value = t / 10 s

// Every player of these benchmarks renders on the test sink, so the figures
// are the engine's own latency without a sound server's buffering.
void useTestSink()
{
    const QByteArray dir = qEnvironmentVariableIsSet("AUREN_TEST_PLUGIN_DIR")
        ? qgetenv("AUREN_TEST_PLUGIN_DIR")
        : (QCoreApplication::applicationDirPath() + u"/../tests/plugins"_s).toUtf8();
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", dir + "/AurenMediaBackend/AudioSink");
    qputenv("AUREN_AUDIO_SINK", "aurentestaudiosink");
}

struct Bench
{
    Bench()
    {
        useTestSink();
        player = std::make_unique<AurenPlayer>();
        sink = qobject_cast<TestSinkControl *>(player->audioOutput()->sink());
    }

    // False (and the benchmark skipped) without the test sink.
    bool usable(benchmark::State &state) const
    {
        if (!sink)
            state.SkipWithError("test sink plug-in not found (build the tests)");
        return sink != nullptr;
    }

    // Device callbacks back to back until one returns audio that `accept`
    // takes; false (and the benchmark skipped) after 5 s without.
    template<typename Accept>
    bool renderUntil(benchmark::State &state, const QElapsedTimer &since, Accept accept)
    {
        while (!accept(renderOnce())) {
            if (since.elapsed() > 5000) {
                state.SkipWithError("the expected audio was not rendered within 5 s");
                return false;
            }
        }
        return true;
    }

    // One device callback after the events of the player's thread ran;
    // returns what the device got.
    std::span<const float> renderOnce()
    {
        QCoreApplication::processEvents();
        sink->clearCaptured();
        if (sink->render(kCallbackSamples) == 0)
            return {};
        last = sink->captured();
        return last;
    }

    std::unique_ptr<AurenPlayer> player;
    TestSinkControl *sink = nullptr;
    std::vector<float> last;
};

bool hasAudio(std::span<const float> samples)
{
    return !samples.empty();
}

qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

// setSource + play on a local FLAC until the first device callback that
// returns audio (device callbacks issued back to back).
static void BM_StartLatency(benchmark::State &state)
{
    Bench b;
    if (!b.usable(state))
        return;
    const QUrl files[] = {QUrl::fromLocalFile(TestMedia::tone(u"bench-start-a.flac"_s, 5)),
                          QUrl::fromLocalFile(TestMedia::tone(u"bench-start-b.flac"_s, 5, 660))};
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        b.player->setSource(files[i++ % 2]);
        b.player->play();
        if (!b.renderUntil(state, timer, hasAudio))
            return;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        b.player->stop();
    }
}
BENCHMARK(BM_StartLatency)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// setPosition while playing until the first rendered sample that comes from
// the new position. The file is a ramp, so every sample tells its own time.
static void BM_SeekLatency(benchmark::State &state)
{
    Bench b;
    if (!b.usable(state))
        return;
    const QString ramp = TestMedia::generate(
        u"bench-ramp-10s.flac"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"aevalsrc=t/10|t/10:s=44100:d=10"_s,
                                   u"-sample_fmt"_s, u"s32"_s});
    b.player->setSource(QUrl::fromLocalFile(ramp));
    b.player->play();
    QElapsedTimer startup;
    startup.start();
    if (!b.renderUntil(state, startup, hasAudio))
        return;

    int i = 0;
    for (auto _ : state) {
        const auto target = (i++ % 2) ? 2000ms : 7000ms;
        QElapsedTimer timer;
        timer.start();
        b.player->setPosition(target);
        const auto fromTarget = [target](std::span<const float> samples) {
            return !samples.empty() && std::abs(samples.front() * kRampSeconds * 1000.0 - double(target.count())) < 50.0;
        };
        if (!b.renderUntil(state, timer, fromTarget))
            return;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_SeekLatency)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A one-hour FLAC rendered as fast as the decoder goes: resident size after
// 10 minutes of audio against that after 1 minute. Goal: growth under 2 MiB.
static void BM_PlaybackMemory(benchmark::State &state)
{
    Bench b;
    if (!b.usable(state))
        return;
    const QString hour = TestMedia::generate(
        u"bench-hour.flac"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=3600"_s,
                               u"-ac"_s, u"2"_s});
    constexpr std::uint64_t kPerMinute = 60ull * 44100 * 2;
    for (auto _ : state) {
        b.player->setSource(QUrl::fromLocalFile(hour));
        b.player->play();
        std::uint64_t rendered = 0;
        qint64 afterOne = 0;
        while (rendered < 10 * kPerMinute) {
            QCoreApplication::processEvents();
            const std::uint64_t got = b.sink->render(8192);
            b.sink->clearCaptured();
            if (got == 0)
                QThread::usleep(200); // let the decoder catch up
            rendered += got;
            if (afterOne == 0 && rendered >= kPerMinute)
                afterOne = residentBytes();
        }
        const qint64 afterTen = residentBytes();
        state.counters["rss_1min_MiB"] = double(afterOne) / (1 << 20);
        state.counters["rss_10min_MiB"] = double(afterTen) / (1 << 20);
        state.counters["growth_MiB"] = double(afterTen - afterOne) / (1 << 20);
        state.counters["played_min"] = double(b.player->audioOutput()->sink()->position().count()) / 60000.0;
        b.player->stop();
    }
}
BENCHMARK(BM_PlaybackMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
