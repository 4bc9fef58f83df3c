#pragma once

#include "PrivateServerRoot.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A private OpenSSH server offering only sftp on 127.0.0.1, started with
// scripts/services/sftp-start.sh in a temp dir (its own host key, one
// authorized client key) and stopped, by the PIDs it recorded, with this
// object. The client side is a home directory of the test's own: start()
// points HOME at it and drops SSH_AUTH_SOCK, so the library logs in with
// ~/.ssh/id_ed25519 and checks the server against ~/.ssh/known_hosts as it
// would for any user, and the developer's own keys and agent stay out.
class SftpServer
{
public:
    SftpServer() = default;
    ~SftpServer();
    SftpServer(const SftpServer &) = delete;
    SftpServer &operator=(const SftpServer &) = delete;

    // False (with the script's errors logged) when the server did not come up.
    bool start();

    // The sftp URL of a file anywhere on this machine (the server runs here).
    QUrl url(const QString &absolutePath) const;
    // A directory of the server's, for files the test makes.
    QString filesDir() const;
    // The 1 MiB of random bytes the script puts there, and its path.
    QString samplePath() const;
    QByteArray sample() const;
    // Writes `size` random bytes to filesDir()/name and returns them (empty
    // on failure).
    QByteArray makeRandomFile(const QString &name, qsizetype size) const;

    // The client's trust and identity: the server's real host key, none, or
    // a key that is not the server's; with or without the authorized key.
    enum class HostKey { Real, Missing, Other };
    bool setKnownHostKey(HostKey key);
    bool setClientKeyPresent(bool present);

    // Freezes (SIGSTOP) and thaws (SIGCONT) the processes serving the
    // connections made so far; the listener goes on accepting new ones
    // unless it is frozen too (connections then wait in its backlog).
    enum class Freeze { Connections, Everything };
    bool stopConnections(Freeze scope = Freeze::Connections);
    void continueConnections();

private:
    QTemporaryDir dir{privateServerRoot() + QStringLiteral("/auren-sftp-XXXXXX")};
    QString home;
    QString listenerPid;
    int port = 0;
    QList<int> stopped;
};
