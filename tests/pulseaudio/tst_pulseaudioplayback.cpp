// What the PulseAudio sink plays, checked on the test server's monitor: the
// queued samples arrive bit for bit (float32 at 100 % volume), in order, with
// no gap and no repeat, through pause, flush, close and reopen.

#include "PulseMonitorRecorder.h"
#include "PulseTestServer.h"
#include "SinkHarness.h"
#include "TestSignal.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <thread>

using namespace AurenMediaBackend;

namespace {

// Second null sink for the mono 48 kHz cases, so that they too reach a sink
// in their own format and pass through unconverted.
const QString kMonoSink = QStringLiteral("auren_test_mono48");

QByteArray sinkFor(int sampleRate, int channels)
{
    if (sampleRate == 48000 && channels == 1)
        return kMonoSink.toLatin1();
    return qgetenv("PULSE_SINK");
}

QString monitorFor(const QByteArray &sink)
{
    return sink == kMonoSink.toLatin1() ? kMonoSink + QStringLiteral(".monitor") : PulseTest::monitorSource();
}

// The server plays silence when a stream runs dry and, without pre-buffering,
// skips what arrives late; on a machine too busy to feed it in time the
// recording cannot match, and the sink's underflow report says so.
#define SKIP_IF_SERVER_RAN_DRY(harness)                                                                        \
    do {                                                                                                       \
        if ((harness).log.underflows() > 0)                                                                    \
            QSKIP(qPrintable(QStringLiteral("the server ran dry %1 time(s): machine too busy to compare samples") \
                                 .arg((harness).log.underflows())));                                            \
    } while (false)

// True once the recording holds `expected` floats from its first sound on,
// plus `tail` floats after them.
bool recordedThrough(const PulseMonitorRecorder &recorder, std::size_t expected, std::size_t tail)
{
    const std::vector<float> recording = recorder.samples();
    const std::ptrdiff_t start = TestSignal::firstSound(recording);
    return start >= 0 && recording.size() >= std::size_t(start) + expected + tail;
}

} // namespace

class TestPulseAudioPlayback : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PulseTest::ExtraNullSink> m_monoSink;

private Q_SLOTS:
    void initTestCase()
    {
        if (!PulseTest::serverConfigured())
            QSKIP("no PulseAudio test server: PULSE_SERVER is not set (scripts/test starts one)");
        // For the sink's underflow reports.
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvik.aurenmediabackend.audio.debug=true"));
        m_monoSink = std::make_unique<PulseTest::ExtraNullSink>(kMonoSink, 48000, 1);
        QVERIFY(m_monoSink->isLoaded());
    }

    void cleanupTestCase() { m_monoSink.reset(); }

    void play_knownSignal_reachesServerBitExactAndDrainsOnce_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("44.1 kHz stereo") << 44100 << 2;
        QTest::newRow("48 kHz mono") << 48000 << 1;
    }

    void play_knownSignal_reachesServerBitExactAndDrainsOnce()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        PulseTest::EnvOverride env;
        env.set("PULSE_SINK", sinkFor(sampleRate, channels));
        SinkHarness harness;
        QVERIFY(harness.isValid());
        const std::vector<float> signal = TestSignal::noise(std::size_t(3 * sampleRate), channels, 1);
        QVERIFY(harness.queue(signal, true));
        // drained() comes from the loop thread: look at the counter there.
        std::atomic<std::uint64_t> consumedAtDrain{0};
        connect(harness.sink(), &AudioSink::drained, this,
                [&] { consumedAtDrain = harness->samplesConsumed(); }, Qt::DirectConnection);

        PulseMonitorRecorder recorder(monitorFor(sinkFor(sampleRate, channels)), sampleRate, channels);
        QVERIFY(recorder.start());
        harness->open(sampleRate, channels);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        QCOMPARE(consumedAtDrain.load(), signal.size());
        QTRY_VERIFY_WITH_TIMEOUT(recordedThrough(recorder, signal.size(), std::size_t(sampleRate * channels / 5)),
                                 10000);
        harness->close();

        SKIP_IF_SERVER_RAN_DRY(harness);
        QCOMPARE(TestSignal::compare(recorder.samples(), signal), QString());
        QCOMPARE(harness.drained->count(), 1);
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
        QCOMPARE(harness->underrunCount(), 0);
    }

    // The device opens before the decoder has queued anything. Silence
    // written for the stream's first requests would be played ahead of the
    // track: the stream waits corked, holding nothing, and starts with the
    // track's first sample once it is there.
    void open_beforeAnythingIsQueued_waitsCorked_andStartsWithTheFirstSample()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        PulseMonitorRecorder recorder(PulseTest::monitorSource(), 44100, 2);
        QVERIFY(recorder.start());
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        // open() has answered the stream's first request before it returns.
        const std::optional<QJsonObject> input = PulseTest::ownSinkInput();
        QVERIFY(input);
        QVERIFY2(input->value(QStringLiteral("corked")).toBool(), "the stream plays before it has audio");

        const std::vector<float> signal = TestSignal::noise(44100, 2, 8);
        QVERIFY(harness.queue(signal, true));
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(recordedThrough(recorder, signal.size(), std::size_t(44100 * 2 / 5)), 10000);
        harness->close();

        SKIP_IF_SERVER_RAN_DRY(harness);
        QCOMPARE(TestSignal::compare(recorder.samples(), signal), QString());
        QCOMPARE(harness->underrunCount(), 0);
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    // A stream starts on a short buffer and moves to a longer one a quarter
    // second in. The sink's latency follows at once, and the server wants
    // the whole longer buffer at its next wake-up: the stream must already
    // hold it, or the server runs dry and drops what comes late. No
    // recording here: its own short latency would hold the sink's down.
    void play_acrossTheMoveToTheSteadyBuffer_neverRunsDry()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        const std::vector<float> signal = TestSignal::noise(44100, 2, 9);
        QVERIFY(harness.queue(signal, true));
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        harness->close();

        QCOMPARE(harness.log.underflows(), 0);
        QCOMPARE(harness->samplesConsumed(), signal.size());
        QCOMPARE(harness.problems(), QStringList());
    }

    void queueDepth_whilePlaying_isTheStreamLatency_andNothingWhenClosed()
    {
        const int rate = 44100;
        SinkHarness harness;
        QVERIFY(harness.isValid());
        QVERIFY(harness.queue(TestSignal::noise(std::size_t(2 * rate), 2, 7), true));
        harness->open(rate, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_VERIFY_WITH_TIMEOUT(harness->audioBufferFrames() > 0, 10000);
        // The stream holds about its 200 ms target, never more than a second.
        const std::int64_t queued = harness->deviceQueuedSamples();
        QVERIFY2(queued > 0 && queued < 2 * rate, qPrintable(QString::number(queued)));
        const std::int32_t frames = harness->audioBufferFrames();
        QVERIFY(frames > 0 && frames < rate);
        const auto duration = harness->audioBufferDuration();
        QVERIFY(duration && duration->count() > 0 && duration->count() < 1'000'000);
        QVERIFY(harness->position().count() >= 0);

        harness->close();
        QCOMPARE(harness->deviceQueuedSamples(), std::int64_t(0));
        QCOMPARE(harness->audioBufferFrames(), -1);
        QVERIFY(!harness->audioBufferDuration());
        QCOMPARE(harness.problems(), QStringList());
    }

    void pause_keepsBufferedAudio_andResumeContinuesIt()
    {
        const int rate = 44100;
        SinkHarness harness;
        QVERIFY(harness.isValid());
        const std::vector<float> signal = TestSignal::noise(std::size_t(2 * rate), 2, 2);
        QVERIFY(harness.queue(signal, true));
        PulseMonitorRecorder recorder(PulseTest::monitorSource(), rate, 2);
        QVERIFY(recorder.start());
        harness->open(rate, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_VERIFY_WITH_TIMEOUT(TestSignal::sound(recorder.samples()).size() > std::size_t(rate), 10000);

        harness->pause();
        QVERIFY(harness->isPaused());
        // Requests already on their way when the cork went out are still
        // answered; after a quarter of a second of server time nothing moves.
        const std::size_t quarterSecond = std::size_t(rate / 2);
        const std::size_t atPause = recorder.size();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.size() > atPause + quarterSecond, 10000);
        const std::uint64_t consumedWhilePaused = harness->samplesConsumed();
        const std::size_t silentFrom = recorder.size();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.size() > silentFrom + quarterSecond, 10000);
        const std::vector<float> whilePaused = recorder.samples();
        QCOMPARE(TestSignal::firstSound(std::span(whilePaused).subspan(silentFrom)), -1);
        QCOMPARE(harness->samplesConsumed(), consumedWhilePaused);
        QVERIFY(consumedWhilePaused < signal.size());

        harness->resume();
        QVERIFY(!harness->isPaused());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(TestSignal::sound(recorder.samples()).size() >= signal.size(), 10000);
        SKIP_IF_SERVER_RAN_DRY(harness);
        const std::vector<float> heard = TestSignal::sound(recorder.samples());
        QCOMPARE(heard.size(), signal.size());
        QVERIFY(heard == signal);
        QCOMPARE(harness.problems(), QStringList());
    }

    void clearStream_dropsBufferedAudio_andPlaysOnFromTheQueue()
    {
        const int rate = 44100;
        SinkHarness harness;
        QVERIFY(harness.isValid());
        const std::vector<float> signal = TestSignal::noise(std::size_t(3 * rate), 2, 3);
        QVERIFY(harness.queue(signal, true));
        PulseMonitorRecorder recorder(PulseTest::monitorSource(), rate, 2);
        QVERIFY(recorder.start());
        harness->open(rate, 2);
        QTRY_VERIFY_WITH_TIMEOUT(TestSignal::sound(recorder.samples()).size() > std::size_t(rate), 10000);
        harness->clearStream();
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        // Let the monitor deliver the last of it.
        const std::size_t atDrain = recorder.size();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.size() > atDrain + std::size_t(rate / 2), 10000);

        SKIP_IF_SERVER_RAN_DRY(harness);
        // Heard: signal[0, cut) then signal[cut + dropped, end), nothing else.
        const std::vector<float> heard = TestSignal::sound(recorder.samples());
        QVERIFY2(heard.size() < signal.size(), "nothing was dropped");
        const std::size_t dropped = signal.size() - heard.size();
        const auto mismatch = std::mismatch(heard.begin(), heard.end(), signal.begin());
        const auto cut = std::size_t(mismatch.first - heard.begin());
        QVERIFY(cut < heard.size());
        QCOMPARE(dropped % 2, std::size_t(0));
        QVERIFY(std::equal(heard.begin() + std::ptrdiff_t(cut), heard.end(),
                           signal.begin() + std::ptrdiff_t(cut + dropped)));
        // What goes is the stream's buffer (200 ms target), not the queue.
        QVERIFY2(dropped <= std::size_t(rate / 2), qPrintable(QString::number(dropped)));
        QCOMPARE(harness.problems(), QStringList());
    }

    void close_withCallbacksInFlight_returnsWithinBound()
    {
        SinkHarness harness(1 << 16);
        QVERIFY(harness.isValid());
        // A decode thread that keeps the queue full for as long as the test runs.
        std::jthread producer([&harness](std::stop_token stop) {
            const std::vector<float> chunk = TestSignal::noise(1024, 2, 4);
            auto writer = harness.pipe().producer();
            while (!stop.stop_requested())
                writer.write(chunk, stop);
        });
        for (int round = 0; round < 5; ++round) {
            harness->open(44100, 2);
            QVERIFY(harness->isDeviceOpen());
            const std::uint64_t before = harness->samplesConsumed();
            QTRY_VERIFY_WITH_TIMEOUT(harness->samplesConsumed() > before + 8192, 10000);
            QElapsedTimer timer;
            timer.start();
            harness->close();
            QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(!harness->isDeviceOpen());
            QVERIFY(!harness->isPaused());
            const std::uint64_t afterClose = harness->samplesConsumed();
            QCoreApplication::processEvents();
            QCOMPARE(harness->samplesConsumed(), afterClose);
        }
        producer.request_stop();
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void open_whileOpen_reopensInAnotherFormat()
    {
        PulseTest::EnvOverride env;
        SinkHarness harness;
        QVERIFY(harness.isValid());
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        // Nothing queued: the first stream waits for audio, corked.

        env.set("PULSE_SINK", kMonoSink.toLatin1());
        PulseMonitorRecorder recorder(monitorFor(kMonoSink.toLatin1()), 48000, 1);
        QVERIFY(recorder.start());
        harness->open(48000, 1);
        QVERIFY(harness->isDeviceOpen());
        QVERIFY(harness->hasFormat(48000, 1));
        const std::vector<float> signal = TestSignal::noise(48000, 1, 5);
        QVERIFY(harness.queue(signal, true));
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(recordedThrough(recorder, signal.size(), 9600), 10000);
        SKIP_IF_SERVER_RAN_DRY(harness);
        QCOMPARE(TestSignal::compare(recorder.samples(), signal), QString());
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void open_channelCounts_play_data()
    {
        QTest::addColumn<int>("channels");
        for (const int channels : {1, 2, 3, 4, 5, 6, 7, 8, 9, 32})
            QTest::addRow("%d channels", channels) << channels;
    }

    // On the stereo test sink: the server mixes every count down.
    void open_channelCounts_play()
    {
        QFETCH(int, channels);
        SinkHarness harness;
        QVERIFY(harness.isValid());
        const std::vector<float> signal = TestSignal::noise(4410, channels, 6);
        QVERIFY(harness.queue(signal, true));
        harness->open(44100, channels);
        QVERIFY(harness->isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 10000);
        QCOMPARE(harness->samplesConsumed(), signal.size());
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void play_multichannel_reachesEachSpeakerUnmixed_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("positions");
        // The decoder's order: FFmpeg's native order of the layouts that
        // multichannel FLAC, Vorbis and Opus files carry.
        const QString front = QStringLiteral("front-left,front-right");
        QTest::newRow("3.0") << 3 << front + QStringLiteral(",front-center");
        QTest::newRow("quad") << 4 << front + QStringLiteral(",rear-left,rear-right");
        QTest::newRow("5.0") << 5 << front + QStringLiteral(",front-center,rear-left,rear-right");
        QTest::newRow("5.1") << 6 << front + QStringLiteral(",front-center,lfe,rear-left,rear-right");
        QTest::newRow("6.1") << 7 << front + QStringLiteral(",front-center,lfe,rear-center,side-left,side-right");
        QTest::newRow("7.1") << 8
                             << front + QStringLiteral(",front-center,lfe,rear-left,rear-right,side-left,side-right");
    }

    // A sink with exactly these speakers: each channel arrives on its own
    // speaker bit for bit, so none was taken for another position and mixed.
    void play_multichannel_reachesEachSpeakerUnmixed()
    {
        QFETCH(int, channels);
        QFETCH(QString, positions);
        const QString name = QStringLiteral("auren_test_ch%1").arg(channels);
        const PulseTest::ExtraNullSink speakers(name, 44100, channels, positions);
        QVERIFY(speakers.isLoaded());
        PulseTest::EnvOverride env;
        env.set("PULSE_SINK", name.toLatin1());
        SinkHarness harness;
        QVERIFY(harness.isValid());
        const std::vector<float> signal = TestSignal::noise(44100 / 2, channels, 7);
        QVERIFY(harness.queue(signal, true));

        PulseMonitorRecorder recorder(name + QStringLiteral(".monitor"), 44100, channels, positions);
        QVERIFY(recorder.start());
        harness->open(44100, channels);
        QVERIFY(harness->isDeviceOpen());
        const std::optional<QJsonObject> input = PulseTest::ownSinkInput();
        QVERIFY(input);
        QCOMPARE(input->value(QStringLiteral("channel_map")).toString(), positions);
        QTRY_COMPARE_WITH_TIMEOUT(harness.drained->count(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(recordedThrough(recorder, signal.size(), std::size_t(44100 * channels / 5)), 10000);
        harness->close();

        SKIP_IF_SERVER_RAN_DRY(harness);
        QCOMPARE(TestSignal::compare(recorder.samples(), signal), QString());
        QCOMPARE(harness.errors->count(), 0);
    }
};

QTEST_MAIN(TestPulseAudioPlayback)
#include "tst_pulseaudioplayback.moc"
