/*
 * Listens on a unix socket in a temporary directory and treats each client as the mode demands, on
 * a thread of its own. The constructor binds and then starts serve(); if setup fails, no thread
 * runs and isListening() stays false.
 */
#include "FakePulseServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

FakePulseServer::FakePulseServer(Mode mode)
    : FakePulseServer(mode, -1, QString())
{
}

FakePulseServer::FakePulseServer(int hangUps, const QString &realSocket)
    : FakePulseServer(Mode::HangUp, hangUps, realSocket)
{
}

FakePulseServer::FakePulseServer(Mode mode, int hangUpsBeforeLink, const QString &realSocket)
    : m_mode(mode)
    , m_hangUpsBeforeLink(hangUpsBeforeLink)
    , m_realSocket(realSocket)
    , m_path(m_dir.path() + QStringLiteral("/native"))
{
    const QByteArray path = m_path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused too, which leaves room for the terminating
    // zero.
    if (!m_dir.isValid() || size_t(path.size()) >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 || ::listen(fd, 16) < 0) {
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_thread = std::thread([this] { serve(); });
}

FakePulseServer::~FakePulseServer()
{
    // The thread must have ended before the socket closes, since serve() still polls it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

QByteArray FakePulseServer::serverString() const
{
    return "unix:" + m_path.toLocal8Bit();
}

void FakePulseServer::serve()
{
    while (!m_stop) {
        pollfd listening{m_listenFd, POLLIN, 0};
        // The 50 ms limit lets the loop notice m_stop when no client comes.
        if (::poll(&listening, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        if (m_mode == Mode::Silent) {
            m_held.push_back(client);
            continue;
        }
        ::close(client);
        // With 2 hang-ups, the second client is closed first and then the path is swapped. The
        // count is at least 1 here, so -1 never matches.
        if (m_connections == m_hangUpsBeforeLink) {
            // Replace the socket by a link to the real one: the next
            // connection goes straight to the server.
            ::unlink(m_path.toLocal8Bit().constData());
            if (::symlink(m_realSocket.toLocal8Bit().constData(), m_path.toLocal8Bit().constData()) == 0)
                break;
        }
    }
    for (int fd : m_held)
        ::close(fd);
}
