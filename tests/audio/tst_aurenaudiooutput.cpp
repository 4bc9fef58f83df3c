// AurenAudioOutput over the test sink plug-ins: the backend it reports, and
// volume and mute notifications whichever side changes them; the null
// sink's error delivery.
#include "AudioSink.h"
#include "AurenAudioOutput.h"
#include "TestSinkControl.h"
#include "TestSinkPlugins.h"
#include "audio/NullAudioSink.h"

#include <QRegularExpression>
#include <QScopeGuard>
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
    void nullSink_isAFaultOnlyAsTheFallback_data();
    void nullSink_isAFaultOnlyAsTheFallback();

private:
    // Holds the installed plug-in for the whole run. The environment variable set in
    // initTestCase() points here, so the directory has to live as long as outputs are being
    // created.
    QTemporaryDir m_dir;
};

void TestAurenAudioOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A failed check in initTestCase() stops the remaining tests from running, so none of them
    // searches an empty plug-in directory.
    QVERIFY(TestSinkPlugins::install(m_dir.path(), TestSinkPlugins::kPriority100, QStringLiteral("aurenpipewireaudiosink")));
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", m_dir.path().toLocal8Bit());
    // A sink named in the caller's environment would take part in the choice, as the "null named
    // by AUREN_AUDIO_SINK" row shows, so it is cleared before any output exists.
    qunsetenv("AUREN_AUDIO_SINK");
}

// One plug-in is installed, the PipeWire one. Null is expected when it is asked for or when that
// plug-in fails its probe, while a missing SDL plug-in falls back to PipeWire.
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

    // The variable is needed while the constructor picks its sink. It is unset before the first
    // check, because a failing check returns at once and would otherwise leave it set for the next
    // row. An empty value names no plug-in.
    qputenv("AUREN_TEST_SINK_PROBE_FAIL", probeFails.toLocal8Bit());
    const AurenAudioOutput output(requested);
    qunsetenv("AUREN_TEST_SINK_PROBE_FAIL");
    QVERIFY(output.sink());
    QCOMPARE(output.backend(), expected);
    // Reads the value through the meta-object as well, which covers the declared property and its
    // type along with the getter.
    QCOMPARE(output.property("backend").value<Backend>(), expected);
    // Compares two booleans, so it fails both when a null sink is reported as something else and
    // when another sink is reported as Null.
    QCOMPARE(qobject_cast<NullAudioSink *>(output.sink()) != nullptr, expected == Backend::Null);
}

void TestAurenAudioOutput::volume_notifiedWithNewValue()
{
    AurenAudioOutput output(Backend::PipeWire);
    auto *control = qobject_cast<TestSinkControl *>(output.sink());
    QVERIFY(control);
    QSignalSpy changed(&output, &AurenAudioOutput::volumeChanged);
    // The next step relies on this starting value: 2.0 clamps to 1.0, which is no change and so no
    // signal.
    QCOMPARE(output.volume(), 1.0);

    output.setVolume(2.0); // clamped to the current 1.0: nothing
    QCOMPARE(changed.count(), 0);

    output.setProperty("volume", 0.5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toDouble(), 0.5);
    // The sink gets a gain on another scale than the volume. Both pairs in this test fit gain =
    // -log10(1 - volume) / 2: volume 0.5 gives 0.30103 / 2 = 0.150515.
    QVERIFY(std::abs(control->lastGain() - 0.150515f) < 1e-5f);

    output.setVolume(2.0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toDouble(), 1.0);
    // Full volume is gain 1.0 on the sink's side too, so the top of both scales agrees.
    QCOMPARE(output.sink()->volume(), 1.0f);

    // A change made on the sound server arrives converted.
    QVERIFY(QMetaObject::invokeMethod(output.sink(), "onExternalVolumeChanged", Qt::QueuedConnection,
                                      Q_ARG(float, 0.5f)));
    // The queued call is delivered once the event loop runs, hence the retrying compare. Gain 0.5
    // comes back as volume 1 - 10^(-2 * 0.5) = 0.9, the reverse of the conversion above.
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(std::abs(changed.at(2).at(0).toDouble() - 0.9) < 1e-5);
    QVERIFY(std::abs(output.volume() - 0.9) < 1e-5);
}

void TestAurenAudioOutput::muted_forwardedFromSink()
{
    AurenAudioOutput output(Backend::PipeWire);
    QSignalSpy changed(&output, &AurenAudioOutput::mutedChanged);
    QVERIFY(!output.isMuted());

    // The signal this raises is counted further down together with the one from the sink, so the
    // expected total there is two.
    output.setMuted(true);
    QVERIFY(output.isMuted());
    QVERIFY(output.muted());
    // As a backend posts a mute made in the desktop's mixer.
    QVERIFY(QMetaObject::invokeMethod(output.sink(), [&output] { output.sink()->setMuted(false); }, Qt::QueuedConnection));
    // The lambda runs from the event loop. The arguments checked next show the order: true from
    // the output's own setter, then false from the sink.
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    QCOMPARE(output.property("muted").toBool(), false);
}

// The first two rows reach the null sink by choice, through the constructor or the environment.
// The third asks for PipeWire while the test body makes its probe fail, which leaves the null sink
// as the last resort.
void TestAurenAudioOutput::nullSink_isAFaultOnlyAsTheFallback_data()
{
    QTest::addColumn<Backend>("requested");
    QTest::addColumn<QString>("sinkEnv");
    QTest::addColumn<bool>("fallback");

    QTest::newRow("null requested") << Backend::Null << QString() << false;
    QTest::newRow("null named by AUREN_AUDIO_SINK") << Backend::Auto << QStringLiteral("aurennullaudiosink") << false;
    QTest::newRow("fallback of a failed search") << Backend::PipeWire << QString() << true;
}

// As the fallback the null output warns, raises its error after
// construction and on every open, and never opens a device. Asked for, it
// says nothing and its device opens and closes like any other.
void TestAurenAudioOutput::nullSink_isAFaultOnlyAsTheFallback()
{
    QFETCH(Backend, requested);
    QFETCH(QString, sinkEnv);
    QFETCH(bool, fallback);
    if (!sinkEnv.isEmpty())
        qputenv("AUREN_AUDIO_SINK", sinkEnv.toLocal8Bit());
    if (fallback)
        qputenv("AUREN_TEST_SINK_PROBE_FAIL", "aurenpipewireaudiosink");
    // Runs on each way out, including a failed check, so the next row starts with neither variable
    // set.
    const auto restore = qScopeGuard([] {
        qunsetenv("AUREN_AUDIO_SINK");
        qunsetenv("AUREN_TEST_SINK_PROBE_FAIL");
    });

    if (fallback) {
        // An ignored message is also an expected one: the test fails if it does not arrive. These
        // are registered before construction, since that is when the warnings are issued.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed runtime probe")));
        QTest::ignoreMessage(QtWarningMsg, "No audio sink plugin found or loaded, falling back to null audio sink");
        QTest::ignoreMessage(QtWarningMsg, "Null audio sink created; audio output will be silent");
    }
    // Matches any warning that has text. Messages registered above are matched first and do not
    // count, so this catches extra warnings of the fallback and all warnings of a null sink that
    // was asked for.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    AurenAudioOutput output(requested);
    QCOMPARE(output.backend(), Backend::Null);
    AudioSink *sink = output.sink();
    QVERIFY(qobject_cast<NullAudioSink *>(sink));
    // The spy needs a sink to connect to and so misses whatever is emitted inside the constructor.
    // The fallback's error can be seen here because it arrives later, through the event loop.
    QSignalSpy errors(sink, &AudioSink::errorOccurred); // connected after construction
    const int afterConstruction = fallback ? 1 : 0;
    if (fallback) {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Could not find any audio sink plugins."));
    } else {
        // Behind the error a fallback would have posted.
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 0);
    }

    // As a fallback the count goes from 1 to 2 here and to 3 at the second open; otherwise it
    // stays 0.
    sink->open(44100, 2);
    QCOMPARE(errors.count(), afterConstruction + (fallback ? 1 : 0));
    // The format is kept even when the fallback refuses to open a device.
    QVERIFY(sink->hasFormat(44100, 2));
    QCOMPARE(sink->isDeviceOpen(), !fallback);
    sink->open(48000, 1);
    QCOMPARE(errors.count(), afterConstruction + (fallback ? 2 : 0));
    QCOMPARE(sink->deviceQueuedSamples(), 0);
    sink->close();
    QVERIFY(!sink->isDeviceOpen());
    // The probe succeeds for the fallback as well, although its opens report errors.
    QVERIFY(sink->probe());
}

QTEST_GUILESS_MAIN(TestAurenAudioOutput)
#include "tst_aurenaudiooutput.moc"
