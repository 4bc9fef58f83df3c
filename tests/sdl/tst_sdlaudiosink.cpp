/*
 * Plays generated float signals through the SDL audio sink and compares what came out with what
 * went in. A Feeder supplies samples while the sink's device pulls them. With the disk driver the
 * output lands in one raw file that is read back after the close; some PulseAudio cases record a
 * monitor of the test server instead, and other cases check counters, state and errors. Driver and
 * device format reach SDL through environment variables that outlive a test, so init() selects the
 * disk driver again and removes the old file. The driver must be set before the sink is created,
 * the format before it is opened.
 */
#include "sdlaudiosink_playback.h"

#include "PulseMonitorRecorder.h"
#include "RawFloats.h"

#include "AudioSink.h"
#include "AudioSinkSelection.h"
#include "AurenAudioOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace AurenMediaBackend;
using namespace SdlPlayback;
using namespace std::chrono_literals;

namespace {

// Time for a signal to play out in real time, plus slack for a loaded machine.
int playTimeoutMs(std::size_t samples, int sampleRate, int channels)
{
    // `samples` counts the values of all channels together, hence the division by rate times
    // channels: 132300 samples at 44100 Hz stereo give 1500 ms, so 6500 ms with the slack. Both
    // factors must be positive, as their product is the divisor.
    return int(samples * 1000 / std::size_t(sampleRate * channels)) + 5000;
}

// `pactl list sink-inputs` of the test server.
QString pulseSinkInputs()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    // Covers a pactl that cannot be started as well as one that hangs. The empty result then fails
    // the callers' search for a stream name.
    if (!pactl.waitForFinished(5000))
        return {};
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

// Looks at the environment alone and contacts no server. Both variables are needed: one names the
// server, the other the source that parec records.
bool pulseAvailable()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") && !qEnvironmentVariableIsEmpty("AUREN_TEST_PULSE_MONITOR");
}

// Linux lists a process's threads under /proc/self/task, each with its name in `comm`, followed by
// a newline that trimmed() removes. A thread that ends between the listing and the open is
// skipped, because its file no longer opens. The kernel cuts names to 15 characters, so a longer
// `name` would not be found.
bool threadNamedExists(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs the private slots in order, and a slot ending in _data supplies the rows for the
// one it is named after. Tests share the process environment and the disk file, but each creates
// its own sink and, where it plays something, its own Feeder.
class TestSdlAudioSink : public QObject
{
    Q_OBJECT

private:
    // SDL reads the driver when its audio subsystem starts, i.e. in the
    // sink's constructor; the disk driver's file and the SDL3 default device
    // format when the device opens.
    void useDriver(const QByteArray &driver)
    {
        // Changes the whole process, and stays in force until the next call. A test that wants
        // another driver therefore calls this again after init() and before createSink().
        qputenv("SDL_AUDIODRIVER", driver);
        qputenv("SDL_DISKAUDIOFILE", m_diskFile.toLocal8Bit());
    }
    void useDeviceFormat(int sampleRate, int channels)
    {
        // The device gets the same format as the stream, with 32-bit float samples, so the file
        // can be compared with the signal without allowing for resampling or channel mixing.
        qputenv("SDL_AUDIO_FORMAT", "F32");
        qputenv("SDL_AUDIO_FREQUENCY", QByteArray::number(sampleRate));
        qputenv("SDL_AUDIO_CHANNELS", QByteArray::number(channels));
    }

    std::unique_ptr<AudioSink> createSink()
    {
        // createAudioSink() may settle on another backend than the one requested and reports its
        // choice here. Returning null in that case makes the caller's QVERIFY(sink) fail, instead
        // of letting the test pass on a sink it was not written for.
        AurenAudioOutput::Backend chosen = AurenAudioOutput::Backend::Auto;
        std::unique_ptr<AudioSink> sink = createAudioSink(AurenAudioOutput::Backend::SDL, &chosen);
        if (chosen != AurenAudioOutput::Backend::SDL)
            return nullptr;
        return sink;
    }

    // Plays `signal` start to end through a freshly opened device; true once
    // drained() has come, exactly once and on the sink's thread.
    void playToEnd(AudioSink &sink, Feeder &feeder, const std::vector<float> &signal, int sampleRate,
                   int channels)
    {
        // The spy is in place before the device opens, so no emission can slip by uncounted.
        QSignalSpy drained(&sink, &AudioSink::drained);
        bool onSinkThread = false;
        const auto connection = connect(&sink, &AudioSink::drained, this,
                                        [&] { onSinkThread = QThread::currentThread() == sink.thread(); });
        feeder.start(signal);
        QTRY_VERIFY(feeder.primed());
        sink.open(sampleRate, channels);
        QVERIFY(sink.isDeviceOpen());
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(signal.size(), sampleRate, channels));
        // The lambda writes to a local variable by reference. The same sink may drain again after
        // this function returns, as in the test that reopens it, so the connection must not
        // outlive this call.
        disconnect(connection);
        QVERIFY(onSinkThread);
        sink.close();
        // Delivers whatever was still queued around the close, so that a second drained() would
        // show up in the count below.
        QCoreApplication::processEvents();
        QCOMPARE(drained.count(), 1);
    }

    // Starts `signal` at 44.1 kHz stereo on a freshly opened device that is
    // closed as soon as drained() comes, as the player closes it.
    void openClosingAtDrained(AudioSink &sink, Feeder &feeder, const std::vector<float> &signal)
    {
        // With the sink as context object the connection ends when the sink is destroyed, so the
        // captured reference cannot dangle. The callers create their spy first, which means it has
        // counted the signal by the time this close runs.
        connect(&sink, &AudioSink::drained, &sink, [&sink] { sink.close(); });
        feeder.start(signal);
        QTRY_VERIFY(feeder.primed());
        sink.open(44100, 2);
        QVERIFY(sink.isDeviceOpen());
    }

    // Holds the recordings and is deleted with its contents when the test object goes.
    QTemporaryDir m_dir;
    QString m_diskFile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_diskFile = m_dir.filePath(QStringLiteral("sdl-disk.f32"));
    }

    void init()
    {
        // Runs before each test and each data row. Without the removal, a run that wrote nothing
        // could be judged by the recording of the one before.
        QFile::remove(m_diskFile);
        useDriver("disk");
    }

    void play_diskDriver_fileHoldsExactlyTheSignal_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("frames");
        // Both rows last 1.5 s: 66150 / 44100 and 72000 / 48000.
        QTest::newRow("44.1 kHz stereo") << 44100 << 2 << 66150;
        QTest::newRow("48 kHz mono") << 48000 << 1 << 72000;
    }
    void play_diskDriver_fileHoldsExactlyTheSignal()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(int, frames);
        useDeviceFormat(sampleRate, channels);
        auto sink = createSink();
        QVERIFY(sink);
        QVERIFY(sink->probe());
        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(frames, channels);

        QSignalSpy errors(sink.get(), &AudioSink::errorOccurred);
        feeder.start(signal);
        QTRY_VERIFY(feeder.primed());
        sink->open(sampleRate, channels);
        QVERIFY(sink->isDeviceOpen());
        QVERIFY(!sink->isPaused());
        QVERIFY(sink->hasFormat(sampleRate, channels));
        QVERIFY(sink->audioBufferFrames() > 0);
        QVERIFY(sink->audioBufferDuration().has_value());
        QTRY_VERIFY(threadNamedExists("auren-audio"));

        QSignalSpy drained(sink.get(), &AudioSink::drained);
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(signal.size(), sampleRate, channels));
        // Drained means played to the end, so the position must equal the signal's length exactly:
        // 66150 * 1000 / 44100 = 1500 ms.
        QCOMPARE(sink->position(), std::chrono::milliseconds(std::int64_t(frames) * 1000 / sampleRate));
        sink->close();
        QVERIFY(!sink->isDeviceOpen());
        QCoreApplication::processEvents();
        QCOMPARE(drained.count(), 1);
        QCOMPARE(errors.count(), 0);

        // The file is read after close(), when the device is done writing to it. An empty string
        // stands for a match; otherwise the text is the failure message.
        const QString mismatch = compareWithSilenceAround(readRawFloats(m_diskFile), signal);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void play_oneToEightChannels_fileHoldsExactlyTheSignal_data()
    {
        QTest::addColumn<int>("channels");
        // Eight is the upper limit here because open() is expected to refuse nine, see
        // open_unsupportedFormat_reportsAndStaysClosed().
        for (int channels = 1; channels <= 8; ++channels)
            QTest::addRow("%d channels", channels) << channels;
    }
    void play_oneToEightChannels_fileHoldsExactlyTheSignal()
    {
        QFETCH(int, channels);
        useDeviceFormat(48000, channels);
        auto sink = createSink();
        QVERIFY(sink);
        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(12000, channels, channels);
        playToEnd(*sink, feeder, signal, 48000, channels);
        // A failing check inside playToEnd() returns from that function alone. Without this test
        // the code would go on to compare an incomplete file and bury the first failure.
        if (QTest::currentTestFailed())
            return;
        const QString mismatch = compareWithSilenceAround(readRawFloats(m_diskFile), signal);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void pause_keepsBufferedAudioAndResumesWhereItStopped()
    {
        useDeviceFormat(44100, 2);
        auto sink = createSink();
        QVERIFY(sink);
        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(44100, 2);
        QSignalSpy drained(sink.get(), &AudioSink::drained);
        feeder.start(signal);
        QTRY_VERIFY(feeder.primed());
        sink->open(44100, 2);
        // Pausing in mid-signal is the point: some audio has been played by now, and most of the
        // one second is still to come.
        QTRY_VERIFY(sink->position() >= 250ms);

        sink->pause();
        QVERIFY(sink->isPaused());
        QVERIFY(sink->isDeviceOpen());
        const std::uint64_t consumedAtPause = sink->samplesConsumed();
        // A paused device writes silence: once several periods of it are in
        // the file, the device has had as many chances to pull.
        const qint64 sizeAtPause = QFileInfo(m_diskFile).size();
        // Three periods in bytes, at two channels of four bytes each: with 1024 frames per period,
        // 3 * 1024 * 2 * 4 = 24576. The lower bound of 1 keeps the result positive if the sink
        // reports -1, its value for no open device.
        const qint64 periods = 3 * qint64(std::max(sink->audioBufferFrames(), 1)) * 2 * qint64(sizeof(float));
        // The file grows in buffered chunks, so audio from before the pause may still reach it
        // afterwards. The extra kStdioBuffer accounts for that, and only growth beyond it shows
        // that silence was written during the pause.
        QTRY_VERIFY(QFileInfo(m_diskFile).size() >= sizeAtPause + periods + qint64(kStdioBuffer));
        QCOMPARE(sink->samplesConsumed(), consumedAtPause);
        // Had the whole signal been consumed already, the unchanged counter above would prove
        // nothing about the pause.
        QVERIFY(consumedAtPause < signal.size());

        sink->resume();
        QVERIFY(!sink->isPaused());
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(signal.size(), 44100, 2));
        sink->close();
        QVERIFY(!sink->isPaused());

        // A paused device plays silence; apart from that the signal is whole.
        const QString mismatch = compareSamples(withoutSilence(readRawFloats(m_diskFile)), signal);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void seekWithClearStream_dropsTheOldStreamAndPlaysTheNewOneWhole()
    {
        useDeviceFormat(44100, 2);
        auto sink = createSink();
        QVERIFY(sink);
        Feeder feeder(*sink);
        // The old stream lasts 2 s and the new one 0.5 s. Their different third arguments let the
        // comparison tell a leftover of the old stream from the start of the new one.
        const std::vector<float> before = makeSignal(88200, 2, 0);
        const std::vector<float> after = makeSignal(22050, 2, 30000);
        QSignalSpy drained(sink.get(), &AudioSink::drained);
        feeder.start(before);
        QTRY_VERIFY(feeder.primed());
        sink->open(44100, 2);
        QTRY_VERIFY(sink->position() >= 250ms);

        // What the player does on a seek: park the producer, flush, clear.
        feeder.stop();
        // The feeder has been stopped first, so it cannot push old samples in behind the flush.
        sink->setPositionOffset(0ms, AudioSink::PositionResetMode::Seek);
        sink->clearStream();
        QCOMPARE(sink->deviceQueuedSamples(), 0);
        // Feeding resumes once the queue is ready again; samples pushed while the flush was under
        // way could be thrown out with the old ones.
        QTRY_VERIFY(sink->isQueueReady());
        feeder.start(after);
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(after.size(), 44100, 2));
        sink->close();

        // Dropping the silence leaves the old stream's beginning directly followed by the new
        // stream. This relies on the generated signal holding no sample that counts as silence.
        const std::vector<float> loud = withoutSilence(readRawFloats(m_diskFile));
        // Some of the old stream must have been heard. The check also keeps the unsigned
        // subtraction below from wrapping around.
        QVERIFY(loud.size() > after.size());
        // The new stream must be complete, so whatever exceeds its length belongs to the old one.
        // If 70100 samples are loud and `after` has 44100, the first 26000 are compared with the
        // start of `before` and the remaining 44100 with `after`.
        const std::size_t heardBefore = loud.size() - after.size();
        QVERIFY2(heardBefore < before.size(), "the old stream played on after the seek");
        QString mismatch = compareSamples({loud.begin(), loud.begin() + std::ptrdiff_t(heardBefore)},
                                          {before.begin(), before.begin() + std::ptrdiff_t(heardBefore)});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        mismatch = compareSamples({loud.begin() + std::ptrdiff_t(heardBefore), loud.end()}, after);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void open_again_withAnotherFormat_playsTheNewStream()
    {
        useDeviceFormat(44100, 2);
        auto sink = createSink();
        QVERIFY(sink);
        Feeder feeder(*sink);
        playToEnd(*sink, feeder, makeSignal(11025, 2), 44100, 2);
        if (QTest::currentTestFailed())
            return;

        // The next source, in another format, while the device is open:
        // the decoder stays parked until the device has been reopened.
        sink->processStreamFlush();
        sink->open(44100, 2);
        QVERIFY(sink->isDeviceOpen());
        const std::vector<float> mono = makeSignal(24000, 1, 5000);
        // Takes effect at the next open; the device that is running keeps its 44.1 kHz stereo
        // format.
        useDeviceFormat(48000, 1);
        QSignalSpy drained(sink.get(), &AudioSink::drained);
        // Holds the feeder back. Mono samples queued now could be pulled by the stereo device that
        // is still open.
        sink->setQueueReady(false);
        feeder.start(mono);
        sink->open(48000, 1);
        // Releases the feeder, unless the reopen left a flush pending. In that case the queue
        // stays closed for now, so the new samples do not get in ahead of the flush.
        sink->setQueueReady(!sink->isFlushPending());
        QVERIFY(sink->isDeviceOpen());
        QVERIFY(sink->hasFormat(48000, 1));
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(mono.size(), 48000, 1));
        sink->close();

        // The disk driver starts its file afresh at each open, which is why the first signal is
        // not expected in it.
        const QString mismatch = compareWithSilenceAround(readRawFloats(m_diskFile), mono);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void volume_setBeforeOpen_scalesEverySample_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("muted");
        QTest::newRow("volume 0.5") << 0.5f << false;
        QTest::newRow("volume 0.9") << 0.9f << false;
        QTest::newRow("muted") << 1.0f << true;
    }
    void volume_setBeforeOpen_scalesEverySample()
    {
        QFETCH(float, volume);
        QFETCH(bool, muted);
        useDeviceFormat(44100, 2);
        auto sink = createSink();
        QVERIFY(sink);
        // Set before the open, so the very first sample already carries the gain.
        sink->setVolume(volume);
        sink->setMuted(muted);
        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(22050, 2);
        playToEnd(*sink, feeder, signal, 44100, 2);
        if (QTest::currentTestFailed())
            return;

        const std::vector<float> recorded = readRawFloats(m_diskFile);
        if (muted) {
            // Muting must not stop the playback: the file is at least as long as the signal, yet
            // holds nothing but silence.
            QVERIFY(recorded.size() >= signal.size());
            QVERIFY(withoutSilence(recorded).empty());
            return;
        }
        // The expected gain comes from the sink's own volume curve, so the test does not assume
        // that volume 0.5 means a factor of 0.5. It does require that the gain attenuates without
        // silencing.
        const float gain = AudioSink::volumeToGain(volume);
        QVERIFY(gain > 0.0f && gain < 1.0f);
        std::vector<float> expected(signal);
        for (float &sample : expected)
            sample *= gain;
        const std::vector<float> loud = withoutSilence(recorded);
        // The tolerance leaves room for float rounding, as the sink may not multiply in exactly
        // the same way as the loop above.
        const QString mismatch = compareSamples(loud, expected, 1e-6f);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void close_whilePlaying_returnsAndStopsPulling()
    {
        useDeviceFormat(44100, 2);
        auto sink = createSink();
        QVERIFY(sink);
        Feeder feeder(*sink);
        feeder.start(makeSignal(88200, 2));
        QTRY_VERIFY(feeder.primed());
        sink->open(44100, 2);
        QTRY_VERIFY(sink->samplesConsumed() > 0);

        QElapsedTimer timer;
        timer.start();
        sink->close();
        // The signal lasts 2 s and has just begun. A close() that waited for the rest to play out
        // would exceed this limit by far.
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!sink->isDeviceOpen());
        QVERIFY(!sink->isPaused());
        QCOMPARE(sink->deviceQueuedSamples(), 0);
        QCOMPARE(sink->audioBufferFrames(), -1);
        // The counter keeps its value after the close, so it can be compared again once enough
        // time has passed.
        const std::uint64_t consumed = sink->samplesConsumed();
        // A second device on the same driver runs at the same pace: once it
        // has pulled several periods, a device left running would have too.
        auto second = createSink();
        QVERIFY(second);
        Feeder secondFeeder(*second);
        secondFeeder.start(makeSignal(88200, 2, 1));
        QTRY_VERIFY(secondFeeder.primed());
        second->open(44100, 2);
        // Three periods of two channels: 6144 samples if a period has 1024 frames.
        QTRY_VERIFY(second->samplesConsumed() >= 3 * std::uint64_t(std::max(second->audioBufferFrames(), 1)) * 2);
        second->close();
        QCOMPARE(sink->samplesConsumed(), consumed);
        sink->close(); // harmless when closed
    }

    void play_dummyDriver_consumesTheSignalAndDrainsOnce()
    {
        // The dummy driver throws the audio away, so only the counter and the position can be
        // checked: 22050 frames at 44100 Hz are 500 ms.
        useDriver("dummy");
        auto sink = createSink();
        QVERIFY(sink);
        QVERIFY(sink->probe());
        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(22050, 2);
        playToEnd(*sink, feeder, signal, 44100, 2);
        QCOMPARE(sink->samplesConsumed(), signal.size());
        QCOMPARE(sink->position(), 500ms);
    }

    void open_unsupportedFormat_reportsAndStaysClosed_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("no channels") << 44100 << 0;
        QTest::newRow("nine channels") << 44100 << 9;
        QTest::newRow("negative channels") << 44100 << -2;
        QTest::newRow("zero rate") << 0 << 2;
        QTest::newRow("negative rate") << -44100 << 2;
        // Rate times channels is 16,000,000,000 here, which does not fit into a 32-bit int.
        QTest::newRow("absurd rate") << 2000000000 << 8;
    }
    void open_unsupportedFormat_reportsAndStaysClosed()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        auto sink = createSink();
        QVERIFY(sink);
        QSignalSpy errors(sink.get(), &AudioSink::errorOccurred);
        sink->open(sampleRate, channels);
        // Checked without running the event loop, so the error has to be emitted before open()
        // returns.
        QCOMPARE(errors.count(), 1);
        QVERIFY(!errors.at(0).at(0).toString().isEmpty());
        QVERIFY(!sink->isDeviceOpen());

        // The same sink opens normally afterwards.
        sink->open(44100, 2);
        QVERIFY(sink->isDeviceOpen());
        QCOMPARE(errors.count(), 1);
        sink->close();
    }

    void open_withoutUsableDriver_probesTrueButReportsSdlsError()
    {
        // SDL knows no driver of this name, so its audio subsystem cannot start. Creating the sink
        // and probing it must succeed regardless; the failure surfaces at open().
        useDriver("auren-no-such-driver");
        auto sink = createSink();
        QVERIFY(sink);
        QVERIFY(sink->probe());
        QSignalSpy errors(sink.get(), &AudioSink::errorOccurred);
        sink->open(44100, 2);
        QCOMPARE(errors.count(), 1);
        // A translated sentence around SDL's own (English) reason.
        const QString frame = QStringLiteral("Could not open the SDL audio output: ");
        const QString message = errors.at(0).at(0).toString();
        // The message must be longer than the fixed sentence, which means that a reason follows
        // it. No translator is installed here, so the English text can be matched.
        QVERIFY2(message.startsWith(frame) && message.size() > frame.size(), qPrintable(message));
        QVERIFY(!sink->isDeviceOpen());
        QVERIFY(!sink->isPaused());
        // Each failed attempt reports again; the first error does not silence the second.
        sink->open(44100, 2);
        QCOMPARE(errors.count(), 2);
        QVERIFY(!sink->isDeviceOpen());
    }

    // The player closes the sink as soon as drained() comes: what SDL and the
    // server still held must have been heard by then.
    void play_throughPulseAudio_closedAtDrained_monitorRecordsTheWholeSignal()
    {
        if (!pulseAvailable())
            QSKIP("PULSE_SERVER and AUREN_TEST_PULSE_MONITOR name no test PulseAudio server");
        const QString monitor = qEnvironmentVariable("AUREN_TEST_PULSE_MONITOR");
        useDriver("pulseaudio");
        auto sink = createSink();
        QVERIFY(sink);
        const QString streamName = QStringLiteral("Auren SDL test stream");
        sink->setStreamName(streamName);

        const QString recording = m_dir.filePath(QStringLiteral("pulse-monitor.f32"));
        QProcess parec;
        parec.setStandardOutputFile(recording);
        // Raw samples in the signal's own rate, channel count and float format have no header to
        // skip, so the recording can be read like the disk driver's file.
        parec.start(QStringLiteral("parec"),
                    {QStringLiteral("--device=") + monitor, QStringLiteral("--format=float32le"),
                     QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                     QStringLiteral("--latency-msec=20")});
        QVERIFY2(parec.waitForStarted(5000), qPrintable(parec.errorString()));
        // Stops the recorder on whichever path the test ends, including the early returns inside
        // the check macros.
        const auto stopRecorder = qScopeGuard([&parec] {
            parec.kill();
            parec.waitForFinished(5000);
        });
        // Bytes in the file show that the recorder is running. Starting the signal sooner could
        // lose its beginning.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() > 0, 5000);

        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(66150, 2);
        QSignalSpy drained(sink.get(), &AudioSink::drained);
        openClosingAtDrained(*sink, feeder, signal);
        if (QTest::currentTestFailed())
            return;

        // The server is asked while the signal plays, because the stream disappears once drained()
        // closes the sink. A custom stream name must leave the application name at its default.
        const QString inputs = pulseSinkInputs();
        QVERIFY2(inputs.contains(QStringLiteral("media.name = \"%1\"").arg(streamName)), qPrintable(inputs));
        QVERIFY2(inputs.contains(QStringLiteral("application.name = \"%1\"").arg(AudioSink::defaultStreamName())),
                 qPrintable(inputs));

        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(signal.size(), 44100, 2));
        QVERIFY(!sink->isDeviceOpen());
        // The recorder's own latency; a tail cut off at the close never comes.
        (void)QTest::qWaitFor([&] { return withoutSilence(readRawFloats(recording)).size() >= signal.size(); }, 5000);

        // The result of the wait is ignored on purpose: if the recording stayed too short, this
        // comparison fails with a more telling message.
        const QString mismatch = compareSamples(withoutSilence(readRawFloats(recording)), signal);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A desktop's sink (16-bit, rewinds on) renders ahead of the clock and
    // takes back what a stream that goes away has not played yet: closed at
    // drained(), the signal must still have been heard to its last frame.
    void play_throughPulseAudioDesktopSink_closedAtDrained_heardToTheEnd()
    {
        const QByteArray desktop = qgetenv("AUREN_TEST_PULSE_DESKTOP_SINK");
        if (!pulseAvailable() || desktop.isEmpty())
            QSKIP("no test PulseAudio server with a desktop sink");
        const QByteArray previousSink = qgetenv("PULSE_SINK");
        qputenv("PULSE_SINK", desktop);
        // PULSE_SINK applies to the whole process, and later tests would otherwise play to the
        // desktop sink as well.
        const auto restoreSink = qScopeGuard([&previousSink] { qputenv("PULSE_SINK", previousSink); });
        useDriver("pulseaudio");
        auto sink = createSink();
        QVERIFY(sink);
        // PulseAudio offers what a sink plays as a source named after it with ".monitor" appended.
        PulseMonitorRecorder recorder(QString::fromLatin1(desktop) + QStringLiteral(".monitor"), 44100, 2);
        QVERIFY(recorder.start());

        Feeder feeder(*sink);
        const std::vector<float> signal = makeSignal(44100, 2);
        QSignalSpy drained(sink.get(), &AudioSink::drained);
        openClosingAtDrained(*sink, feeder, signal);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, playTimeoutMs(signal.size(), 44100, 2));
        QVERIFY(!sink->isDeviceOpen());

        // The start may be lost to the monitor (the sink's rewind when a
        // stream starts); the end must not be. 16-bit silence is exactly 0.
        constexpr std::size_t kTail = 64;
        // One step of a 16-bit sample. The sink rounds the float signal to such steps, so a heard
        // sample may differ from the original by that much.
        constexpr float kQuantum = 1.0f / 32768.0f;
        const auto tailHeard = [&] {
            // Compares backwards from both ends, starting at i = 1 because size() - 0 lies past
            // the last element. The recording is fetched anew at each poll, and a short one
            // returns early so that the index cannot wrap below zero.
            std::vector<float> loud = withoutSilence(recorder.samples());
            if (loud.size() < kTail)
                return false;
            for (std::size_t i = 1; i <= kTail; ++i) {
                if (std::fabs(loud[loud.size() - i] - signal[signal.size() - i]) > kQuantum)
                    return false;
            }
            return true;
        };
        // The recorder's own latency; a tail taken back at the close never comes.
        QVERIFY2(QTest::qWaitFor(tailHeard, 5000), "the signal's last frames were not heard");
    }

    void setStreamName_empty_nextOpenUsesTheDefaultName()
    {
        if (!pulseAvailable())
            QSKIP("PULSE_SERVER and AUREN_TEST_PULSE_MONITOR name no test PulseAudio server");
        useDriver("pulseaudio");
        auto sink = createSink();
        QVERIFY(sink);
        sink->setStreamName(QStringLiteral("Auren SDL earlier name"));
        // An empty name has to undo the earlier one, not merely leave it in place.
        sink->setStreamName(QString());
        sink->open(44100, 2);
        QVERIFY(sink->isDeviceOpen());
        // Listed before the close, since the stream is gone afterwards. It exists even though
        // nothing was fed to it.
        const QString inputs = pulseSinkInputs();
        sink->close();
        QVERIFY2(inputs.contains(QStringLiteral("media.name = \"%1\"").arg(AudioSink::defaultStreamName())),
                 qPrintable(inputs));
        // An empty listing would pass this check as well, but the one above has already ruled that
        // out.
        QVERIFY2(!inputs.contains(QStringLiteral("Auren SDL earlier name")), qPrintable(inputs));
    }
};

// Provides a QCoreApplication, whose event loop the waiting macros need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestSdlAudioSink)
#include "tst_sdlaudiosink.moc"
