// Volume curve, volume and mute state, the server's volume reports and the
// stream names of AudioSink.
#include "AudioSink.h"
#include "TestAudioSink.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace AurenMediaBackend;

// Checks how AudioSink turns a volume into a gain and back, and how it reacts when either changes.
// Table tests pin down the static conversions; the others drive a TestAudioSink, whose lastGain()
// shows the gain last applied, while signal spies count the notifications. setVolume() and
// setMuted() take effect at once, whereas the server's reports are posted to the event loop, so
// that test has to let events run before it looks. A last test follows the order in which a
// stream's name is chosen.
class TestAudioSinkVolume : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void volumeToGain_data();
    void volumeToGain();
    void gainToVolume_data();
    void gainToVolume();
    void setVolume_data();
    void setVolume();
    void mute_appliesZeroGain_volumeStillNotified();
    void externalVolume_convertsOnce_echoStops();
    void streamNames();
};

// Between the dead band and 0.99 the expected gains fit -log10(1 - volume) / 2: for 0.9,
// log10(0.1) is -1, hence 0.5; for 0.5, log10(0.5) is -0.30103, hence 0.150515. At 0.99 the
// formula gives 1, and higher volumes hold that. Volumes up to 0.001 count as silence.
void TestAudioSinkVolume::volumeToGain_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<float>("gain");

    QTest::newRow("half") << 0.5f << 0.150515f;
    QTest::newRow("0.9 is gain 0.5") << 0.9f << 0.5f;
    QTest::newRow("0.98") << 0.98f << 0.849485f;
    QTest::newRow("0.99 is full") << 0.99f << 1.0f;
    QTest::newRow("0.995 is full") << 0.995f << 1.0f;
    QTest::newRow("one") << 1.0f << 1.0f;
    QTest::newRow("above one clamps") << 2.0f << 1.0f;
    QTest::newRow("dead band edge") << 0.001f << 0.0f;
    QTest::newRow("inside dead band") << 0.0005f << 0.0f;
    QTest::newRow("just above dead band") << 0.002f << 0.000434729f;
    QTest::newRow("zero") << 0.0f << 0.0f;
    QTest::newRow("negative clamps") << -1.0f << 0.0f;
    QTest::newRow("nan is silence") << std::nanf("") << 0.0f;
}

void TestAudioSinkVolume::volumeToGain()
{
    QFETCH(float, volume);
    QFETCH(float, gain);
    QVERIFY2(std::abs(AudioSink::volumeToGain(volume) - gain) < 1e-5f,
             qPrintable(QString::number(AudioSink::volumeToGain(volume), 'g', 9)));
}

// The way back is 1 - 10^(-2 x gain): 0.5 gives 1 - 0.1 = 0.9. A gain of 1 would give 0.99 by the
// formula, but is expected as full volume, 1.0.
void TestAudioSinkVolume::gainToVolume_data()
{
    QTest::addColumn<float>("gain");
    QTest::addColumn<float>("volume");

    QTest::newRow("half") << 0.5f << 0.9f;
    QTest::newRow("inverse of volume half") << 0.150515f << 0.5f;
    QTest::newRow("zero") << 0.0f << 0.0f;
    QTest::newRow("negative") << -0.5f << 0.0f;
    QTest::newRow("one") << 1.0f << 1.0f;
    QTest::newRow("above one") << 1.5f << 1.0f;
    QTest::newRow("nan") << std::nanf("") << 0.0f;
}

void TestAudioSinkVolume::gainToVolume()
{
    QFETCH(float, gain);
    QFETCH(float, volume);
    QVERIFY2(std::abs(AudioSink::gainToVolume(gain) - volume) < 1e-5f,
             qPrintable(QString::number(AudioSink::gainToVolume(gain), 'g', 9)));
}

void TestAudioSinkVolume::setVolume_data()
{
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("requested");
    QTest::addColumn<float>("stored");
    QTest::addColumn<float>("appliedGain"); // -1: setGain not called
    QTest::addColumn<int>("notifications");

    QTest::newRow("half") << 1.0f << 0.5f << 0.5f << 0.150515f << 1;
    QTest::newRow("above one clamps") << 0.5f << 2.0f << 1.0f << 1.0f << 1;
    QTest::newRow("negative clamps") << 0.5f << -3.0f << 0.0f << 0.0f << 1;
    QTest::newRow("within 0.001 ignored") << 0.5f << 0.5009f << 0.5f << -1.0f << 0;
    QTest::newRow("just over 0.001 applied") << 0.5f << 0.5011f << 0.5011f << 0.150993f << 1;
    QTest::newRow("clamped to same ignored") << 1.0f << 1.5f << 1.0f << -1.0f << 0;
    QTest::newRow("tiny volume is silence") << 1.0f << 0.0005f << 0.0005f << 0.0f << 1;
    QTest::newRow("nan ignored") << 0.5f << std::nanf("") << 0.5f << -1.0f << 0;
}

void TestAudioSinkVolume::setVolume()
{
    QFETCH(float, start);
    QFETCH(float, requested);
    QFETCH(float, stored);
    QFETCH(float, appliedGain);
    QFETCH(int, notifications);

    TestAudioSink sink;
    sink.setVolume(start);
    sink.setGain(-1.0f); // marker: unchanged unless the sink applies a gain
    // Created after the starting volume is set, so only the second setVolume() is counted.
    QSignalSpy changed(&sink, &AudioSink::volumeChanged);
    sink.setVolume(requested);
    QCOMPARE(changed.count(), notifications);
    QVERIFY(std::abs(sink.volume() - stored) < 1e-6f);
    QVERIFY2(std::abs(sink.lastGain() - appliedGain) < 1e-5f, qPrintable(QString::number(sink.lastGain(), 'g', 9)));
}

void TestAudioSinkVolume::mute_appliesZeroGain_volumeStillNotified()
{
    TestAudioSink sink;
    QSignalSpy volumeChanged(&sink, &AudioSink::volumeChanged);
    QSignalSpy mutedChanged(&sink, &AudioSink::mutedChanged);

    sink.setMuted(true);
    QCOMPARE(sink.lastGain(), 0.0f);
    QCOMPARE(mutedChanged.count(), 1);
    QCOMPARE(mutedChanged.at(0).at(0).toBool(), true);

    // While muted, a new volume is stored and notified but the gain stays at 0; unmuting then has
    // to apply the gain of 0.5, not that of the volume before the mute.
    sink.setVolume(0.5f);
    QCOMPARE(sink.volume(), 0.5f);
    QCOMPARE(sink.lastGain(), 0.0f);
    QCOMPARE(volumeChanged.count(), 1);

    sink.setMuted(true);
    QCOMPARE(mutedChanged.count(), 1);

    sink.setMuted(false);
    QVERIFY(std::abs(sink.lastGain() - 0.150515f) < 1e-5f);
    QCOMPARE(mutedChanged.count(), 2);
    QCOMPARE(mutedChanged.at(1).at(0).toBool(), false);
}

void TestAudioSinkVolume::externalVolume_convertsOnce_echoStops()
{
    TestAudioSink sink;
    QSignalSpy changed(&sink, &AudioSink::volumeChanged);

    // Posted the way backends report the server's volume.
    QVERIFY(QMetaObject::invokeMethod(&sink, "onExternalVolumeChanged", Qt::QueuedConnection, Q_ARG(float, 0.5f)));
    QTRY_COMPARE(changed.count(), 1);
    // The report is a gain, not a volume: 0.5 becomes volume 0.9, whose gain is 0.5 again. Taken
    // for a volume it would be stored as 0.5 and applied as 0.150515.
    QVERIFY(std::abs(sink.volume() - 0.9f) < 1e-5f);
    QVERIFY(std::abs(sink.lastGain() - 0.5f) < 1e-5f);

    // The server echoes the gain it has just been given: nothing more.
    QVERIFY(QMetaObject::invokeMethod(&sink, "onExternalVolumeChanged", Qt::QueuedConnection, Q_ARG(float, 0.5f)));
    // Volume 0.9004 has a gain of about 0.50087, which converts back to within 0.001 of the stored
    // 0.9 and so must be ignored.
    QVERIFY(QMetaObject::invokeMethod(&sink, "onExternalVolumeChanged", Qt::QueuedConnection,
                                      Q_ARG(float, AudioSink::volumeToGain(0.9004f))));
    // Delivers both posted reports; without it the count would still be 1 even if they were not
    // ignored.
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1);
}

// A name set on the sink comes before the application's display name, and that before the built-in
// default. The sink exists before the display name changes, so the name has to be looked up at
// each call; clearing the sink's own name brings the display name back.
void TestAudioSinkVolume::streamNames()
{
    TestAudioSink sink;
    QGuiApplication::setApplicationDisplayName(QString());
    QCoreApplication::setApplicationName(QString());
    QCOMPARE(AudioSink::defaultStreamName(), QStringLiteral("AurenMediaBackend"));
    QCOMPARE(sink.resolvedStreamName(), QStringLiteral("AurenMediaBackend"));

    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvik Music"));
    QCOMPARE(sink.resolvedStreamName(), QStringLiteral("Orvik Music"));
    sink.setStreamName(QStringLiteral("Radio One"));
    QCOMPARE(sink.streamName(), QStringLiteral("Radio One"));
    QCOMPARE(sink.resolvedStreamName(), QStringLiteral("Radio One"));
    sink.setStreamName(QString());
    QCOMPARE(sink.resolvedStreamName(), QStringLiteral("Orvik Music"));

    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvik.music"));
    QCOMPARE(AudioSink::applicationIconName(), QStringLiteral("org.orvik.music"));
    QGuiApplication::setDesktopFileName(QString());
    QCOMPARE(AudioSink::applicationIconName(), QString());
}

QTEST_MAIN(TestAudioSinkVolume)
#include "tst_audiosinkvolume.moc"
