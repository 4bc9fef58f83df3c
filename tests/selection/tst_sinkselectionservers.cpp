/*
 * Checks which audio sink createAudioSink() picks for a given mix of reachable servers,
 * environment override and requested backend. The test starts its own binary again for each case;
 * main() sees the marker variable and hands over to runChild(), which makes the selection and
 * prints the result for the parent to compare. The environment built by childEnvironment() carries
 * the whole setup, so the parent's own stays untouched. One further case keeps the child's stream
 * open and looks it up in the PipeWire graph.
 */
#include "AudioSink.h"
#include "AudioSinkSelection.h"
#include "AurenAudioOutput.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace AurenMediaBackend;
using Backend = AurenAudioOutput::Backend;

// The selection reads the environment (which servers a probe can reach,
// AUREN_AUDIO_SINK), so each case runs in a child process: this binary again,
// with AUREN_SELECTION_CHILD naming the requested backend and an environment
// that points PipeWire and PulseAudio at the live test servers or at nothing.
namespace {

constexpr char kChildVariable[] = "AUREN_SELECTION_CHILD";
constexpr char kChildOpenVariable[] = "AUREN_SELECTION_CHILD_OPEN";
// Limits both sides: how long the parent waits for a child, and how long a child holds its stream
// open.
constexpr int kChildTimeoutMs = 20000;

QString backendName(Backend backend)
{
    // Inverse of the keyToValue() call in runChild(), so a backend survives the trip through the
    // environment as its name.
    return QString::fromLatin1(QMetaEnum::fromType<Backend>().valueToKey(int(backend)));
}

// Child: selects a sink and prints "chosen=<Backend> class=<sink class>".
// With AUREN_SELECTION_CHILD_OPEN set to a stream name it then opens the
// sink under that name, prints "opened", and keeps the stream until its
// standard input closes (at most kChildTimeoutMs).
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool known = false;
    const auto requested = Backend(QMetaEnum::fromType<Backend>().keyToValue(qgetenv(kChildVariable), &known));
    // Exit code 2 stands for an unknown backend name and 3 for a sink that did not open. The
    // parent's check for 0 thus separates a broken setup from a wrong choice.
    if (!known)
        return 2;
    Backend chosen = Backend::Auto;
    std::unique_ptr<AudioSink> sink = createAudioSink(requested, &chosen);
    std::printf("chosen=%s class=%s\n", qPrintable(backendName(chosen)), sink->metaObject()->className());
    // Standard output is a pipe here and would be buffered in full. The parent reads while the
    // child is still running, so the text has to be pushed out now.
    std::fflush(stdout);

    const QString streamName = qEnvironmentVariable(kChildOpenVariable);
    if (streamName.isEmpty())
        return 0;
    sink->setStreamName(streamName);
    sink->open(44100, 2);
    if (!sink->isDeviceOpen())
        return 3;
    std::printf("opened\n");
    std::fflush(stdout);
    // Descriptor 0 also becomes readable at end of file, so the parent ends the event loop simply
    // by closing its write channel. The timer below covers the case that this never happens.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QTimer::singleShot(kChildTimeoutMs, &app, &QCoreApplication::quit);
    app.exec();
    sink->close();
    return 0;
}

QString sinkClassOf(Backend backend)
{
    switch (backend) {
    case Backend::PipeWire: return QStringLiteral("AurenMediaBackend::PipeWireAudioSink");
    case Backend::PulseAudio: return QStringLiteral("AurenMediaBackend::PulseAudioSink");
    case Backend::SDL: return QStringLiteral("AurenMediaBackend::SdlAudioSink");
    case Backend::Null: return QStringLiteral("NullAudioSink");
    // Auto can be requested but is not an outcome, so no sink class belongs to it.
    case Backend::Auto: break;
    }
    return {};
}

// Tells whether the variables are set, not whether a server answers.
bool pipeWireAvailable()
{
    return !qEnvironmentVariableIsEmpty("PIPEWIRE_REMOTE") && !qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR");
}

bool pulseAudioAvailable()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

} // namespace

// A row names the state of the two servers, the override and the request. The parent process turns
// these into a child's environment and judges the child by its output.
class TestSinkSelectionServers : public QObject
{
    Q_OBJECT

private:
    // The live servers' variables stay as they are; a server that is to be
    // "down" is replaced by a path where nothing listens.
    QProcessEnvironment childEnvironment(bool pipeWireUp, bool pulseAudioUp, const QString &override,
                                         Backend requested) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("AUREN_AUDIO_SINK_PLUGIN_DIR"));
        // Whatever the caller's shell has set would skew the selection, so both variables are
        // cleared before a row's own override goes in.
        env.remove(QStringLiteral("AUREN_AUDIO_SINK"));
        if (!override.isEmpty())
            env.insert(QStringLiteral("AUREN_AUDIO_SINK"), override);
        if (!pipeWireUp) {
            env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_dead.path());
            env.insert(QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("auren-no-pipewire-here"));
            // PipeWire clients also look for their socket in XDG_RUNTIME_DIR, so it has to point
            // to the dead directory too. PulseAudio stays reachable, because rows that need it
            // require PULSE_SERVER to be set.
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dead.path());
        }
        if (!pulseAudioUp) {
            env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dead.filePath(QStringLiteral("no-pulse-here")));
            // This configuration turns autospawn off. Otherwise the client library might start a
            // server of its own and the "down" server would be up.
            env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), m_deadPulseConfig);
        }
        // SDL's probe opens nothing; the dummy driver keeps its start-up off real devices.
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        env.insert(QString::fromLatin1(kChildVariable), backendName(requested));
        return env;
    }

    // Contains no sockets, just the client configuration written by initTestCase(). It must exist
    // as long as children are started.
    QTemporaryDir m_dead;
    QString m_deadPulseConfig;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dead.isValid());
        m_deadPulseConfig = m_dead.filePath(QStringLiteral("client.conf"));
        QFile config(m_deadPulseConfig);
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The file is flushed and closed when `config` goes out of scope, before the first child
        // reads it.
        config.write("autospawn = no\n");
    }

    void createAudioSink_picksByServersAndOverrides_data()
    {
        QTest::addColumn<bool>("pipeWireUp");
        QTest::addColumn<bool>("pulseAudioUp");
        QTest::addColumn<QString>("override");
        QTest::addColumn<Backend>("requested");
        QTest::addColumn<Backend>("expected");

        // Without an override or a request the order is PipeWire, PulseAudio, SDL, and the first
        // usable one wins.
        const QString none;
        QTest::newRow("both servers up: PipeWire") << true << true << none << Backend::Auto << Backend::PipeWire;
        QTest::newRow("only PulseAudio up") << false << true << none << Backend::Auto << Backend::PulseAudio;
        QTest::newRow("only PipeWire up") << true << false << none << Backend::Auto << Backend::PipeWire;
        QTest::newRow("no server: SDL") << false << false << none << Backend::Auto << Backend::SDL;
        QTest::newRow("override SDL") << true << true << QStringLiteral("aurensdlaudiosink") << Backend::Auto
                                      << Backend::SDL;
        QTest::newRow("override PulseAudio") << true << true << QStringLiteral("aurenpulseaudiosink")
                                             << Backend::Auto << Backend::PulseAudio;
        QTest::newRow("override null") << true << true << QStringLiteral("aurennullaudiosink") << Backend::Auto
                                       << Backend::Null;
        // An override is a preference: if its sink is missing or its server is down, the selection
        // falls back to the priority order. A requested backend is treated likewise, but comes
        // before the override.
        QTest::newRow("override missing plug-in: priority order")
            << false << true << QStringLiteral("auren-no-such-sink") << Backend::Auto << Backend::PulseAudio;
        QTest::newRow("override with its server down: priority order")
            << false << false << QStringLiteral("aurenpulseaudiosink") << Backend::Auto << Backend::SDL;
        QTest::newRow("requested PipeWire, server down") << false << true << none << Backend::PipeWire
                                                         << Backend::PulseAudio;
        QTest::newRow("requested SDL beats override") << true << true << QStringLiteral("aurenpulseaudiosink")
                                                      << Backend::SDL << Backend::SDL;
        QTest::newRow("requested PulseAudio, nothing up") << false << false << none << Backend::PulseAudio
                                                          << Backend::SDL;
    }
    void createAudioSink_picksByServersAndOverrides()
    {
        QFETCH(bool, pipeWireUp);
        QFETCH(bool, pulseAudioUp);
        QFETCH(QString, override);
        QFETCH(Backend, requested);
        QFETCH(Backend, expected);
        // Only rows that need a live server are skipped; those with both servers down run on any
        // machine.
        if (pipeWireUp && !pipeWireAvailable())
            QSKIP("PIPEWIRE_REMOTE and PIPEWIRE_RUNTIME_DIR name no test PipeWire server");
        if (pulseAudioUp && !pulseAudioAvailable())
            QSKIP("PULSE_SERVER names no test PulseAudio server");

        QProcess child;
        child.setProcessEnvironment(childEnvironment(pipeWireUp, pulseAudioUp, override, requested));
        // Keeps the child's warnings out of standard output, which is compared as a whole below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(kChildTimeoutMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString line = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        // For the row without servers the line reads "chosen=SDL
        // class=AurenMediaBackend::SdlAudioSink". The class shows that the reported backend and
        // the created object agree.
        QCOMPARE(line, QStringLiteral("chosen=%1 class=%2").arg(backendName(expected), sinkClassOf(expected)));
    }

    void pipeWire_testSinkName_targetsTheTestSink()
    {
        const QString testSink = qEnvironmentVariable("AUREN_PW_TEST_SINK_NAME");
        if (!pipeWireAvailable() || testSink.isEmpty())
            QSKIP("PIPEWIRE_REMOTE and AUREN_PW_TEST_SINK_NAME name no test PipeWire server");

        // The process id keeps the name distinct from streams of other test runs on the same
        // server.
        const QString streamName = QStringLiteral("auren-selection-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = childEnvironment(true, true, QString(), Backend::Auto);
        env.insert(QString::fromLatin1(kChildOpenVariable), streamName);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Closing the write channel asks the child to close its sink and leave; it is killed only
        // if it has not done so within 5 s. This also runs when a check below fails.
        const auto stopChild = qScopeGuard([&child] {
            child.closeWriteChannel();
            if (!child.waitForFinished(5000))
                child.kill();
        });
        QString output;
        // Reading empties the child's buffer, and the macro evaluates this expression repeatedly.
        // The pieces are therefore collected in `output`, whose first line is still needed
        // afterwards.
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(child.readAllStandardOutput())).contains(u"opened"),
                                 kChildTimeoutMs);
        QVERIFY2(output.startsWith(QStringLiteral("chosen=PipeWire ")), qPrintable(output));

        // Our stream node carries the target and is linked to the test sink.
        const auto linkedToTestSink = [&] {
            QProcess dump;
            dump.start(QStringLiteral("pw-dump"), {});
            if (!dump.waitForFinished(5000))
                return false;
            // Output that does not parse gives an empty array, hence no link, and the caller
            // simply polls again.
            const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
            qint64 streamId = -1;
            qint64 sinkId = -1;
            for (const QJsonValue &object : objects) {
                const QJsonObject props = object[u"info"][u"props"].toObject();
                // `testSink` is not empty at this point, so an object that lacks the property, and
                // yields an empty string, cannot match.
                if (props[u"media.name"].toString() == streamName
                    && props[u"target.object"].toString() == testSink)
                    streamId = object[u"id"].toInteger();
                if (props[u"node.name"].toString() == testSink)
                    sinkId = object[u"id"].toInteger();
            }
            // A second pass is needed because a link may be listed before the nodes it joins. A
            // missing id reads as 0, so a `sinkId` left at -1 matches no link.
            for (const QJsonValue &object : objects) {
                const QJsonObject info = object[u"info"].toObject();
                if (object[u"type"].toString() == u"PipeWire:Interface:Link" && streamId >= 0
                    && info[u"output-node-id"].toInteger() == streamId
                    && info[u"input-node-id"].toInteger() == sinkId)
                    return true;
            }
            return false;
        };
        // Polled because the link may appear some time after the stream has opened. The limit
        // stays below the 20 s for which the child keeps the stream.
        QTRY_VERIFY_WITH_TIMEOUT(linkedToTestSink(), 10000);
    }
};

int main(int argc, char **argv)
{
    // Must come before the tests are run: a child that got past this point would start children of
    // its own.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSinkSelectionServers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sinkselectionservers.moc"
