// From play() on a new source, or from a seek, to the first sound the private
// test server renders, seen in a recording of its monitor whose frames are
// mapped to the moment they were rendered (MonitorTimeline). Milliseconds,
// the median of the repetitions, as counters. Goal: at most 15 ms each.
//
// The servers are the tests' own: eval the output of
// scripts/services/pulseaudio-start.sh DIR or pipewire-start.sh DIR first.

#include "AurenAudioOutput.h"
#include "AurenPlayer.h"
#include "MonitorTimeline.h"
#include "TestMedia.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepetitions = 9;
constexpr auto kWaitLimit = 5s;
// Silence the recording must end in before the next start, so that only the
// new sound can be found after it.
constexpr std::int64_t kQuietFrames = MonitorTimeline::kRate / 5;
// Where the seek file's tone begins, and where the seek lands in it.
constexpr auto kToneStart = 3s;
constexpr auto kSeekTarget = 4s;

struct Backend
{
    AurenAudioOutput::Backend backend;
    MonitorTimeline::Server server;
    const char *serverVariable; // set by the server's start script
};

constexpr Backend kPulseAudio{AurenAudioOutput::Backend::PulseAudio, MonitorTimeline::Server::PulseAudio,
                              "AUREN_TEST_PULSE_MONITOR"};
constexpr Backend kPipeWire{AurenAudioOutput::Backend::PipeWire, MonitorTimeline::Server::PipeWire,
                            "AUREN_PW_TEST_SINK_NAME"};

// Runs the player's events and the recording until `done` holds; false after
// kWaitLimit.
bool pollUntil(MonitorTimeline &timeline, const std::function<bool()> &done)
{
    const auto deadline = Clock::now() + kWaitLimit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        timeline.poll();
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// `start` begins the sound (after any set-up it needs) and returns the moment
// it was asked for; the sound's first rendered frame is then looked for after
// what the monitor had recorded by that moment.
void measure(benchmark::State &state, const Backend &backend, const QString &file,
             const std::function<Clock::time_point(AurenPlayer &, MonitorTimeline &)> &start)
{
    if (qEnvironmentVariableIsEmpty(backend.serverVariable)) {
        state.SkipWithError("no test server: eval the output of scripts/services/<server>-start.sh DIR");
        return;
    }
    if (file.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the test file");
        return;
    }
    MonitorTimeline timeline(backend.server);
    QString why;
    if (!timeline.start(&why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    AurenPlayer player(backend.backend, nullptr);
    if (player.audioOutput()->backend() != backend.backend) {
        state.SkipWithError("the player fell back to another output");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        if (!pollUntil(timeline, [&] { return timeline.silentTail(kQuietFrames); })) {
            state.SkipWithError("the monitor did not go quiet");
            return;
        }
        player.setSource(QUrl::fromLocalFile(file));
        const Clock::time_point asked = start(player, timeline);
        const std::int64_t recorded = timeline.frames();
        std::int64_t first = -1;
        if (!pollUntil(timeline, [&] { return (first = timeline.firstSoundFrom(recorded)) >= 0; })) {
            state.SkipWithError("no sound reached the monitor within 5 s");
            return;
        }
        // The mapping can place a frame a little before it was rendered; a
        // sound that seems to come before it was asked for counts as no wait.
        latencies.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(timeline.renderedAt(first) - asked).count()));
        player.stop();
    }
    state.counters["ms"] = benchmark::Counter(median(latencies));
}

Clock::time_point playNow(AurenPlayer &player, MonitorTimeline &)
{
    const Clock::time_point asked = Clock::now();
    player.play();
    return asked;
}

// Plays the silent head for a moment, so that the stream runs, then seeks
// into the tone.
Clock::time_point seekNow(AurenPlayer &player, MonitorTimeline &timeline)
{
    player.play();
    const std::int64_t from = timeline.frames();
    pollUntil(timeline, [&] {
        return player.playbackState() == AurenPlayer::PlaybackState::PlayingState
            && timeline.frames() - from >= MonitorTimeline::kRate / 4;
    });
    const Clock::time_point asked = Clock::now();
    player.setPosition(kSeekTarget);
    return asked;
}

QString startFile()
{
    return TestMedia::tone(u"start-to-sound.flac"_s, 3.0);
}

QString seekFile()
{
    const auto silentUntil = std::chrono::duration<double>(kToneStart).count();
    return TestMedia::generate(u"seek-to-sound.flac"_s,
                               {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=8:sample_rate=44100"_s,
                                u"-af"_s, u"volume=volume=0:enable='lt(t,%1)'"_s.arg(silentUntil), u"-ac"_s, u"2"_s});
}

void BM_StartToSoundPulseAudio(benchmark::State &state)
{
    measure(state, kPulseAudio, startFile(), playNow);
}

void BM_StartToSoundPipeWire(benchmark::State &state)
{
    measure(state, kPipeWire, startFile(), playNow);
}

void BM_SeekToSoundPulseAudio(benchmark::State &state)
{
    measure(state, kPulseAudio, seekFile(), seekNow);
}

void BM_SeekToSoundPipeWire(benchmark::State &state)
{
    measure(state, kPipeWire, seekFile(), seekNow);
}

} // namespace

BENCHMARK(BM_StartToSoundPulseAudio)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartToSoundPipeWire)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekToSoundPulseAudio)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekToSoundPipeWire)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
