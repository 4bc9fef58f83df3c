/*
 * Controls a private streaming server by running scripts that all receive the same temporary
 * directory, which is how separate calls reach the same server. start() comes first and learns the
 * mount address from its script's output; the destructor runs the stop script.
 */
#include "IcecastServer.h"

#include "ServerScript.h"

#include <QtDebug>

IcecastServer::~IcecastServer()
{
    // Also after a failed start: whatever its pid list names would outlive
    // the directory removed with this object.
    run(QStringLiteral("stop.sh"), {});
}

bool IcecastServer::start()
{
    QByteArray out;
    if (!dir.isValid() || !run(QStringLiteral("icecast-start.sh"), {}, &out))
        return false;
    // The address is all that follows the first '=', so a query such as "?a=b" stays whole.
    // Without a matching line a fresh object's mountUrl stays invalid and start() returns false.
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("export AUREN_TEST_ICECAST_URL="))
            mountUrl = QUrl(QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    }
    return mountUrl.isValid();
}

bool IcecastServer::setTitle(const QString &title)
{
    return run(QStringLiteral("icecast-set-title"), {title});
}

bool IcecastServer::stopSource()
{
    return run(QStringLiteral("icecast-source.sh"), {QStringLiteral("stop")});
}

bool IcecastServer::startSource()
{
    return run(QStringLiteral("icecast-source.sh"), {QStringLiteral("start")});
}

bool IcecastServer::run(const QString &script, const QStringList &arguments, QByteArray *out)
{
    const ServerScriptRun result
        = runServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/") + script, dir.path(), arguments);
    if (out)
        *out = result.out;
    if (!result.ok)
        qWarning("%s failed: %s", qPrintable(script), result.err.constData());
    return result.ok;
}
