#include "SftpServer.h"

#include "ServerScript.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtDebug>

#include <csignal>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every process below `root`, children before their children.
QList<int> descendantsOf(int root)
{
    QList<int> found{root};
    for (qsizetype i = 0; i < found.size(); ++i) {
        const QByteArray children = readFile(QStringLiteral("/proc/%1/task/%1/children").arg(found.at(i)));
        for (const QByteArray &child : children.split(' ')) {
            if (!child.trimmed().isEmpty())
                found.append(child.trimmed().toInt());
        }
    }
    found.removeFirst();
    return found;
}

} // namespace

SftpServer::~SftpServer()
{
    continueConnections();
    // Also after a failed start: whatever its pid list names would outlive
    // the directory removed with this object.
    runServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/stop.sh"), dir.path());
}

bool SftpServer::start()
{
    if (!dir.isValid())
        return false;
    const ServerScriptRun run =
        startServerScript(QStringLiteral(AUREN_TEST_SOURCE_DIR "/scripts/services/sftp-start.sh"), dir.path());
    if (!run.ok) {
        qWarning("sftp-start.sh failed: %s", run.err.constData());
        return false;
    }
    for (const QByteArray &line : run.out.split('\n')) {
        if (line.startsWith("export AUREN_TEST_SFTP_PORT="))
            port = line.mid(line.indexOf('=') + 1).toInt();
    }
    listenerPid = QString::fromLatin1(readFile(dir.path() + QStringLiteral("/pids")).split(' ').value(0));
    home = dir.path() + QStringLiteral("/home");
    if (port <= 0 || listenerPid.isEmpty() || !QDir().mkpath(home + QStringLiteral("/.ssh")))
        return false;
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("SSH_AUTH_SOCK");
    return setKnownHostKey(HostKey::Real) && setClientKeyPresent(true);
}

QUrl SftpServer::url(const QString &absolutePath) const
{
    QUrl url;
    url.setScheme(QStringLiteral("sftp"));
    url.setUserName(QStringLiteral("root"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(absolutePath);
    return url;
}

QString SftpServer::filesDir() const
{
    return dir.path() + QStringLiteral("/files");
}

QString SftpServer::samplePath() const
{
    return filesDir() + QStringLiteral("/sample.bin");
}

QByteArray SftpServer::sample() const
{
    return readFile(samplePath());
}

QByteArray SftpServer::makeRandomFile(const QString &name, qsizetype size) const
{
    QByteArray bytes(size - size % 4, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return writeFile(filesDir() + QLatin1Char('/') + name, bytes) ? bytes : QByteArray();
}

bool SftpServer::setKnownHostKey(HostKey key)
{
    const QString knownHosts = home + QStringLiteral("/.ssh/known_hosts");
    switch (key) {
    case HostKey::Real:
        return writeFile(knownHosts, readFile(dir.path() + QStringLiteral("/known_hosts")));
    case HostKey::Missing:
        return writeFile(knownHosts, {});
    case HostKey::Other: {
        // The client's own public key: a well-formed key that is not the server's.
        const QList<QByteArray> clientKey = readFile(dir.path() + QStringLiteral("/id_ed25519.pub")).split(' ');
        return writeFile(knownHosts, "[127.0.0.1]:" + QByteArray::number(port) + ' ' + clientKey.value(0) + ' '
                                         + clientKey.value(1) + '\n');
    }
    }
    return false;
}

bool SftpServer::setClientKeyPresent(bool present)
{
    for (const QString &name : {QStringLiteral("id_ed25519"), QStringLiteral("id_ed25519.pub")}) {
        const QString target = home + QStringLiteral("/.ssh/") + name;
        QFile::remove(target);
        if (present && !QFile::copy(dir.path() + QLatin1Char('/') + name, target))
            return false;
    }
    return true;
}

bool SftpServer::stopConnections(Freeze scope)
{
    QList<int> serving = descendantsOf(listenerPid.toInt());
    if (scope == Freeze::Everything)
        serving.prepend(listenerPid.toInt());
    for (const int pid : std::as_const(serving)) {
        if (::kill(pid, SIGSTOP) == 0)
            stopped.append(pid);
    }
    return !stopped.isEmpty();
}

void SftpServer::continueConnections()
{
    for (const int pid : std::as_const(stopped))
        ::kill(pid, SIGCONT);
    stopped.clear();
}
