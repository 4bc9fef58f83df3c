/*
 * Inspects a PipeWire graph by parsing pw-dump's JSON, and runs a separate server through start
 * and stop scripts. The graph queries go through Graph::run and turn a failed tool into an empty
 * result, so callers can't tell failure from absence. PrivateServer writes its configuration
 * first, then runs the start script and takes the runtime directory from its output.
 */
#include "pipewireaudiosink_graph.h"

#include "PrivateServerRoot.h"
#include "ServerScript.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

std::optional<QByteArray> Graph::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started, so a missing tool ends up here too.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QJsonObject Graph::streamNode(const QString &nodeName)
{
    const std::optional<QByteArray> dump = run(QStringLiteral("pw-dump"), {});
    if (!dump)
        return {};
    // Output that is not valid JSON gives an empty array, and so the same empty result as no
    // match.
    const QJsonArray objects = QJsonDocument::fromJson(*dump).array();
    for (const QJsonValue &value : objects) {
        const QJsonObject object = value.toObject();
        if (object.value(u"type").toString() != u"PipeWire:Interface:Node")
            continue;
        const QJsonObject props = nodeProperties(object);
        // The class is checked as well as the name, so a node of another kind with the same name
        // is passed over.
        if (props.value(u"node.name").toString() == nodeName
            && props.value(u"media.class").toString() == u"Stream/Output/Audio")
            return object;
    }
    return {};
}

QList<qint64> Graph::clientSerials(const QString &applicationName)
{
    QList<qint64> serials;
    const std::optional<QByteArray> dump = run(QStringLiteral("pw-dump"), {});
    if (!dump)
        return serials;
    for (const QJsonValue &value : QJsonDocument::fromJson(*dump).array()) {
        const QJsonObject object = value.toObject();
        // Clients keep their properties under info.props just as nodes do, so the node helper
        // serves here too.
        const QJsonObject props = nodeProperties(object);
        if (object.value(u"type").toString() == u"PipeWire:Interface:Client"
            && props.value(u"application.name").toString() == applicationName)
            serials.append(props.value(u"object.serial").toVariant().toLongLong());
    }
    return serials;
}

QJsonObject Graph::nodeProperties(const QJsonObject &node)
{
    return node.value(u"info").toObject().value(u"props").toObject();
}

QJsonObject Graph::streamProps(const QJsonObject &node)
{
    // Props is an array whose entries need not all hold volumes; the first one with channelVolumes
    // is taken.
    const QJsonArray entries = node.value(u"info").toObject().value(u"params").toObject().value(u"Props").toArray();
    for (const QJsonValue &entry : entries) {
        const QJsonObject props = entry.toObject();
        if (props.contains(u"channelVolumes"))
            return props;
    }
    return {};
}

PrivateServer::PrivateServer()
    // Unix socket paths are short; a pid-named directory keeps it so.
    : m_dir(privateServerRoot() + QStringLiteral("/auren-pwtest-%1").arg(::getpid()))
{
}

PrivateServer::~PrivateServer()
{
    // Must come before the removal: the stop script works from the pid list in this directory.
    stop();
    QDir(m_dir).removeRecursively();
}

bool PrivateServer::start()
{
    // The session manager would restore the last volume of our role on every
    // new stream; the tests want to see only what the sink does.
    const QString config = m_dir + QStringLiteral("/config/wireplumber/main.lua.d");
    QFile noRestore(config + QStringLiteral("/45-auren-test-no-restore.lua"));
    // The directory has to exist before the file can be opened, and the || chain keeps that order.
    if (!QDir().mkpath(config) || !noRestore.open(QIODevice::WriteOnly)
        || noRestore.write("stream_defaults.properties[\"restore-props\"] = false\n") < 0) {
        m_error = QStringLiteral("cannot write the session manager's configuration in ") + config;
        return false;
    }
    // Flushes the buffered line to disk before the script launches the session manager that reads
    // it.
    noRestore.close();

    const ServerScriptRun run = runServerScript(QStringLiteral(AUREN_PW_START_SCRIPT), m_dir);
    if (!run.ok) {
        m_error = QString::fromUtf8(run.err);
        stop();
        return false;
    }
    // Multiline mode lets ^ and $ match at each line, so the export is found anywhere in the
    // output. For example, "export PIPEWIRE_RUNTIME_DIR=/tmp/a" captures "/tmp/a"; a path
    // containing a space would not match.
    static const QRegularExpression runtimeLine(QStringLiteral("^export PIPEWIRE_RUNTIME_DIR=(\\S+)$"),
                                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = runtimeLine.match(QString::fromUtf8(run.out));
    if (!match.hasMatch()) {
        m_error = QStringLiteral("no PIPEWIRE_RUNTIME_DIR in the start script's output");
        // The script succeeded, so servers may be running although their directory is unknown.
        stop();
        return false;
    }
    m_runtimeDir = match.captured(1);
    return true;
}

void PrivateServer::stop()
{
    // Also after a failed start: whatever its pid list still names would
    // otherwise outlive the directory removed with this object.
    runServerScript(QStringLiteral(AUREN_PW_STOP_SCRIPT), m_dir);
    // m_error is left alone, so the reason for a failed start() can still be read after this call.
    m_runtimeDir.clear();
}
