// The PulseAudio output on a null sink with the module's default settings
// (16-bit, rewinds on), as a desktop's sink is set up, rather than the float
// sink without rewinds that the exact recordings need: the end of a stream is
// reported as its last sample is heard, a stream closed or stopped while it
// drains leaves the sink ready for the next one, the player reaches the end
// of media on time, and a change of format between two tracks neither cuts
// the first one short nor leaves a pause (nor plays its tail after a stop).

#include "HeardTimeline.h"
#include "PulseMonitorRecorder.h"
#include "PulseTestServer.h"
#include "SinkHarness.h"
#include "TestMedia.h"
#include "TestSignal.h"

#include "AurenAudioOutput.h"
#include "AurenPlayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <optional>

using namespace AurenMediaBackend;
using namespace std::chrono;
using namespace Qt::StringLiterals;
using Status = AurenPlayer::MediaStatus;
using State = AurenPlayer::PlaybackState;

namespace {

// The goal for every sink: the end is reported within this of the moment the
// last sample is due to be heard, before or after.
constexpr milliseconds kEndTolerance{100};
// Above the 30 s a drain the server never acknowledged used to take, far
// below anything a busy machine needs for a few seconds of audio.
constexpr int kEndTimeoutMs = 15000;
// Longer than this sink waits between two renderings at the old stream's
// latency, so that an idle sink has rendered ahead before the reopen.
constexpr milliseconds kLateReopen{300};

QByteArray desktopSink()
{
    return qgetenv("AUREN_TEST_PULSE_DESKTOP_SINK");
}

// Rounds of play-to-the-end that may miss the drain before a test gives up.
constexpr int kDrainCatchAttempts = 5;
constexpr const char *kDrainMissed = "the main thread never ran while the sink drained: machine too busy";

// Spins (bounded) until the sink has claimed the end and its drain runs; the
// window is only what the server still holds of the stream, too short for a
// coarse poll, and a busy machine can keep this thread from running through
// all of it: false then, once the drain has ended. An earlier stream's drain
// stays Emitted until the new stream's flush: that one only counts as missed
// once this stream has been seen before its end, or has ended (`ended`).
template<typename Ended>
bool waitUntilDraining(const AudioSink &sink, Ended ended)
{
    QElapsedTimer timer;
    timer.start();
    bool thisStream = false;
    while (timer.elapsed() < 10000) {
        const auto state = sink.endOfStreamState();
        if (state == AudioSink::EndOfStreamState::Claimed)
            return true;
        if (state != AudioSink::EndOfStreamState::Emitted)
            thisStream = true;
        else if (thisStream || ended())
            return false;
        QCoreApplication::processEvents();
    }
    return false;
}

QString timing(milliseconds late)
{
    return u"reported %1 ms after the last sample is due to be heard"_s.arg(late.count());
}

// Frames of a stereo recording that are silent in both channels.
bool silentFrame(const std::vector<float> &recording, std::size_t frame)
{
    constexpr float kSilence = 1e-3F;
    return std::abs(recording[2 * frame]) < kSilence && std::abs(recording[2 * frame + 1]) < kSilence;
}

// From the first sound to the last one: how many frames sound, and the
// longest run of silence in between.
struct Heard {
    std::size_t soundFrames = 0;
    std::size_t longestGap = 0;
};

Heard heard(const std::vector<float> &recording)
{
    Heard result;
    std::size_t gap = 0;
    bool started = false;
    for (std::size_t frame = 0; frame < recording.size() / 2; ++frame) {
        if (silentFrame(recording, frame)) {
            gap += started ? 1 : 0;
            continue;
        }
        if (started)
            result.longestGap = std::max(result.longestGap, gap);
        started = true;
        gap = 0;
        ++result.soundFrames;
    }
    return result;
}

qint64 ms(std::size_t frames)
{
    return qint64(frames * 1000 / 44100);
}

// Two tracks, 44.1 kHz then 48 kHz, on a PulseAudio player that arms the
// second as the first nears its end, with the sink's monitor recording
// (it hears what the sink played, a little later).
struct FormatChangeRun
{
    explicit FormatChangeRun(int firstSeconds)
        : first(TestMedia::tone(u"desktop-change-44k-%1s.flac"_s.arg(firstSeconds), firstSeconds, 440, 44100))
        , second(TestMedia::tone(u"desktop-change-48k.flac"_s, 1, 660, 48000))
        , recorder(QString::fromLatin1(desktopSink()) + u".monitor"_s, 44100, 2)
        , player(AurenAudioOutput::Backend::PulseAudio, nullptr)
    {
        QObject::connect(&player, &AurenPlayer::aboutToFinish, &player, [this] {
            if (player.source() == QUrl::fromLocalFile(first))
                player.setNextSource(QUrl::fromLocalFile(second));
        });
    }

    bool start()
    {
        if (first.isEmpty() || second.isEmpty() || !recorder.start()
            || player.audioOutput()->backend() != AurenAudioOutput::Backend::PulseAudio)
            return false;
        player.setSource(QUrl::fromLocalFile(first));
        player.play();
        return true;
    }

    // What the monitor heard, once it has delivered another half second.
    std::optional<Heard> heardAfterAWhile()
    {
        const std::size_t now = recorder.size();
        if (!QTest::qWaitFor([&] { return recorder.size() > now + 44100; }, 10000))
            return std::nullopt;
        return heard(recorder.samples());
    }

    const QString first;
    const QString second;
    PulseMonitorRecorder recorder;
    AurenPlayer player;
};

void addMediaRows()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("FLAC 3 s") << TestMedia::tone(u"desktop-3s.flac"_s, 3);
    QTest::newRow("FLAC 0.2 s") << TestMedia::tone(u"desktop-0.2s.flac"_s, 0.2);
    QTest::newRow("Opus 2 s, resampled") << TestMedia::tone(u"desktop-2s.opus"_s, 2, 440, 48000);
    QTest::newRow("FLAC 5.1 1 s, mixed down") << TestMedia::tone(u"desktop-5.1.flac"_s, 1, 440, 44100, 6);
}

} // namespace

class TestPulseAudioDesktopSink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!PulseTest::serverConfigured() || desktopSink().isEmpty())
            QSKIP("no PulseAudio test server with a default-settings sink (scripts/test starts one)");
        qputenv("PULSE_SINK", desktopSink());
        qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", AUREN_TEST_SINK_PLUGIN_DIR);
    }

    // A load still suspended when a test's player goes is resumed (to find
    // the player gone and end) only from the event loop; without a turn of it
    // after the last test, its coroutine would never end and leak.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void drain_endsAsTheLastSampleIsHeard_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("0.2 s stereo") << 0.2 << 44100 << 2;
        QTest::newRow("3 s stereo") << 3.0 << 44100 << 2;
        QTest::newRow("1 s 48 kHz, resampled") << 1.0 << 48000 << 2;
        QTest::newRow("1 s 5.1, mixed down") << 1.0 << 44100 << 6;
    }

    void drain_endsAsTheLastSampleIsHeard()
    {
        QFETCH(double, seconds);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        std::atomic<steady_clock::rep> drainedAt{0};
        SinkHarness harness;
        QVERIFY(harness.isValid());
        HeardTimeline timeline(harness.sink());
        // drained() comes from the loop thread: take the time there.
        connect(harness.sink(), &AudioSink::drained, this,
                [&] { drainedAt = steady_clock::now().time_since_epoch().count(); }, Qt::DirectConnection);
        const std::vector<float> signal = TestSignal::noise(std::size_t(seconds * sampleRate), channels, 11);
        QVERIFY(harness.queue(signal, true));

        harness->open(sampleRate, channels);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, kEndTimeoutMs);
        QCOMPARE(harness->samplesConsumed(), signal.size());
        const auto heard = timeline.lastSampleHeard(sampleRate, channels);
        QVERIFY(heard);
        const auto late = duration_cast<milliseconds>(steady_clock::time_point(steady_clock::duration(drainedAt))
                                                      - *heard);
        QVERIFY2(late <= kEndTolerance && late >= -kEndTolerance, qPrintable(timing(late)));
        harness->close();
        QCOMPARE(harness.drained->count(), 1);
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void close_whileDraining_isPrompt_andTheNextStreamDrains()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        bool draining = false;
        for (int attempt = 0; attempt < kDrainCatchAttempts && !draining; ++attempt) {
            harness->close();
            harness->processStreamFlush();
            QVERIFY(harness.queue(TestSignal::noise(44100, 2, 12), true));
            harness->open(44100, 2);
            QVERIFY(harness->isDeviceOpen());
            // Flushed just now: whatever the sink shows is of this stream.
            draining = waitUntilDraining(*harness.sink(), [] { return true; });
        }
        if (!draining)
            QSKIP(kDrainMissed);
        harness.drained->clear();

        QElapsedTimer timer;
        timer.start();
        harness->close();
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!harness->isDeviceOpen());
        QCOMPARE(harness.drained->count(), 0);

        harness->processStreamFlush();
        const std::vector<float> next = TestSignal::noise(22050, 2, 13);
        QVERIFY(harness.queue(next, true));
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, kEndTimeoutMs);
        QCOMPARE(harness->samplesConsumed(), next.size());
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void player_endOfMedia_asTheLastSampleIsHeard_data() { addMediaRows(); }

    void player_endOfMedia_asTheLastSampleIsHeard()
    {
        QFETCH(QString, file);
        QVERIFY(!file.isEmpty());
        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        QCOMPARE(player.audioOutput()->backend(), AurenAudioOutput::Backend::PulseAudio);
        AudioSink *sink = player.audioOutput()->sink();
        HeardTimeline timeline(sink);
        steady_clock::time_point endedAt;
        int rate = 0;
        int channels = 0;
        connect(&player, &AurenPlayer::statusChanged, this, [&](Status status) {
            if (status != Status::EndOfMedia)
                return;
            endedAt = steady_clock::now();
            rate = sink->sampleRate();
            channels = sink->channels();
        });

        player.setSource(QUrl::fromLocalFile(file));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, kEndTimeoutMs);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(player.error(), AurenPlayer::Error::NoError);
        QVERIFY(player.duration());
        QCOMPARE(player.position().count(), player.duration()->count());
        const auto heard = timeline.lastSampleHeard(rate, channels);
        QVERIFY(heard);
        const auto late = duration_cast<milliseconds>(endedAt - *heard);
        QVERIFY2(late <= kEndTolerance && late >= -kEndTolerance, qPrintable(timing(late)));
    }

    // A reopen in the new format that comes well after the old stream has
    // played out, as a busy main thread can make it come: the server must
    // not be left without a running stream of ours meanwhile, or this idle
    // null sink renders two seconds ahead and the new stream, which can take
    // back only what its own short latency allows, waits them out in
    // silence. The recording asks for the sink's longest latency, so that it
    // does not hold the sink's own latency down as a short one would.
    void formatChange_reopenedLate_startsTheNewStreamAtOnce()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        HeardTimeline timeline(harness.sink());
        PulseMonitorRecorder recorder(QString::fromLatin1(desktopSink()) + u".monitor"_s, 44100, 2);
        recorder.setLatency(2000);
        QVERIFY(recorder.start());
        QVERIFY(harness.queue(TestSignal::noise(22050, 2, 21), false));
        QVERIFY(harness->boundaryTrackStart(1, 48000, 2, milliseconds(500), harness->streamGeneration()));
        QVERIFY(harness.queue(TestSignal::noise(24000, 2, 22), true));
        QSignalSpy change(harness.sink(), &AudioSink::formatChangeRequired);
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(change.count(), 1, kEndTimeoutMs);
        const auto lastHeard = timeline.lastSampleHeard(44100, 2);
        QVERIFY(lastHeard);

        harness->closeForFormatChange();
        const auto reopenAt = std::max(steady_clock::now(), *lastHeard) + kLateReopen;
        QTRY_VERIFY_WITH_TIMEOUT(steady_clock::now() >= reopenAt, kEndTimeoutMs);
        const auto reopenedAt = steady_clock::now();
        harness->open(48000, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, kEndTimeoutMs);

        const std::size_t recorded = recorder.size();
        QVERIFY(QTest::qWaitFor([&] { return recorder.size() > recorded + 2 * 44100; }, kEndTimeoutMs));
        const Heard result = heard(recorder.samples());
        // What the test waited before the reopen is silence of its own making.
        const auto waited = duration_cast<milliseconds>(reopenedAt - *lastHeard).count();
        QVERIFY2(ms(result.longestGap) <= waited + kEndTolerance.count(),
                 qPrintable(u"%1 ms of silence, %2 ms of it before the reopen"_s.arg(ms(result.longestGap)).arg(waited)));
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    // 44.1 kHz then 48 kHz: the device is reopened between the two tracks.
    void player_formatChange_playsBothTracksWhole_withoutAPause()
    {
        FormatChangeRun run(1);
        int changes = 0;
        connect(&run.player, &AurenPlayer::trackChanged, this, [&] { ++changes; });
        QVERIFY(run.start());
        QTRY_COMPARE_WITH_TIMEOUT(run.player.status(), Status::EndOfMedia, kEndTimeoutMs);
        QCOMPARE(changes, 1);
        QCOMPARE(run.player.error(), AurenPlayer::Error::NoError);

        const std::optional<Heard> result = run.heardAfterAWhile();
        QVERIFY(result);
        QVERIFY2(ms(result->longestGap) <= 50, qPrintable(u"a pause of %1 ms"_s.arg(ms(result->longestGap))));
        // Two seconds of tone at the sink's rate. On a sink that rewinds, the
        // monitor misses a little of what a starting stream rewrites.
        QVERIFY2(ms(result->soundFrames) >= 1950, qPrintable(u"%1 ms heard"_s.arg(ms(result->soundFrames))));
    }

    // A stop that lands between the sink's request for the new format and
    // the player's reopening: what the server still held of the first track
    // is not played, and the device is not opened again.
    void player_stopAtAFormatChange_discardsTheTail_andOpensNothing()
    {
        FormatChangeRun run(2);
        AudioSink *sink = run.player.audioOutput()->sink();
        // Direct, so it runs before the player's queued reaction.
        qint64 heldAtStop = -1;
        connect(sink, &AudioSink::formatChangeRequired, this, [&] {
            heldAtStop = 2000 - sink->position().count();
            run.player.stop();
        });
        QVERIFY(run.start());
        QTRY_VERIFY_WITH_TIMEOUT(heldAtStop >= 0, kEndTimeoutMs);
        QCOMPARE(run.player.playbackState(), State::StoppedState);
        // Posted after the player's reaction, so that has run by now.
        bool reacted = false;
        QMetaObject::invokeMethod(this, [&reacted] { reacted = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reacted);
        QVERIFY(!sink->isDeviceOpen());
        QCOMPARE(run.player.playbackState(), State::StoppedState);

        const std::optional<Heard> result = run.heardAfterAWhile();
        QVERIFY(result);
        if (heldAtStop < 50)
            QSKIP("the server held too little of the first track at the stop to tell its tail");
        // Played out, all 2 s would be heard (less a few ms the monitor can
        // miss); discarded, what was held at the stop is missing. The
        // device's position is not exact: the bound lies halfway.
        QVERIFY2(ms(result->soundFrames) <= 2000 - heldAtStop / 2,
                 qPrintable(u"%1 ms heard, %2 ms were held at the stop"_s.arg(ms(result->soundFrames)).arg(heldAtStop)));
    }

    void player_stopWhileDraining_thenPlaysAgainToTheEnd()
    {
        // Longer than the player's queue and the stream's buffer together, so
        // that the end is known to the sink well before it plays out and the
        // drain starts while the server still holds the stream's tail.
        const QString file = TestMedia::tone(u"desktop-3s.flac"_s, 3);
        QVERIFY(!file.isEmpty());
        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        QCOMPARE(player.audioOutput()->backend(), AurenAudioOutput::Backend::PulseAudio);
        const AudioSink *sink = player.audioOutput()->sink();
        player.setSource(QUrl::fromLocalFile(file));
        bool draining = false;
        for (int attempt = 0; attempt < kDrainCatchAttempts && !draining; ++attempt) {
            player.play();
            draining = waitUntilDraining(*sink, [&] { return player.status() == Status::EndOfMedia; });
            if (!draining)
                QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, kEndTimeoutMs);
        }
        if (!draining)
            QSKIP(kDrainMissed);

        QElapsedTimer timer;
        timer.start();
        player.stop();
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(player.playbackState(), State::StoppedState);
        QVERIFY(player.status() != Status::EndOfMedia);

        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), Status::EndOfMedia, kEndTimeoutMs);
        QCOMPARE(player.playbackState(), State::StoppedState);
        QCOMPARE(player.error(), AurenPlayer::Error::NoError);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioDesktopSink)
#include "tst_pulseaudiodesktopsink.moc"
