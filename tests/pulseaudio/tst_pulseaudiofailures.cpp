// The PulseAudio sink when the server is missing, misbehaves, goes away while
// playing, or refuses the format: a translated error, a closed sink, no hang,
// and a later open that works.

#include "FakePulseServer.h"
#include "PulseTestServer.h"
#include "SinkHarness.h"
#include "TestSignal.h"

#include <QElapsedTimer>
#include <QTest>

using namespace AurenMediaBackend;

namespace {

// An address with nothing listening behind it: the connection attempt itself fails, unlike with a
// FakePulseServer, which accepts first and then misbehaves.
QByteArray deadPath()
{
    return QByteArrayLiteral("unix:/nonexistent/auren/pulse/native");
}

// The open stream plays: audio queued now is taken by its render callback.
bool streamPulls(SinkHarness &harness)
{
    // Read before queueing: the render callback may take the samples straight away, and a count
    // read afterwards would already include them, leaving the wait to time out.
    const std::uint64_t before = harness->samplesConsumed();
    return harness.queue(TestSignal::noise(4410, 2, 3), false)
        && QTest::qWaitFor([&] { return harness->samplesConsumed() > before; }, 10000);
}

} // namespace

// Tests that change PULSE_SERVER do so through an EnvOverride; once it leaves scope the shared
// test server is back, which the later, successful opens depend on.
class TestPulseAudioFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so no test below has to check for the
        // server itself.
        if (!PulseTest::serverConfigured())
            QSKIP("no PulseAudio test server: PULSE_SERVER is not set (scripts/test starts one)");
    }

    void probe_serverUp_isTrue()
    {
        const auto sink = PulseTest::loadSink();
        QVERIFY(sink);
        QVERIFY(sink->probe());
        QVERIFY(!sink->isDeviceOpen());
    }

    // The sink a probe chose opens at once: the probe's connection is the one
    // the stream is made on, not a second handshake with the server.
    void probe_thenOpen_usesTheProbedConnection()
    {
        const auto sink = PulseTest::loadSink();
        QVERIFY(sink);
        QVERIFY(sink->probe());
        const auto probed = PulseTest::ownClient();
        QVERIFY(probed);
        sink->open(44100, 2);
        QVERIFY(sink->isDeviceOpen());
        const auto opened = PulseTest::ownClient();
        QVERIFY(opened);
        // The server numbers each client connection anew, so equal indexes before and after open()
        // mean that the connection was kept.
        QCOMPARE(opened->value(QLatin1String("index")), probed->value(QLatin1String("index")));
        sink->close();
    }

    void probe_serverDown_isFalseQuickly_data()
    {
        QTest::addColumn<int>("kind");
        // The column holds a FakePulseServer::Mode as an int; -1 lies outside the modes and
        // selects deadPath(), with no fake server created.
        QTest::newRow("no socket") << -1;
        QTest::newRow("accepts, never answers") << int(FakePulseServer::Mode::Silent);
        QTest::newRow("accepts, hangs up") << int(FakePulseServer::Mode::HangUp);
    }

    void probe_serverDown_isFalseQuickly()
    {
        QFETCH(int, kind);
        // Declared outside the branch so that the fake is still listening when probe() runs below.
        std::unique_ptr<FakePulseServer> fake;
        PulseTest::EnvOverride env;
        if (kind < 0) {
            env.set("PULSE_SERVER", deadPath());
        } else {
            fake = std::make_unique<FakePulseServer>(FakePulseServer::Mode(kind));
            QVERIFY(fake->isListening());
            env.set("PULSE_SERVER", fake->serverString());
        }
        const auto sink = PulseTest::loadSink();
        QVERIFY(sink);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!sink->probe());
        // The probe gives a silent server 500 ms.
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    }

    void open_contextNotReady_retriesTwiceThenReportsOneError_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("accepts, hangs up") << int(FakePulseServer::Mode::HangUp);
        QTest::newRow("accepts, never answers") << int(FakePulseServer::Mode::Silent);
    }

    void open_contextNotReady_retriesTwiceThenReportsOneError()
    {
        QFETCH(int, mode);
        // The harness outlives the inner block, so the sink that failed against the fake is the
        // same one that must open afterwards.
        SinkHarness harness;
        QVERIFY(harness.isValid());
        {
            FakePulseServer fake{FakePulseServer::Mode(mode)};
            QVERIFY(fake.isListening());
            PulseTest::EnvOverride env;
            env.set("PULSE_SERVER", fake.serverString());
            QElapsedTimer timer;
            timer.start();
            harness->open(44100, 2);
            const qint64 elapsed = timer.elapsed();

            QVERIFY(!harness->isDeviceOpen());
            // Three attempts fail but only the last is reported as an error; the earlier ones show
            // up as log warnings.
            QCOMPARE(harness.errors->count(), 1);
            QCOMPARE(harness.errors->at(0).at(0).toString(), QStringLiteral("PulseAudio: context not ready"));
            // The first attempt and both retries each make a new connection: 1 + 2 = 3.
            QCOMPARE(fake.connectionsSeen(), 3);
            // Each warning names the attempt about to start, so three attempts give two warnings,
            // numbered 2 and 3. The text must match exactly, including the space before the
            // closing bracket.
            QCOMPARE(harness.log.warnings(),
                     QStringList({QStringLiteral("PulseAudio: stream setup failed, retrying in 50 ms (attempt 2 of 3 )"),
                                  QStringLiteral("PulseAudio: stream setup failed, retrying in 100 ms (attempt 3 of 3 )")}));
            // The two waits alone add up to 50 + 100 = 150 ms; less would mean that a retry came
            // early.
            QVERIFY2(elapsed >= 150, qPrintable(QString::number(elapsed)));
            // Each attempt waits a bounded time for a server that never answers.
            QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        }
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QCOMPARE(harness.errors->count(), 1);
    }

    void open_serverStillStarting_succeedsOnTheThirdAttempt()
    {
        const QByteArray server = qgetenv("PULSE_SERVER");
        // The fake takes a plain socket path, so the address must have this prefix; mid(5) then
        // cuts it off, turning "unix:/a/b" into "/a/b".
        QVERIFY(server.startsWith("unix:"));
        SinkHarness harness;
        QVERIFY(harness.isValid());
        // The first two connections fail and the third gets through to the real server, whose
        // address was read before the override replaced it.
        FakePulseServer starting(2, QString::fromLocal8Bit(server.mid(5)));
        QVERIFY(starting.isListening());
        PulseTest::EnvOverride env;
        env.set("PULSE_SERVER", starting.serverString());
        harness->open(44100, 2);

        QVERIFY(harness->isDeviceOpen());
        QCOMPARE(harness.errors->count(), 0);
        // Each of the two failed attempts logs one warning and one critical, yet neither is
        // reported as an error, because the third succeeds.
        QCOMPARE(harness.log.warnings().size(), 2);
        QCOMPARE(harness.log.criticals().size(), 2);
        QVERIFY(streamPulls(harness));
    }

    void open_noServer_failsOnceWithoutRetry()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        {
            PulseTest::EnvOverride env;
            env.set("PULSE_SERVER", deadPath());
            harness->open(44100, 2);
            QVERIFY(!harness->isDeviceOpen());
            QCOMPARE(harness.errors->count(), 1);
            QCOMPARE(harness.errors->at(0).at(0).toString(), QStringLiteral("PulseAudio: failed to connect context"));
            // No warning means no retry: a connect that fails outright is final, while a
            // connection lost during setup is tried again.
            QCOMPARE(harness.log.warnings(), QStringList());
        }
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
    }

    void open_formatRefused_reportsErrorAndStaysClosed_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("error");
        // The channel map is built before the stream, so a bad channel count fails there and a bad
        // rate only at stream creation. Each row spoils one value; 40 channels exceeds libpulse's
        // limit of 32.
        const QString map = QStringLiteral("PulseAudio: failed to init channel map");
        const QString stream = QStringLiteral("PulseAudio: failed to create stream");
        QTest::newRow("no channels") << 44100 << 0 << map;
        QTest::newRow("negative channels") << 44100 << -2 << map;
        QTest::newRow("40 channels") << 44100 << 40 << map;
        QTest::newRow("rate 0") << 0 << 2 << stream;
        QTest::newRow("negative rate") << -44100 << 2 << stream;
        QTest::newRow("rate 10 MHz") << 10'000'000 << 2 << stream;
    }

    void open_formatRefused_reportsErrorAndStaysClosed()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(QString, error);
        SinkHarness harness;
        QVERIFY(harness.isValid());
        harness->open(sampleRate, channels);
        QVERIFY(!harness->isDeviceOpen());
        QCOMPARE(harness.errors->count(), 1);
        QCOMPARE(harness.errors->at(0).at(0).toString(), error);
        QCOMPARE(harness->deviceQueuedSamples(), std::int64_t(0));

        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QVERIFY(streamPulls(harness));
        // Still the one error from the refused format: the successful reopen adds none.
        QCOMPARE(harness.errors->count(), 1);
    }

    void serverKilledWhilePlaying_reportsErrorClosesAndReopensLater()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        {
            // A server of its own, since stopping the shared one would break the other tests.
            PulseTest::PrivateServer server;
            QVERIFY(server.start());
            PulseTest::EnvOverride env;
            // Kept in a variable so that both loop iterators belong to the same container.
            const auto vars = server.environment();
            for (auto it = vars.cbegin(); it != vars.cend(); ++it)
                env.set(it.key().constData(), it.value());
            QVERIFY(harness->probe());
            harness->open(44100, 2);
            QVERIFY(harness->isDeviceOpen());
            // Audio must be flowing before the stop, so that the error comes from losing a running
            // stream and not from a failed open.
            QVERIFY(streamPulls(harness));

            QVERIFY(server.stop());
            // The loss is noticed asynchronously, so the test keeps processing events until the
            // error arrives.
            QTRY_COMPARE_WITH_TIMEOUT(harness.errors->count(), 1, 10000);
            QVERIFY2(harness.errors->at(0).at(0).toString().startsWith(
                         QStringLiteral("PulseAudio: connection to the server lost")),
                     qPrintable(harness.errors->at(0).at(0).toString()));
            QVERIFY(!harness->isDeviceOpen());
            // PULSE_SERVER still points at the stopped server here, so probe() must not answer
            // from the connection it made earlier.
            QVERIFY(!harness->probe());
        }
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QVERIFY(streamPulls(harness));
        QCOMPARE(harness.errors->count(), 1);
    }
};

QTEST_MAIN(TestPulseAudioFailures)
#include "tst_pulseaudiofailures.moc"
