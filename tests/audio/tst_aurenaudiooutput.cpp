// AurenAudioOutput over the test sink plug-ins: the backend it reports, and
// volume and mute notifications whichever side changes them; the null
// sink's error delivery.
#include "AudioSink.h"
#include "AurenAudioOutput.h"
#include "TestSinkControl.h"
#include "TestSinkPlugins.h"
#include "audio/NullAudioSink.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace AurenMediaBackend;
using Backend = AurenAudioOutput::Backend;

class TestAurenAudioOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void backend_reportsWhatWasChosen_data();
    void backend_reportsWhatWasChosen();
    void volume_notifiedWithNewValue();
    void muted_forwardedFromSink();
    void nullSink_errorAfterConstructionAndOnEveryOpen();

private:
    QTemporaryDir m_dir;
};

void TestAurenAudioOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(TestSinkPlugins::install(m_dir.path(), TestSinkPlugins::kPriority100, QStringLiteral("aurenpipewireaudiosink")));
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", m_dir.path().toLocal8Bit());
    qunsetenv("AUREN_AUDIO_SINK");
}

void TestAurenAudioOutput::backend_reportsWhatWasChosen_data()
{
    QTest::addColumn<Backend>("requested");
    QTest::addColumn<QString>("probeFails");
    QTest::addColumn<Backend>("expected");

    QTest::newRow("auto finds pipewire") << Backend::Auto << QString() << Backend::PipeWire;
    QTest::newRow("pipewire requested and found") << Backend::PipeWire << QString() << Backend::PipeWire;
    QTest::newRow("pipewire requested, probe fails") << Backend::PipeWire << QStringLiteral("aurenpipewireaudiosink")
                                                     << Backend::Null;
    QTest::newRow("sdl requested, missing") << Backend::SDL << QString() << Backend::PipeWire;
    QTest::newRow("null requested") << Backend::Null << QString() << Backend::Null;
}

void TestAurenAudioOutput::backend_reportsWhatWasChosen()
{
    QFETCH(Backend, requested);
    QFETCH(QString, probeFails);
    QFETCH(Backend, expected);

    qputenv("AUREN_TEST_SINK_PROBE_FAIL", probeFails.toLocal8Bit());
    const AurenAudioOutput output(requested);
    qunsetenv("AUREN_TEST_SINK_PROBE_FAIL");
    QVERIFY(output.sink());
    QCOMPARE(output.backend(), expected);
    QCOMPARE(output.property("backend").value<Backend>(), expected);
    QCOMPARE(qobject_cast<NullAudioSink *>(output.sink()) != nullptr, expected == Backend::Null);
}

void TestAurenAudioOutput::volume_notifiedWithNewValue()
{
    AurenAudioOutput output(Backend::PipeWire);
    auto *control = qobject_cast<TestSinkControl *>(output.sink());
    QVERIFY(control);
    QSignalSpy changed(&output, &AurenAudioOutput::volumeChanged);
    QCOMPARE(output.volume(), 1.0);

    output.setVolume(2.0); // clamped to the current 1.0: nothing
    QCOMPARE(changed.count(), 0);

    output.setProperty("volume", 0.5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toDouble(), 0.5);
    QVERIFY(std::abs(control->lastGain() - 0.150515f) < 1e-5f);

    output.setVolume(2.0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toDouble(), 1.0);
    QCOMPARE(output.sink()->volume(), 1.0f);

    // A change made on the sound server arrives converted.
    QVERIFY(QMetaObject::invokeMethod(output.sink(), "onExternalVolumeChanged", Qt::QueuedConnection,
                                      Q_ARG(float, 0.5f)));
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(std::abs(changed.at(2).at(0).toDouble() - 0.9) < 1e-5);
    QVERIFY(std::abs(output.volume() - 0.9) < 1e-5);
}

void TestAurenAudioOutput::muted_forwardedFromSink()
{
    AurenAudioOutput output(Backend::PipeWire);
    QSignalSpy changed(&output, &AurenAudioOutput::mutedChanged);
    QVERIFY(!output.isMuted());

    output.setMuted(true);
    QVERIFY(output.isMuted());
    QVERIFY(output.muted());
    // As a backend posts a mute made in the desktop's mixer.
    QVERIFY(QMetaObject::invokeMethod(output.sink(), [&output] { output.sink()->setMuted(false); }, Qt::QueuedConnection));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    QCOMPARE(output.property("muted").toBool(), false);
}

void TestAurenAudioOutput::nullSink_errorAfterConstructionAndOnEveryOpen()
{
    QTest::ignoreMessage(QtWarningMsg, "Null audio sink created; audio output will be silent");
    AurenAudioOutput output(Backend::Null);
    AudioSink *sink = output.sink();
    QSignalSpy errors(sink, &AudioSink::errorOccurred); // connected after construction
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Could not find any audio sink plugins."));

    sink->open(44100, 2);
    QCOMPARE(errors.count(), 2);
    QVERIFY(sink->hasFormat(44100, 2));
    QVERIFY(!sink->isDeviceOpen());
    sink->open(48000, 1);
    QCOMPARE(errors.count(), 3);
    QCOMPARE(sink->deviceQueuedSamples(), 0);
    QVERIFY(sink->probe());
}

QTEST_GUILESS_MAIN(TestAurenAudioOutput)
#include "tst_aurenaudiooutput.moc"
