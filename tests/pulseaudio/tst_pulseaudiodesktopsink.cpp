// The PulseAudio output on a null sink with the module's default settings
// (16-bit, rewinds on), as a desktop's sink is set up, rather than the float
// sink without rewinds that the exact recordings need: the end of a stream is
// reported as its last sample is heard, a stream closed or stopped while it
// drains leaves the sink ready for the next one, and the player reaches the
// end of media on time.

#include "HeardTimeline.h"
#include "PulseTestServer.h"
#include "SinkHarness.h"
#include "TestMedia.h"
#include "TestSignal.h"

#include "AurenAudioOutput.h"
#include "AurenPlayer.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>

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

QByteArray desktopSink()
{
    return qgetenv("AUREN_TEST_PULSE_DESKTOP_SINK");
}

// Spins (bounded) until the sink has claimed the end and its drain runs; the
// window is only the stream's buffer long, too short for a coarse poll.
bool waitUntilDraining(const AudioSink &sink)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const auto state = sink.endOfStreamState();
        if (state == AudioSink::EndOfStreamState::Claimed)
            return true;
        if (state == AudioSink::EndOfStreamState::Emitted)
            return false;
        QCoreApplication::processEvents();
    }
    return false;
}

QString timing(milliseconds late)
{
    return u"reported %1 ms after the last sample is due to be heard"_s.arg(late.count());
}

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
        QVERIFY(harness.queue(TestSignal::noise(44100, 2, 12), true));
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QVERIFY(waitUntilDraining(*harness.sink()));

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

    void player_stopWhileDraining_thenPlaysAgainToTheEnd()
    {
        const QString file = TestMedia::tone(u"desktop-1s.flac"_s, 1);
        QVERIFY(!file.isEmpty());
        AurenPlayer player(AurenAudioOutput::Backend::PulseAudio, nullptr);
        QCOMPARE(player.audioOutput()->backend(), AurenAudioOutput::Backend::PulseAudio);
        const AudioSink *sink = player.audioOutput()->sink();
        player.setSource(QUrl::fromLocalFile(file));
        player.play();
        QVERIFY(waitUntilDraining(*sink));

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
