// Volume, mute and stream properties of the PulseAudio sink as the server
// sees them, and changes made on the server coming back without echoes.

#include "PulseTestServer.h"
#include "SinkHarness.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <cmath>

using namespace AurenMediaBackend;

namespace {

const QString kDisplayName = QStringLiteral("Auren Pulse Test");
const QString kDesktopName = QStringLiteral("org.orvik.aurenpulsetest");

// The server's software volume for a linear gain (cubic mapping, 0x10000 = 100 %).
int serverVolume(float linearGain)
{
    // A gain of 0.125 has the cube root 0.5 and gives 32768; a gain of 1 gives 65536.
    return int(std::lround(std::cbrt(double(linearGain)) * 65536.0));
}

bool serverVolumeIs(int expected)
{
    const auto input = PulseTest::ownSinkInput();
    if (!input)
        return false;
    const QList<int> values = PulseTest::volumeValues(*input);
    // Allows one step of rounding on each channel. The check for an empty list is needed because
    // all_of is true for one.
    return !values.isEmpty()
           && std::all_of(values.begin(), values.end(), [expected](int v) { return std::abs(v - expected) <= 1; });
}

bool serverMuteIs(bool muted)
{
    const auto input = PulseTest::ownSinkInput();
    // False for either value while the stream is not listed, so waiting for "not muted" also waits
    // for the stream.
    return input && input->value(QLatin1String("mute")).toBool() == muted;
}

QString serverProperty(const char *key)
{
    const auto input = PulseTest::ownSinkInput();
    return input ? input->value(QLatin1String("properties")).toObject().value(QLatin1String(key)).toString()
                 : QString();
}

QString sinkInputIndex()
{
    const auto input = PulseTest::ownSinkInput();
    return input ? QString::number(input->value(QLatin1String("index")).toInt()) : QString();
}

bool setOnServer(const char *what, const QString &value)
{
    bool ok = false;
    // pactl connects as a client of its own, so to the sink the change comes from outside, like a
    // mixer's.
    PulseTest::pactl({QLatin1String(what), sinkInputIndex(), value}, &ok);
    return ok;
}

} // namespace

// Each test has its own harness, so its spies count from zero. The counts include the signals the
// sink emits for the test's own setVolume() and setMuted() calls; one more than expected is an
// echo from the server.
class TestPulseAudioControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class.
        if (!PulseTest::serverConfigured())
            QSKIP("no PulseAudio test server: PULSE_SERVER is not set (scripts/test starts one)");
        // Set before the first sink is created; the stream property test expects to find both on
        // the server.
        QGuiApplication::setApplicationDisplayName(kDisplayName);
        QGuiApplication::setDesktopFileName(kDesktopName);
    }

    void setVolume_arrivesOnServer_andServerChangesComeBackOnTheCurve()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_VERIFY_WITH_TIMEOUT(serverVolumeIs(0x10000), 10000);

        harness->setVolume(0.5F);
        // Emitted within the call itself; the server's event for the same change must not add a
        // second one.
        QCOMPARE(harness.volumeChanged->count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(serverVolumeIs(serverVolume(AudioSink::volumeToGain(0.5F))), 10000);

        // A mixer sets 50 %: linear 0.125, heard as 1 - 0.01^0.125.
        QVERIFY(setOnServer("set-sink-input-volume", QStringLiteral("32768")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.volumeChanged->count(), 2, 10000);
        // 32768 / 65536 is 0.5, cubed 0.125. 4.6051702 is -ln 0.01, so the expected volume is
        // about 0.438.
        QCOMPARE(harness->volume(), 1.0F - std::exp(-4.6051702F * 0.125F));

        // A nudge within 0.001 of the last gain is no change.
        QVERIFY(setOnServer("set-sink-input-volume", QStringLiteral("32769")));
        // Server events arrive in order: once the mute made after both is
        // back, any echo of them would have been seen.
        QVERIFY(setOnServer("set-sink-input-mute", QStringLiteral("1")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.mutedChanged->count(), 1, 10000);
        QCOMPARE(harness.mutedChanged->at(0).at(0).toBool(), true);
        QVERIFY(harness->muted());
        // 32769 moves the gain from 0.125 to about 0.12501, far less than 0.001, so the count is
        // still that of the two real changes.
        QCOMPARE(harness.volumeChanged->count(), 2);
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void setMuted_arrivesOnServer_andServerUnmuteComesBackOnce()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        harness->setVolume(0.8F);

        harness->setMuted(true);
        QCOMPARE(harness.mutedChanged->count(), 1);
        // A muted stream shows twice on the server: in its mute flag and as volume 0.
        QTRY_VERIFY_WITH_TIMEOUT(serverMuteIs(true) && serverVolumeIs(0), 10000);

        QVERIFY(setOnServer("set-sink-input-mute", QStringLiteral("0")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.mutedChanged->count(), 2, 10000);
        QCOMPARE(harness.mutedChanged->at(1).at(0).toBool(), false);
        QVERIFY(!harness->muted());
        // pactl cleared only the flag, so it is up to the sink to replace the volume of 0 with the
        // one set before the mute.
        QTRY_VERIFY_WITH_TIMEOUT(serverVolumeIs(serverVolume(AudioSink::volumeToGain(0.8F))), 10000);

        QVERIFY(setOnServer("set-sink-input-volume", QStringLiteral("32768")));
        // One signal from setVolume(0.8) and one from this mixer change: putting the volume back
        // after the unmute was not reported.
        QTRY_COMPARE_WITH_TIMEOUT(harness.volumeChanged->count(), 2, 10000);
        QCOMPARE(harness.mutedChanged->count(), 2);
        QCOMPARE(harness.errors->count(), 0);
        QCOMPARE(harness.problems(), QStringList());
    }

    void ownMuteChanges_racingMixerEvents_neverComeBack()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        // The index is written into the mixer's script once, so the stream must be listed before
        // the script is built.
        QTRY_VERIFY_WITH_TIMEOUT(!sinkInputIndex().isEmpty(), 10000);
        // A mixer moving the volume keeps sink-input queries in flight while
        // we toggle mute; answers to queries older than a toggle show the
        // mute from before it, which is not a change made by the mixer.
        QProcess mixer;
        // Sixty separate pactl runs, from 30050 to 33000 in steps of 50, each of which is a real
        // change on the server.
        mixer.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("for i in $(seq 1 60); do pactl set-sink-input-volume %1 $((30000 + i * 50)); done")
                         .arg(sinkInputIndex())});
        QVERIFY(mixer.waitForStarted());
        int toggles = 0;
        while (mixer.state() == QProcess::Running) {
            // Starts with a mute and then alternates, so every call changes the state and emits
            // once; toggles is therefore the number of signals that are our own.
            harness->setMuted(toggles % 2 == 0);
            ++toggles;
            // Waits at most 3 ms, which paces the toggles; the events that arrived meanwhile are
            // handled by the next line.
            mixer.waitForFinished(3);
            QCoreApplication::processEvents();
        }
        QCOMPARE(mixer.exitCode(), 0);
        // Ends unmuted in either case, or the mixer's mute below would change nothing and never be
        // reported.
        if (harness->muted()) {
            harness->setMuted(false);
            ++toggles;
        }
        QTRY_VERIFY_WITH_TIMEOUT(serverMuteIs(false), 10000);
        // Once the mixer's final mute is back, everything before it has been seen.
        QVERIFY(setOnServer("set-sink-input-mute", QStringLiteral("1")));
        // After 20 toggles, 21 signals are right; a stale answer taken for a mixer's change would
        // add more.
        QTRY_COMPARE_WITH_TIMEOUT(harness.mutedChanged->count(), toggles + 1, 10000);
        QVERIFY(harness->muted());
        // With only a few toggles the race would hardly have been run, and the test would pass
        // without proving much.
        QVERIFY(toggles > 4);
        QCOMPARE(harness.problems(), QStringList());
    }

    void open_whileMuted_startsMutedOnServer_andStaysMuted()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        // There is no stream yet: the sink has to remember the mute and apply it when it opens.
        harness->setMuted(true);
        QCOMPARE(harness.mutedChanged->count(), 1);
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        QTRY_VERIFY_WITH_TIMEOUT(serverMuteIs(true) && serverVolumeIs(0), 10000);

        // Any sink-input event makes the sink read the server's state.
        QVERIFY(setOnServer("set-sink-input-volume", QStringLiteral("32768")));
        // The reported volume shows that the sink has read the server's state, so the mute checks
        // after it cannot pass merely by being early.
        QTRY_COMPARE_WITH_TIMEOUT(harness.volumeChanged->count(), 1, 10000);
        QVERIFY(harness->muted());
        QCOMPARE(harness.mutedChanged->count(), 1);
        QCOMPARE(harness.problems(), QStringList());
    }

    void streamProperties_visibleOnServer_andMediaNameFollowsStreamName()
    {
        SinkHarness harness;
        QVERIFY(harness.isValid());
        // Named before open() to cover the name a stream starts with; the renames further down
        // reach a running stream.
        harness->setStreamName(QStringLiteral("First Title"));
        harness->open(44100, 2);
        QVERIFY(harness->isDeviceOpen());
        // Polling for the first property also waits until the stream is listed, so the others can
        // be compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(serverProperty("media.name"), QStringLiteral("First Title"), 10000);
        QCOMPARE(serverProperty("application.name"), kDisplayName);
        QCOMPARE(serverProperty("media.role"), QStringLiteral("music"));
        QCOMPARE(serverProperty("application.icon_name"), kDesktopName);
        QCOMPARE(serverProperty("application.id"), kDesktopName);

        // The client record has properties of its own, apart from the stream's, and is checked
        // separately.
        const auto client = PulseTest::ownClient();
        QVERIFY(client);
        const QJsonObject clientProperties = client->value(QLatin1String("properties")).toObject();
        QCOMPARE(clientProperties.value(QLatin1String("application.name")).toString(), kDisplayName);
        QCOMPARE(clientProperties.value(QLatin1String("media.role")).toString(), QStringLiteral("music"));
        QCOMPARE(clientProperties.value(QLatin1String("application.icon_name")).toString(), kDesktopName);

        harness->setStreamName(QStringLiteral("Second Title"));
        QTRY_COMPARE_WITH_TIMEOUT(serverProperty("media.name"), QStringLiteral("Second Title"), 10000);
        // An empty name falls back to the application's display name instead of leaving the old
        // title in place.
        harness->setStreamName(QString());
        QTRY_COMPARE_WITH_TIMEOUT(serverProperty("media.name"), kDisplayName, 10000);
        QCOMPARE(harness.problems(), QStringList());
    }
};

QTEST_MAIN(TestPulseAudioControl)
#include "tst_pulseaudiocontrol.moc"
