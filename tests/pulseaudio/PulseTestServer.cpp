/*
 * Runs pactl and the service scripts as child processes and turns their output into values the
 * tests can check. The queries for this process's own records share one filter over pactl's JSON,
 * which picks the entry by process id, so other clients of the server do not disturb a test. A
 * tool failure is logged with its stderr and handed back as a value, which leaves the caller to
 * decide what it means. The classes undo in their destructors what they did: changed variables, a
 * started server, a loaded module.
 */
#include "PulseTestServer.h"

#include "ServerScript.h"

#include "framework/OrvikPluginFactory.h"
#include "framework/OrvikPluginMetaData.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>


namespace PulseTest {

namespace {

constexpr int kToolTimeoutMs = 20000;

std::optional<QJsonObject> ownEntry(const char *list)
{
    // A failed pactl, unparsable JSON and a list without this process all end as nullopt, so
    // callers can simply poll until an entry appears.
    bool ok = false;
    const QByteArray json = pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                   QString::fromLatin1(list)},
                                  &ok);
    if (!ok)
        return std::nullopt;
    // Compared as text: a QJsonValue that holds a string never equals a number.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QJsonArray entries = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        if (object.value(QLatin1String("properties")).toObject().value(QLatin1String("application.process.id"))
            == pid)
            return object;
    }
    return std::nullopt;
}

bool runScript(const QString &name, const QString &dir, QByteArray *out)
{
    const ServerScriptRun run = runServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/") + name, dir);
    // Filled before the result is checked, so the caller gets the output of a failed run too.
    if (out)
        *out = run.out;
    if (!run.ok)
        qWarning("%s failed: %s", qPrintable(name), run.err.constData());
    return run.ok;
}

} // namespace

bool serverConfigured()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") && !qEnvironmentVariableIsEmpty("AUREN_TEST_PULSE_MONITOR");
}

QString monitorSource()
{
    return qEnvironmentVariable("AUREN_TEST_PULSE_MONITOR");
}

QByteArray pactl(const QStringList &args, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    // The order matters: exit status and code mean something only once the process has finished. A
    // pactl that cannot be started also ends here, as waitForFinished() then returns false.
    const bool success = process.waitForFinished(kToolTimeoutMs) && process.exitStatus() == QProcess::NormalExit
                         && process.exitCode() == 0;
    if (ok)
        *ok = success;
    if (!success)
        qWarning("pactl %s failed: %s", qPrintable(args.join(u' ')), process.readAllStandardError().constData());
    return success ? process.readAllStandardOutput() : QByteArray();
}

std::optional<QJsonObject> ownSinkInput()
{
    return ownEntry("sink-inputs");
}

std::optional<QJsonObject> ownClient()
{
    return ownEntry("clients");
}

QList<int> volumeValues(const QJsonObject &sinkInput)
{
    QList<int> values;
    const QJsonObject volume = sinkInput.value(QLatin1String("volume")).toObject();
    // A QJsonObject iterates in the order of its keys, so the values come sorted by channel name,
    // not in the stream's channel order.
    for (const QJsonValue &channel : volume)
        values.append(channel.toObject().value(QLatin1String("value")).toInt());
    return values;
}

std::unique_ptr<AudioSink> loadSink()
{
    const auto plugins = OrvikPluginMetaData::findPlugins(QStringLiteral(AUREN_TEST_SINK_PLUGIN_DIR));
    for (const OrvikPluginMetaData &metaData : plugins) {
        // The directory may hold other plug-ins; the search ends at the first one with this id,
        // whether or not it can be instantiated.
        if (metaData.pluginId() != QLatin1String("aurenpulseaudiosink"))
            continue;
        auto result = OrvikPluginFactory::instantiate<AudioSink>(metaData);
        if (!result)
            qWarning("cannot instantiate the PulseAudio sink: %s", qPrintable(result.errorText));
        return std::move(result.plugin);
    }
    qWarning("aurenpulseaudiosink not found in %s", AUREN_TEST_SINK_PLUGIN_DIR);
    return nullptr;
}

EnvOverride::~EnvOverride()
{
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        // An empty optional marks a variable that was not set before; it is removed again, since
        // set-but-empty is a different state.
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

void EnvOverride::set(const char *name, const QByteArray &value)
{
    // Only the first call for a name saves: with X=a, set(X, b) and then set(X, c) still restore
    // a.
    if (!m_saved.contains(name))
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
}

PrivateServer::~PrivateServer()
{
    // The body of a destructor runs before the members go, so the script still finds its
    // directory.
    stop();
}

bool PrivateServer::start()
{
    QByteArray out;
    if (!m_dir.isValid() || !runScript(QStringLiteral("pulseaudio-start.sh"), m_dir.path(), &out))
        return false;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.startsWith("export "))
            continue;
        // Skips the seven characters of "export ". The split is at the first '=', so "export
        // A=b=c" stores "b=c" under "A"; a line without a name or without '=' is dropped.
        const QByteArray assignment = line.mid(7);
        const qsizetype eq = assignment.indexOf('=');
        if (eq > 0)
            m_environment.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
    // A script that succeeds without naming the server counts as a failed start, since no client
    // could be pointed at it.
    return m_environment.contains("PULSE_SERVER");
}

// Also after a failed start: whatever its pid list still names would
// otherwise outlive the directory removed with this object.
bool PrivateServer::stop()
{
    return runScript(QStringLiteral("pulseaudio-stop.sh"), m_dir.path(), nullptr);
}

ExtraNullSink::ExtraNullSink(const QString &name, int sampleRate, int channels, const QString &channelMap)
{
    QStringList arguments{QStringLiteral("load-module"),         QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=") + name,  QStringLiteral("format=float32le"),
                          QStringLiteral("rate=%1").arg(sampleRate), QStringLiteral("channels=%1").arg(channels),
                          QStringLiteral("norewinds=1")};
    if (!channelMap.isEmpty())
        arguments << QStringLiteral("channel_map=") + channelMap;
    bool ok = false;
    // pactl prints the index of the new module, which is what unload-module takes later. After a
    // failure m_module stays empty, and the destructor has nothing to unload.
    const QByteArray module = pactl(arguments, &ok).trimmed();
    if (ok)
        m_module = module;
}

ExtraNullSink::~ExtraNullSink()
{
    // Runs in the environment of this moment: PULSE_SERVER must name the same server as at
    // construction, or the index refers to another server's modules.
    if (!m_module.isEmpty())
        pactl({QStringLiteral("unload-module"), QString::fromLatin1(m_module)});
}

} // namespace PulseTest
