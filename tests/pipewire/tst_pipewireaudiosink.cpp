#include "pipewireaudiosink_feeder.h"
#include "pipewireaudiosink_graph.h"
#include "pipewireaudiosink_recorder.h"

#include "AudioSink.h"
#include "Pipe.h"
#include "framework/OrvikPluginFactory.h"
#include "framework/OrvikPluginMetaData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>

using namespace AurenMediaBackend;

namespace {

const QString kPluginId = QStringLiteral("aurenpipewireaudiosink");
const QString kDisplayName = QStringLiteral("Auren PipeWire Test");
const QString kDesktopFile = QStringLiteral("org.orvik.aurenpipewiretest");

QString testSinkName()
{
    return qEnvironmentVariable("AUREN_PW_TEST_SINK_NAME", QStringLiteral("auren-test-sink"));
}

OrvikPluginMetaData pipeWirePlugin()
{
    for (const OrvikPluginMetaData &md : OrvikPluginMetaData::findPlugins(QStringLiteral("AurenMediaBackend/AudioSink"))) {
        if (md.pluginId() == kPluginId)
            return md;
    }
    return {};
}

std::unique_ptr<AudioSink> createSink()
{
    return std::move(OrvikPluginFactory::instantiate<AudioSink>(pipeWirePlugin()).plugin);
}

// This process's threads, by name.
QMap<QString, pid_t> threadsByName()
{
    QMap<QString, pid_t> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            threads.insert(QString::fromUtf8(comm.readAll()).trimmed(), pid_t(task.toInt()));
    }
    return threads;
}

// Whether a thread of this process may switch itself to realtime scheduling.
bool realtimePermitted()
{
    bool permitted = false;
    std::thread attempt([&permitted] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    attempt.join();
    return permitted;
}

// Sets an environment variable for one scope, restoring the old value.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// One sink fed from its own pipe, with spies on what it reports. Members go
// in reverse: the feeder stops first, then the sink closes, then the pipe.
struct Session {
    Pipe<float> pipe;
    std::unique_ptr<AudioSink> sink = createSink();
    QSignalSpy errors{sink.get(), &AudioSink::errorOccurred};
    QSignalSpy drained{sink.get(), &AudioSink::drained};
    std::unique_ptr<SignalFeeder> feeder;

    Session() { sink->setAudioPipe(&pipe); }
    void feed(std::vector<float> signal)
    {
        feeder = std::make_unique<SignalFeeder>(sink.get(), &pipe, std::move(signal));
        feeder->start();
    }
};

// A stream playing ten seconds of noise on a PipeWire server of the test's
// own, for what must not touch the shared one. Torn down in reverse: the
// session closes, the environment returns, the server stops.
struct IsolatedStream {
    PrivateServer server;
    std::optional<ScopedEnv> env;
    std::optional<Session> session;
    QJsonObject node; // its pw-dump object once start() succeeded
    QString error;    // why start() failed

    // beforeOpen may set up the sink before its stream exists.
    bool start(unsigned noiseKey, const std::function<void(AudioSink *)> &beforeOpen = {})
    {
        if (!server.start()) {
            error = server.errorString();
            return false;
        }
        env.emplace("PIPEWIRE_RUNTIME_DIR", server.runtimeDir().toUtf8());
        session.emplace();
        if (beforeOpen)
            beforeOpen(session->sink.get());
        session->feed(TestSignal::noise(44100 * 10, 2, noiseKey));
        session->sink->open(44100, 2);
        if (!QTest::qWaitFor([this] { return !Graph::streamProps(node = Graph::streamNode(kDisplayName)).isEmpty(); },
                             5000)) {
            error = QStringLiteral("the stream did not show up on the private server");
            return false;
        }
        return true;
    }
};

// Frames of silence recorded after the last sound, or the whole recording
// when there was none.
qsizetype silentTailFrames(const std::vector<float> &recording, int channels)
{
    qsizetype last = qsizetype(recording.size()) - 1;
    while (last >= 0 && recording[std::size_t(last)] == 0.0f)
        --last;
    return (qsizetype(recording.size()) - 1 - last) / channels;
}

// First index where `got` and `want` differ, or -1 when they are equal.
qsizetype firstDifference(const std::vector<float> &got, const std::vector<float> &want)
{
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i])
            return qsizetype(i);
    }
    return got.size() == want.size() ? -1 : qsizetype(n);
}

QByteArray describeDifference(const std::vector<float> &got, const std::vector<float> &want)
{
    const qsizetype at = firstDifference(got, want);
    QString text = QStringLiteral("%1 samples recorded, %2 queued, first difference at sample %3")
                       .arg(got.size())
                       .arg(want.size())
                       .arg(at);
    if (at >= 0 && std::size_t(at) < std::min(got.size(), want.size()))
        text += QStringLiteral(" (%1 instead of %2)").arg(got[std::size_t(at)], 0, 'g', 9).arg(want[std::size_t(at)], 0, 'g', 9);
    return text.toUtf8();
}

} // namespace

class tst_PipeWireAudioSink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void plugin_declaresPriorityAndCreatesPipeWireSink();
    void probe_followsServer_data();
    void probe_followsServer();

    void playback_reachesServerInOrder_data();
    void playback_reachesServerInOrder();
    void open_afterNewSource_flushesBeforeTheFirstBuffer();
    void pause_keepsBufferedAudioAndResumes();
    void underrun_playsSilenceAndDrainsOnlyAfterTheEnd();
    void seekFlush_dropsQueuedAudioAndPlaysOn();
    void close_withCallbacksInFlight_returnsWithin500ms_data();
    void close_withCallbacksInFlight_returnsWithin500ms();
    void open_again_withAnotherFormat_plays();
    void threads_namedWhilePlaying_goneAfterClose();
    void reopen_playsThroughTheProbesConnection_leavingNoStreamBehind();
    void dataThread_realtimeWherePermitted();
    void channels_oneToEight_play_data();
    void channels_oneToEight_play();
    void surroundChannels_reachTheirSideOfAStereoSink_data();
    void surroundChannels_reachTheirSideOfAStereoSink();
    void secondSink_destroyed_leavesFirstPlaying();

    void volumeAndMute_setByUs_reachServerWithoutEcho();
    void volumeAndMute_changedOnServer_comeBackThroughCurve();
    void volume_changedOnServerWithinTolerance_isIgnored();
    void volumeAndMute_setBeforeOpen_appliedToNewStream_data();
    void volumeAndMute_setBeforeOpen_appliedToNewStream();
    void streamProperties_visibleOnServer();

    void open_unusableFormat_reportsErrorAndStaysClosed_data();
    void open_unusableFormat_reportsErrorAndStaysClosed();
    void open_withoutServer_reportsErrorAndStaysClosed();
    void serverKilledWhilePlaying_reportsErrorClosesAndReopensLater();
    void serverRestartedWhileClosed_nextOpenConnectsAnewAndPlays();

private:
    // Plays `signal` through a fresh sink and records the monitor until the
    // sink has drained and 0.3 s of silence follow; both checked here.
    bool playAndRecord(const std::vector<float> &signal, int sampleRate, int channels,
                       std::vector<float> &recording);
};

void tst_PipeWireAudioSink::initTestCase()
{
    QGuiApplication::setApplicationDisplayName(kDisplayName);
    QGuiApplication::setDesktopFileName(kDesktopFile);
}

void tst_PipeWireAudioSink::init()
{
    if (qEnvironmentVariableIsEmpty("PIPEWIRE_REMOTE") || qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR"))
        QSKIP("no test PipeWire server (PIPEWIRE_REMOTE / PIPEWIRE_RUNTIME_DIR not set)");
    QVERIFY2(pipeWirePlugin().isValid(), "the PipeWire plug-in was not found beside the test");
}

void tst_PipeWireAudioSink::plugin_declaresPriorityAndCreatesPipeWireSink()
{
    const OrvikPluginMetaData md = pipeWirePlugin();
    QCOMPARE(md.value(u"Priority", 0), 100);
    const QJsonObject plugin = md.rawData().value(u"OrvikPlugin").toObject();
    QCOMPARE(plugin.value(u"Name").toString(), QStringLiteral("PipeWire Audio Sink"));
    QCOMPARE(plugin.value(u"ServiceTypes").toArray().first().toString(), QStringLiteral("AurenMediaBackend/AudioSink"));

    auto result = OrvikPluginFactory::instantiate<AudioSink>(md);
    QVERIFY2(result, qPrintable(result.errorText));
    QCOMPARE(result.plugin->metaObject()->className(), "AurenMediaBackend::PipeWireAudioSink");
    QVERIFY(!result.plugin->isDeviceOpen());
    QCOMPARE(result.plugin->deviceQueuedSamples(), 0);
}

void tst_PipeWireAudioSink::probe_followsServer_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::newRow("server up") << true;
    QTest::newRow("dead runtime dir") << false;
}

void tst_PipeWireAudioSink::probe_followsServer()
{
    QFETCH(bool, serverUp);
    QTemporaryDir deadDir;
    std::optional<ScopedEnv> env;
    if (!serverUp)
        env.emplace("PIPEWIRE_RUNTIME_DIR", deadDir.path().toUtf8());
    auto sink = createSink();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(sink->probe(), serverUp);
    // A probe that hangs on a missing server would stall the output selection.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + " ms"));
}

bool tst_PipeWireAudioSink::playAndRecord(const std::vector<float> &signal, int sampleRate, int channels,
                                          std::vector<float> &recording)
{
    MonitorRecorder recorder(testSinkName());
    [&] { QVERIFY2(recorder.start(), qPrintable(recorder.errorString())); }();
    if (QTest::currentTestFailed())
        return false;

    Session s;
    std::atomic<bool> everythingConsumedAtDrain{false};
    connect(s.sink.get(), &AudioSink::drained, s.sink.get(),
            [&] { everythingConsumedAtDrain = s.sink->samplesConsumed() == signal.size(); }, Qt::DirectConnection);
    s.feed(signal);
    s.sink->open(sampleRate, channels);
    [&] {
        QVERIFY(s.sink->isDeviceOpen());
        const int playMs = int(signal.size() * 1000 / std::size_t(sampleRate * channels));
        QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, playMs + 5000);
        QVERIFY(everythingConsumedAtDrain);
        // The session manager restores the last volume of our role on every
        // new stream; the sink adopts it, and the samples arrive scaled.
        QVERIFY2(s.sink->volume() == 1.0f && !s.sink->muted(),
                 "the server restored a changed volume or mute for role Music: a test changed it on this server");
        QTRY_VERIFY_WITH_TIMEOUT(silentTailFrames(recording = recorder.samples(), MonitorRecorder::kChannels)
                                     > MonitorRecorder::kRate * 3 / 10,
                                 5000);
        s.sink->close();
        QCOMPARE(s.drained.count(), 1);
        QCOMPARE(s.errors.count(), 0);
    }();
    return !QTest::currentTestFailed();
}

void tst_PipeWireAudioSink::playback_reachesServerInOrder_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    // At the graph's own format the server passes float32 through untouched.
    QTest::newRow("44.1 kHz stereo, bit-exact") << 44100 << 2;
    // Resampled and up-mixed by the server: compared as a continuous signal.
    QTest::newRow("48 kHz mono, resampled") << 48000 << 1;
}

void tst_PipeWireAudioSink::playback_reachesServerInOrder()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    const int frames = sampleRate * 3;
    const bool passThrough = sampleRate == MonitorRecorder::kRate && channels == MonitorRecorder::kChannels;
    const std::vector<float> signal =
        passThrough ? TestSignal::noise(frames, channels, 7) : TestSignal::tones(frames, channels, sampleRate);

    std::vector<float> recording;
    QVERIFY(playAndRecord(signal, sampleRate, channels, recording));

    const qsizetype first = Recording::firstSoundFrame(recording, MonitorRecorder::kChannels);
    QVERIFY2(first >= 0, "nothing reached the server");
    if (passThrough) {
        // In order, no gap (a zero run inside would shift the rest), no
        // repeat (anything after the signal would be non-silent).
        const std::vector<float> played(recording.begin() + first * 2, recording.end());
        std::vector<float> head(played.begin(), played.begin() + qsizetype(std::min(played.size(), signal.size())));
        QVERIFY2(firstDifference(head, signal) == -1, describeDifference(head, signal));
        const std::vector<float> after(played.begin() + qsizetype(head.size()), played.end());
        QCOMPARE(Recording::withoutSilence(after, 2).size(), 0u);
        return;
    }
    const qsizetype soundFrames =
        qsizetype(recording.size()) / 2 - first - silentTailFrames(recording, MonitorRecorder::kChannels);
    const qsizetype expectedFrames = qsizetype(frames) * MonitorRecorder::kRate / sampleRate;
    // One lost or repeated buffer would move the length by hundreds of
    // frames; the resampler's filter adds only a few at either end.
    QVERIFY2(std::abs(soundFrames - expectedFrames) < 200,
             qPrintable(QStringLiteral("%1 frames of sound, %2 expected").arg(soundFrames).arg(expectedFrames)));
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float> oneChannel(recording.begin() + channel, recording.end());
        const double residual = Recording::toneFitResidual(oneChannel, 2, first + 1000, first + soundFrames - 1000);
        QVERIFY2(residual < 0.01, qPrintable(QStringLiteral("channel %1 deviates by %2").arg(channel).arg(residual)));
    }
}

// Left to the first buffer, the flush of a new source would make that
// buffer silence: the decoder writes only once the flush is done.
void tst_PipeWireAudioSink::open_afterNewSource_flushesBeforeTheFirstBuffer()
{
    Session s;
    s.sink->setPositionOffset(std::chrono::milliseconds(0), AudioSink::PositionResetMode::NewSource);
    QVERIFY(s.sink->isFlushPending());
    QVERIFY(!s.sink->isQueueReady());
    s.feed(TestSignal::noise(44100, 2, 61));
    s.sink->open(44100, 2);
    QVERIFY(!s.sink->isFlushPending());
    QVERIFY(s.sink->isQueueReady());
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 6000);
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::pause_keepsBufferedAudioAndResumes()
{
    const std::vector<float> signal = TestSignal::noise(MonitorRecorder::kRate * 2, 2, 11);
    MonitorRecorder recorder(testSinkName());
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    Session s;
    s.feed(signal);
    s.sink->open(44100, 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() >= signal.size() / 4, 5000);

    s.sink->pause();
    QVERIFY(s.sink->isPaused());
    const std::uint64_t consumedAtPause = s.sink->samplesConsumed();
    // The pause shows as silence on the server while nothing more is pulled.
    QTRY_VERIFY_WITH_TIMEOUT(silentTailFrames(recorder.samples(), 2) > MonitorRecorder::kRate / 2, 5000);
    QCOMPARE(s.sink->samplesConsumed(), consumedAtPause);

    s.sink->resume();
    QVERIFY(!s.sink->isPaused());
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 10000);
    std::vector<float> recording;
    QTRY_VERIFY_WITH_TIMEOUT(silentTailFrames(recording = recorder.samples(), 2) > MonitorRecorder::kRate / 10, 5000);
    s.sink->close();

    // Everything before and after the pause, nothing lost or played twice.
    const std::vector<float> sound = Recording::withoutSilence(recording, 2);
    QVERIFY2(firstDifference(sound, signal) == -1, describeDifference(sound, signal));
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::underrun_playsSilenceAndDrainsOnlyAfterTheEnd()
{
    Session s;
    s.sink->open(44100, 2);
    // An empty queue without an end is an underrun, not the end.
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->underrunCount() > 10, 5000);
    QCOMPARE(s.drained.count(), 0);

    const std::vector<float> signal = TestSignal::noise(44100 / 2, 2, 59);
    s.feed(signal);
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 5000);
    QCOMPARE(s.sink->samplesConsumed(), signal.size());
    QVERIFY(s.sink->isDeviceOpen());
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::seekFlush_dropsQueuedAudioAndPlaysOn()
{
    const std::vector<float> signal = TestSignal::noise(MonitorRecorder::kRate * 2, 2, 13);
    MonitorRecorder recorder(testSinkName());
    QVERIFY2(recorder.start(), qPrintable(recorder.errorString()));
    Session s;
    s.feed(signal);
    s.sink->open(44100, 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() >= signal.size() / 4, 5000);

    // What the player does on a seek: the render thread flushes the queue
    // on its next callback, and the device drops what it holds.
    s.sink->setPositionOffset(std::chrono::milliseconds(0), AudioSink::PositionResetMode::Seek);
    s.sink->clearStream();
    QVERIFY(s.sink->isDeviceOpen());
    QTRY_VERIFY_WITH_TIMEOUT(s.feeder->finished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 10000);
    std::vector<float> recording;
    QTRY_VERIFY_WITH_TIMEOUT(silentTailFrames(recording = recorder.samples(), 2) > MonitorRecorder::kRate / 10, 5000);
    s.sink->close();

    // A prefix of the signal, then a jump forward, then the rest to its end.
    const std::vector<float> sound = Recording::withoutSilence(recording, 2);
    const qsizetype prefix = firstDifference(sound, signal);
    QVERIFY2(prefix > 0 && prefix < qsizetype(sound.size()), describeDifference(sound, signal));
    const std::vector<float> rest(sound.begin() + prefix, sound.end());
    const std::vector<float> tail(signal.end() - qsizetype(rest.size()), signal.end());
    QVERIFY2(firstDifference(rest, tail) == -1,
             "after the flush the signal does not continue to its end: " + describeDifference(rest, tail));
    QVERIFY2(sound.size() < signal.size(), "nothing was dropped");
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::close_withCallbacksInFlight_returnsWithin500ms_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("playing") << false;
    QTest::newRow("paused") << true;
}

void tst_PipeWireAudioSink::close_withCallbacksInFlight_returnsWithin500ms()
{
    QFETCH(bool, paused);
    Session s;
    s.feed(TestSignal::noise(MonitorRecorder::kRate * 5, 2, 17));
    s.sink->open(44100, 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > 0, 5000);
    if (paused)
        s.sink->pause();

    QElapsedTimer timer;
    timer.start();
    s.sink->close();
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QVERIFY(!s.sink->isDeviceOpen());
    QVERIFY(!s.sink->isPaused());
    QCOMPARE(s.sink->deviceQueuedSamples(), 0);
    const std::uint64_t consumed = s.sink->samplesConsumed();
    QCoreApplication::processEvents();
    QCOMPARE(s.sink->samplesConsumed(), consumed);
    s.sink->close();
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::open_again_withAnotherFormat_plays()
{
    Session s;
    s.sink->open(44100, 2);
    QVERIFY(s.sink->isDeviceOpen());
    s.sink->open(48000, 1);
    QVERIFY(s.sink->isDeviceOpen());
    QVERIFY(s.sink->hasFormat(48000, 1));
    const std::vector<float> signal = TestSignal::noise(48000 / 2, 1, 19);
    s.feed(signal);
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 5000);
    QCOMPARE(s.sink->samplesConsumed(), signal.size());
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::threads_namedWhilePlaying_goneAfterClose()
{
    QVERIFY(!threadsByName().contains(QStringLiteral("auren-pw")));
    Session s;
    s.feed(TestSignal::noise(44100 * 5, 2, 47));
    s.sink->open(44100, 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > 0, 5000);
    QVERIFY(threadsByName().contains(QStringLiteral("auren-pw")));
    QVERIFY(threadsByName().contains(QStringLiteral("auren-pw-cb")));

    s.sink->close();
    // The loop and the stream's data thread both go with the handles.
    QTRY_VERIFY_WITH_TIMEOUT(!threadsByName().contains(QStringLiteral("auren-pw"))
                                 && !threadsByName().contains(QStringLiteral("auren-pw-cb")),
                             2000);
}

// A new connection costs milliseconds of every start: the sink keeps the
// one it probed with, and each stream it closes leaves the graph at once.
void tst_PipeWireAudioSink::reopen_playsThroughTheProbesConnection_leavingNoStreamBehind()
{
    Session s;
    QVERIFY(s.sink->probe());
    // Sinks of earlier tests may take a moment to leave the server.
    QList<qint64> probed;
    QTRY_COMPARE_WITH_TIMEOUT((probed = Graph::clientSerials(kDisplayName)).size(), 1, 5000);
    s.feed(TestSignal::noise(44100 * 10, 2, 53));
    for (int round = 0; round < 2; ++round) {
        s.sink->open(44100, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!Graph::streamNode(kDisplayName).isEmpty(), 5000);
        QCOMPARE(Graph::clientSerials(kDisplayName), probed);
        s.sink->close();
        QVERIFY(Graph::streamNode(kDisplayName).isEmpty());
    }
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::dataThread_realtimeWherePermitted()
{
    // A data thread at normal priority misses graph cycles on a busy
    // machine, and each miss is a gap in the sound.
    const bool permitted = realtimePermitted();
    Session s;
    s.feed(TestSignal::noise(44100 * 5, 2, 53));
    s.sink->open(44100, 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > 0, 5000);
    const QMap<QString, pid_t> threads = threadsByName();
    QVERIFY(threads.contains(QStringLiteral("auren-pw-cb")));
    const int policy = sched_getscheduler(threads.value(QStringLiteral("auren-pw-cb"))) & ~SCHED_RESET_ON_FORK;
    if (permitted)
        QVERIFY2(policy == SCHED_FIFO || policy == SCHED_RR, qPrintable(QStringLiteral("policy %1").arg(policy)));
    else
        QCOMPARE(policy, SCHED_OTHER); // refused: plays on at normal priority
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::channels_oneToEight_play_data()
{
    QTest::addColumn<int>("channels");
    for (int c = 1; c <= 8; ++c)
        QTest::addRow("%d channels", c) << c;
}

void tst_PipeWireAudioSink::channels_oneToEight_play()
{
    QFETCH(int, channels);
    Session s;
    const std::vector<float> signal = TestSignal::noise(44100 / 4, channels, 23);
    s.feed(signal);
    s.sink->open(44100, channels);
    QVERIFY(s.sink->isDeviceOpen());
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 5000);
    QCOMPARE(s.sink->samplesConsumed(), signal.size());
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::surroundChannels_reachTheirSideOfAStereoSink_data()
{
    // Per channel in the decoder's order: heard on the left (L), on the right
    // (R), on both (C), or not checked (-: the LFE, which the server's mix
    // settings decide).
    QTest::addColumn<QString>("sides");
    QTest::newRow("quad") << QStringLiteral("LRLR");
    QTest::newRow("5.0") << QStringLiteral("LRCLR");
    QTest::newRow("5.1") << QStringLiteral("LRC-LR");
    QTest::newRow("6.1") << QStringLiteral("LRC-CLR");
    QTest::newRow("7.1") << QStringLiteral("LRC-LRLR");
}

// Each channel carries its own tone. Mixed down by the server for the stereo
// test sink, every tone must come out where its speaker is: a stream whose
// positions the server does not know loses all but its first two channels.
void tst_PipeWireAudioSink::surroundChannels_reachTheirSideOfAStereoSink()
{
    QFETCH(QString, sides);
    const int channels = int(sides.size());
    const int frames = MonitorRecorder::kRate;
    const auto toneOf = [](int channel) { return 300.0 + 200.0 * channel; };
    std::vector<float> signal(std::size_t(frames) * std::size_t(channels));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c)
            signal[std::size_t(f * channels + c)] =
                float(0.1 * std::sin(2 * std::numbers::pi * toneOf(c) * f / MonitorRecorder::kRate));
    }
    std::vector<float> recording;
    QVERIFY(playAndRecord(signal, MonitorRecorder::kRate, channels, recording));

    // Half a second from a tenth of a second in: whole periods of every tone.
    const qsizetype from = Recording::firstSoundFrame(recording, MonitorRecorder::kChannels) + frames / 10;
    const qsizetype to = from + frames / 2;
    QVERIFY(to * MonitorRecorder::kChannels <= qsizetype(recording.size()));
    constexpr double kHeard = 0.02;
    constexpr double kAbsent = 0.002;
    for (int c = 0; c < channels; ++c) {
        const QChar side = sides.at(c);
        if (side == u'-')
            continue;
        const double left = Recording::toneAmplitude(recording, MonitorRecorder::kChannels, 0, from, to, toneOf(c));
        const double right = Recording::toneAmplitude(recording, MonitorRecorder::kChannels, 1, from, to, toneOf(c));
        const QString what = QStringLiteral("channel %1: left %2, right %3").arg(c).arg(left).arg(right);
        QVERIFY2(side == u'R' ? left < kAbsent : left > kHeard, qPrintable(what));
        QVERIFY2(side == u'L' ? right < kAbsent : right > kHeard, qPrintable(what));
    }
}

void tst_PipeWireAudioSink::secondSink_destroyed_leavesFirstPlaying()
{
    Session s;
    const std::vector<float> signal = TestSignal::noise(44100, 2, 29);
    s.feed(signal);
    s.sink->open(44100, 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > 0, 5000);
    {
        // Its destructor releases the PipeWire library it initialised.
        auto other = createSink();
        QVERIFY(other->probe());
        other->open(48000, 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.drained.count(), 1, 5000);
    QCOMPARE(s.sink->samplesConsumed(), signal.size());
    QCOMPARE(s.errors.count(), 0);
}

// The session manager stores the volume and mute of our streams' role and
// restores them on every later stream, so the tests that change them run on
// a server of their own and leave the shared one at full volume.
void tst_PipeWireAudioSink::volumeAndMute_setByUs_reachServerWithoutEcho()
{
    IsolatedStream stream;
    QVERIFY2(stream.start(31), qPrintable(stream.error));
    Session &s = *stream.session;
    QSignalSpy volumeSpy(s.sink.get(), &AudioSink::volumeChanged);
    QSignalSpy mutedSpy(s.sink.get(), &AudioSink::mutedChanged);

    const auto serverVolumes = [] {
        const QJsonArray v = Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"channelVolumes").toArray();
        return v.size() == 2 ? std::pair(v[0].toDouble(), v[1].toDouble()) : std::pair(-1.0, -1.0);
    };
    const double gain = AudioSink::volumeToGain(0.5f);
    s.sink->setVolume(0.5f);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(serverVolumes().first - gain) < 1e-4 && std::abs(serverVolumes().second - gain) < 1e-4,
                             5000);
    s.sink->setMuted(true);
    QTRY_VERIFY_WITH_TIMEOUT(Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"mute").toBool(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(serverVolumes().first, 0.0, 5000);

    // The server reports both changes back; they must not come back as
    // changes of ours. The server reports in order: once a change made on
    // the server afterwards has arrived, the echoes have been handled.
    const QString id = QString::number(stream.node.value(u"id").toInt());
    QVERIFY(Graph::run(QStringLiteral("wpctl"), {QStringLiteral("set-mute"), id, QStringLiteral("0")}));
    QTRY_COMPARE_WITH_TIMEOUT(mutedSpy.count(), 2, 5000);
    QCOMPARE(mutedSpy.at(1).at(0).toBool(), false);
    QCOMPARE(volumeSpy.count(), 1);
    QCOMPARE(s.sink->volume(), 0.5f);

    s.sink->setMuted(false);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(serverVolumes().first - gain) < 1e-4, 5000);
    QVERIFY(!Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"mute").toBool());
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::volumeAndMute_changedOnServer_comeBackThroughCurve()
{
    IsolatedStream stream;
    QVERIFY2(stream.start(37), qPrintable(stream.error));
    Session &s = *stream.session;
    const QString id = QString::number(stream.node.value(u"id").toInt());
    QSignalSpy volumeSpy(s.sink.get(), &AudioSink::volumeChanged);
    QSignalSpy mutedSpy(s.sink.get(), &AudioSink::mutedChanged);

    QVERIFY(Graph::run(QStringLiteral("pw-cli"),
                       {QStringLiteral("set-param"), id, QStringLiteral("Props"),
                        QStringLiteral("{ channelVolumes: [ 0.5, 0.5 ] }")}));
    QTRY_COMPARE_WITH_TIMEOUT(volumeSpy.count(), 1, 5000);
    // v = 1 - 0.01^g
    QCOMPARE_LT(std::abs(s.sink->volume() - 0.9f), 1e-4f);

    QVERIFY(Graph::run(QStringLiteral("wpctl"), {QStringLiteral("set-mute"), id, QStringLiteral("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(mutedSpy.count(), 1, 5000);
    QCOMPARE(mutedSpy.at(0).at(0).toBool(), true);
    QVERIFY(s.sink->muted());

    QVERIFY(Graph::run(QStringLiteral("wpctl"), {QStringLiteral("set-mute"), id, QStringLiteral("0")}));
    QTRY_COMPARE_WITH_TIMEOUT(mutedSpy.count(), 2, 5000);
    QVERIFY(!s.sink->muted());
    // Un-muting restores the gain of the volume the server gave us.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"channelVolumes").toArray().first().toDouble()
                 - 0.5)
            < 1e-3,
        5000);
    QCOMPARE(volumeSpy.count(), 1);
    QCOMPARE(s.errors.count(), 0);
}

// A mixer that moves the stream by less than 0.001 of the last gain makes no
// change; the next real change is then the only one reported. The server
// reports in order, so once that one has arrived the nudge has been handled.
void tst_PipeWireAudioSink::volume_changedOnServerWithinTolerance_isIgnored()
{
    IsolatedStream stream;
    QVERIFY2(stream.start(43), qPrintable(stream.error));
    Session &s = *stream.session;
    const QString id = QString::number(stream.node.value(u"id").toInt());
    QSignalSpy volumeSpy(s.sink.get(), &AudioSink::volumeChanged);
    const auto firstServerVolume = [] {
        const QJsonArray v = Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"channelVolumes").toArray();
        return v.isEmpty() ? -1.0 : v.first().toDouble();
    };

    QVERIFY(Graph::run(QStringLiteral("pw-cli"),
                       {QStringLiteral("set-param"), id, QStringLiteral("Props"),
                        QStringLiteral("{ channelVolumes: [ 0.9995, 0.9995 ] }")}));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(firstServerVolume() - 0.9995) < 1e-5, 5000);
    QVERIFY(Graph::run(QStringLiteral("pw-cli"),
                       {QStringLiteral("set-param"), id, QStringLiteral("Props"),
                        QStringLiteral("{ channelVolumes: [ 0.5, 0.5 ] }")}));
    QTRY_COMPARE_WITH_TIMEOUT(volumeSpy.count(), 1, 5000);
    // v = 1 - 0.01^g
    QCOMPARE_LT(std::abs(s.sink->volume() - 0.9f), 1e-4f);
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::volumeAndMute_setBeforeOpen_appliedToNewStream_data()
{
    QTest::addColumn<bool>("muted");
    QTest::newRow("half volume") << false;
    QTest::newRow("half volume, muted") << true;
}

// A new stream starts at full volume and unmuted; what the sink holds must
// win over that, not be taken for a change made on the server.
void tst_PipeWireAudioSink::volumeAndMute_setBeforeOpen_appliedToNewStream()
{
    QFETCH(bool, muted);
    IsolatedStream stream;
    std::optional<QSignalSpy> volumeSpy;
    std::optional<QSignalSpy> mutedSpy;
    QVERIFY2(stream.start(53,
                          [&](AudioSink *sink) {
                              sink->setVolume(0.5f);
                              sink->setMuted(muted);
                              volumeSpy.emplace(sink, &AudioSink::volumeChanged);
                              mutedSpy.emplace(sink, &AudioSink::mutedChanged);
                          }),
             qPrintable(stream.error));
    const double gain = muted ? 0.0 : AudioSink::volumeToGain(0.5f);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"channelVolumes").toArray().first().toDouble()
                 - gain)
            < 1e-4,
        5000);
    QTRY_COMPARE_WITH_TIMEOUT(Graph::streamProps(Graph::streamNode(kDisplayName)).value(u"mute").toBool(), muted, 5000);
    // The server reports in order: once a change made on the server
    // afterwards has arrived, whatever the new stream's start reported has
    // been handled.
    const QString id = QString::number(stream.node.value(u"id").toInt());
    QVERIFY(Graph::run(QStringLiteral("wpctl"), {QStringLiteral("set-mute"), id, QLatin1String(muted ? "0" : "1")}));
    QTRY_COMPARE_WITH_TIMEOUT(mutedSpy->count(), 1, 5000);
    QCOMPARE(mutedSpy->at(0).at(0).toBool(), !muted);
    QCOMPARE(stream.session->sink->volume(), 0.5f);
    QCOMPARE(volumeSpy->count(), 0);
}

void tst_PipeWireAudioSink::streamProperties_visibleOnServer()
{
    Session s;
    s.sink->setStreamName(QStringLiteral("First stream"));
    s.feed(TestSignal::noise(44100 * 10, 2, 41));
    s.sink->open(44100, 2);
    QJsonObject props;
    QTRY_VERIFY_WITH_TIMEOUT(!(props = Graph::nodeProperties(Graph::streamNode(kDisplayName))).isEmpty(), 5000);
    QCOMPARE(props.value(u"media.name").toString(), QStringLiteral("First stream"));
    QCOMPARE(props.value(u"application.name").toString(), kDisplayName);
    QCOMPARE(props.value(u"node.description").toString(), kDisplayName);
    QCOMPARE(props.value(u"media.role").toString(), QStringLiteral("Music"));
    QCOMPARE(props.value(u"media.category").toString(), QStringLiteral("Playback"));
    QCOMPARE(props.value(u"application.icon-name").toString(), kDesktopFile);
    QCOMPARE(props.value(u"application.id").toString(), kDesktopFile);
    QCOMPARE(props.value(u"target.object").toString(), testSinkName());

    s.sink->setStreamName(QStringLiteral("Renamed while playing"));
    QTRY_COMPARE_WITH_TIMEOUT(Graph::nodeProperties(Graph::streamNode(kDisplayName)).value(u"media.name").toString(),
                              QStringLiteral("Renamed while playing"), 5000);
    s.sink->setStreamName(QString());
    QTRY_COMPARE_WITH_TIMEOUT(Graph::nodeProperties(Graph::streamNode(kDisplayName)).value(u"media.name").toString(),
                              kDisplayName, 5000);
    QCOMPARE(s.errors.count(), 0);
}

void tst_PipeWireAudioSink::open_unusableFormat_reportsErrorAndStaysClosed_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::newRow("rate 0") << 0 << 2;
    QTest::newRow("negative rate") << -44100 << 2;
    QTest::newRow("no channels") << 44100 << 0;
    QTest::newRow("65 channels") << 44100 << 65;
}

void tst_PipeWireAudioSink::open_unusableFormat_reportsErrorAndStaysClosed()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    Session s;
    s.sink->open(sampleRate, channels);
    QCOMPARE(s.errors.count(), 1);
    QVERIFY(s.errors.at(0).at(0).toString().startsWith(QStringLiteral("PipeWire: unsupported audio format")));
    QVERIFY(!s.sink->isDeviceOpen());

    s.sink->open(44100, 2);
    QVERIFY(s.sink->isDeviceOpen());
    QCOMPARE(s.errors.count(), 1);
}

void tst_PipeWireAudioSink::open_withoutServer_reportsErrorAndStaysClosed()
{
    QTemporaryDir deadDir;
    Session s;
    {
        ScopedEnv env("PIPEWIRE_RUNTIME_DIR", deadDir.path().toUtf8());
        s.sink->open(44100, 2);
    }
    QCOMPARE(s.errors.count(), 1);
    QCOMPARE(s.errors.at(0).at(0).toString(), QStringLiteral("PipeWire: failed to connect stream"));
    QVERIFY(!s.sink->isDeviceOpen());
    s.sink->close();

    s.sink->open(44100, 2);
    QVERIFY(s.sink->isDeviceOpen());
}

void tst_PipeWireAudioSink::serverKilledWhilePlaying_reportsErrorClosesAndReopensLater()
{
    IsolatedStream stream;
    QVERIFY2(stream.start(43), qPrintable(stream.error));
    Session &s = *stream.session;
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > 0, 5000);

    stream.server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(s.errors.count(), 1, 10000);
    QVERIFY(s.errors.at(0).at(0).toString().startsWith(QStringLiteral("PipeWire: ")));
    QVERIFY(!s.sink->isDeviceOpen());
    QVERIFY(!s.sink->probe());

    QVERIFY2(stream.server.start(), qPrintable(stream.server.errorString()));
    const std::uint64_t consumed = s.sink->samplesConsumed();
    s.sink->open(44100, 2);
    QVERIFY(s.sink->isDeviceOpen());
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > consumed, 5000);
    s.sink->close();
    QCOMPARE(s.errors.count(), 1);
}

// The connection kept while closed has gone with the server; the next open
// finds that out before it streams, instead of failing after.
void tst_PipeWireAudioSink::serverRestartedWhileClosed_nextOpenConnectsAnewAndPlays()
{
    IsolatedStream stream;
    QVERIFY2(stream.start(59), qPrintable(stream.error));
    Session &s = *stream.session;
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > 0, 5000);
    s.sink->close();

    stream.server.stop();
    QVERIFY2(stream.server.start(), qPrintable(stream.server.errorString()));
    const std::uint64_t consumed = s.sink->samplesConsumed();
    s.sink->open(44100, 2);
    QVERIFY(s.sink->isDeviceOpen());
    QTRY_VERIFY_WITH_TIMEOUT(s.sink->samplesConsumed() > consumed, 5000);
    QCoreApplication::processEvents();
    QVERIFY(s.sink->isDeviceOpen());
    QCOMPARE(s.errors.count(), 0);
}

QTEST_MAIN(tst_PipeWireAudioSink)
#include "tst_pipewireaudiosink.moc"
