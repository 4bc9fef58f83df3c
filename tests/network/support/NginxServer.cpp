/*
 * Start and stop of the server are left to shell scripts; start() reads the settings that the
 * start script prints and keeps them by name. value() and url() look them up there, so they give
 * results only after a successful start().
 */
#include "NginxServer.h"

#include "PrivateServerRoot.h"
#include "ServerScript.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>

NginxServer::NginxServer(const QString &name)
    : dir(privateServerRoot() + QStringLiteral("/%1-%2").arg(name).arg(QCoreApplication::applicationPid()))
{
}

NginxServer::~NginxServer()
{
    // The directory is kept when the stop script fails.
    if (started && runServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/stop.sh"), dir).ok)
        QDir(dir).removeRecursively();
}

QString NginxServer::start()
{
    QDir().mkpath(dir);
    // Set before the script runs, so that the destructor also stops a start that failed halfway.
    started = true;
    const ServerScriptRun run =
        startServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/nginx-start.sh"), dir);
    if (!run.ok)
        return QString::fromUtf8(run.err);
    for (const QByteArray &line : run.out.split('\n')) {
        if (!line.startsWith("export "))
            continue;
        // In "export AUREN_TEST_HTTP_URL=..." the name starts at 7 and the first '=' is at 26, so
        // 19 characters are taken; later '=' signs stay in the value.
        const qsizetype equals = line.indexOf('=');
        exported.insert(QString::fromUtf8(line.mid(7, equals - 7)), QString::fromUtf8(line.mid(equals + 1)));
    }
    QFile ca(value("AUREN_TEST_CA"));
    if (!ca.open(QIODevice::ReadOnly))
        return QStringLiteral("no test CA at ") + ca.fileName();
    trustByDefault(QSslCertificate(ca.readAll()));
    return {};
}

QString NginxServer::value(const char *variable) const
{
    return exported.value(QString::fromLatin1(variable));
}

QUrl NginxServer::url(const char *variable, const QString &path) const
{
    return QUrl(value(variable) + path);
}
