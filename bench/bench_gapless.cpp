// Gapless joins under a device running in real time: 100 short tracks cut
// from one continuous signal play back to back on the test sink, the next
// one armed on aboutToFinish as an application does. Reports the samples at
// the joins that differ from the uncut signal (goal 0) and the longest
// stretch the device found the queue empty (goal 0 ms), beside the same
// figures for the uncut signal played as one file, measured in the same run.

#include "../tests/audio/testsink/TestSinkControl.h"
#include "../tests/gapless/support/GaplessMedia.h"

#include "AudioSink.h"
#include "AurenAudioOutput.h"
#include "AurenPlayer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <thread>

using namespace AurenMediaBackend;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kTracks = 100;
constexpr std::int64_t kTrackFrames = 4409; // 0.1 s, a multiple of no codec block
constexpr std::uint64_t kCallbackFrames = 441;
constexpr auto kPeriod = 10ms;

// What one playback gave: the rendered stream and how long, at most, the
// device kept finding the queue empty between its first and last sample.
struct Run
{
    std::vector<float> rendered;
    std::chrono::microseconds longestEmpty{0};
    std::int32_t underruns = 0;
    bool completed = false;
};

QString testSinkDirectory()
{
    QString root = qEnvironmentVariable("AUREN_TEST_PLUGIN_DIR");
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/plugins");
    return root + QStringLiteral("/AurenMediaBackend/AudioSink");
}

// Plays `queue` through a player on the test sink, arming each next source
// on aboutToFinish, with a device thread pulling kCallbackFrames every kPeriod.
// Underruns and empty stretches count from the first sample heard on.
Run play(const std::vector<QUrl> &queue)
{
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", testSinkDirectory().toLocal8Bit());
    qputenv("AUREN_AUDIO_SINK", "aurentestaudiosink");
    Run run;
    AurenPlayer player(AurenAudioOutput::Backend::Auto, nullptr);
    AudioSink *sink = player.audioOutput()->sink();
    auto *control = qobject_cast<TestSinkControl *>(sink);
    if (!control)
        return run;

    std::size_t armed = 1;
    QObject::connect(&player, &AurenPlayer::aboutToFinish, &player, [&] {
        if (armed < queue.size())
            player.setNextSource(queue[armed++]);
    });
    QEventLoop loop;
    QObject::connect(&player, &AurenPlayer::statusChanged, &loop, [&](AurenPlayer::MediaStatus status) {
        if (status == AurenPlayer::MediaStatus::EndOfMedia || status == AurenPlayer::MediaStatus::InvalidMedia)
            loop.quit();
    });
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);

    // Empty callbacks count from the first sample heard to the last; the
    // measurement ends with the end of the stream. The device thread alone
    // touches these until it is joined.
    std::chrono::steady_clock::time_point emptySince{};
    bool heardAny = false;
    std::int32_t underrunsAtFirstSound = 0; // the callbacks before the first sample count as start-up
    std::jthread device([&](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            const std::uint64_t got = control->render(kCallbackFrames * kChannels);
            const auto now = std::chrono::steady_clock::now();
            if (got > 0) {
                if (heardAny && emptySince != std::chrono::steady_clock::time_point{})
                    run.longestEmpty = std::max(run.longestEmpty,
                                                std::chrono::duration_cast<std::chrono::microseconds>(now - emptySince));
                if (!heardAny)
                    underrunsAtFirstSound = sink->underrunCount();
                heardAny = true;
                emptySince = {};
            } else if (heardAny && emptySince == std::chrono::steady_clock::time_point{}) {
                emptySince = now;
            }
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
    });

    player.setSource(queue.front());
    player.play();
    loop.exec();
    run.completed = player.status() == AurenPlayer::MediaStatus::EndOfMedia;
    device.request_stop();
    device.join();
    run.underruns = sink->underrunCount() - underrunsAtFirstSound;
    run.rendered = control->captured();
    qunsetenv("AUREN_AUDIO_SINK");
    qunsetenv("AUREN_AUDIO_SINK_PLUGIN_DIR");
    return run;
}

// Samples that differ from the signal within 64 floats either side of each join.
std::int64_t mismatchesAtJoins(const GaplessMedia::Signal &signal, const std::vector<float> &rendered)
{
    std::int64_t mismatches = 0;
    std::size_t boundary = 0;
    for (std::size_t t = 0; t + 1 < signal.tracks.size(); ++t) {
        boundary += signal.tracks[t].samples.size();
        for (std::size_t i = boundary - 64; i < boundary + 64; ++i) {
            if (i >= rendered.size() || rendered[i] != signal.whole[i])
                ++mismatches;
        }
    }
    return mismatches;
}

void BM_GaplessJoin(benchmark::State &state)
{
    std::vector<std::int64_t> cuts;
    for (int i = 1; i < kTracks; ++i)
        cuts.push_back(kTrackFrames * i);
    const GaplessMedia::Signal signal = GaplessMedia::split(QStringLiteral("bench-join"), QStringLiteral("flac"), kRate,
                                                            kChannels, kTrackFrames * kTracks, cuts);
    const GaplessMedia::Signal whole = GaplessMedia::split(QStringLiteral("bench-join-whole"), QStringLiteral("flac"),
                                                           kRate, kChannels, kTrackFrames * kTracks, {});
    if (signal.tracks.size() != std::size_t(kTracks) || whole.tracks.size() != 1) {
        state.SkipWithError("ffmpeg could not generate the tracks");
        return;
    }
    std::vector<QUrl> queue;
    for (const GaplessMedia::Track &track : signal.tracks)
        queue.push_back(track.url);

    Run joined;
    Run baseline;
    for (auto _ : state) {
        joined = play(queue);
        baseline = play({whole.tracks[0].url});
    }
    if (!joined.completed || !baseline.completed) {
        state.SkipWithError("playback did not reach the end (is the test sink plug-in built?)");
        return;
    }
    state.counters["join_mismatched_samples"] = double(mismatchesAtJoins(signal, joined.rendered));
    state.counters["stream_equal"] = GaplessMedia::difference(signal.whole, joined.rendered).isEmpty() ? 1.0 : 0.0;
    state.counters["longest_empty_ms"] = double(joined.longestEmpty.count()) / 1000.0;
    state.counters["underruns"] = double(joined.underruns);
    state.counters["baseline_longest_empty_ms"] = double(baseline.longestEmpty.count()) / 1000.0;
    state.counters["baseline_underruns"] = double(baseline.underruns);
}

} // namespace

BENCHMARK(BM_GaplessJoin)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
