/*
 * Serves one file's bytes over loopback HTTP to one client at a time. The constructor prepares the
 * whole response, head and body, then opens the listener and starts the thread last, so the thread
 * reads members that no longer change. Each accepted connection gets that same response and is
 * closed. If reading the file or setting up the socket fails, no thread starts and the port stays
 * 0, which url() reports as an empty string.
 */
#include "aurenplayterminal_HttpFileServer.h"

#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
constexpr qsizetype kMetaInterval = 8192;

// A client that stops reading or writing must not hold the thread for long.
constexpr timeval kIoTimeout{2, 0};

// send() may take only part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL
// turns a client that hung up into an error instead of a SIGPIPE, which by default would end the
// test process. An error or timeout drops the rest.
void sendAll(int socket, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Reads the request head; what it asks for does not matter.
void readRequestHead(int socket)
{
    QByteArray head;
    char buffer[1024];
    // The blank line may be split between two reads, so the search covers everything received so
    // far. The size limit ends the loop for a head that never finishes.
    while (!head.contains("\r\n\r\n") && head.size() < 16384) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, n);
    }
}
} // namespace

HttpFileServer::HttpFileServer(const QString &path, const QByteArray &streamTitle)
    : m_name(QFileInfo(path).fileName())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_body = file.readAll();
    m_head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (streamTitle.isEmpty()) {
        m_head += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    } else {
        // The interval counts media bytes only, not the metadata between them. No Content-Length
        // is sent here, so the closing connection marks the end.
        m_head += "icy-metaint: " + QByteArray::number(kMetaInterval) + "\r\n";
        m_body = withMetadata(streamTitle);
    }
    m_head += "\r\n";
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname() writes
    // it back into the address.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HttpFileServer::~HttpFileServer()
{
    // The order matters: the flag and the shutdown end the serving loop, join() waits for it, and
    // only then is the descriptor closed, so its number cannot be reused while the thread still
    // uses it.
    m_stopping.store(true);
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR); // wakes the thread's accept()
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QString HttpFileServer::url() const
{
    if (m_port == 0)
        return {};
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(m_name);
}

// The title in the first block, empty blocks after the others.
QByteArray HttpFileServer::withMetadata(const QByteArray &streamTitle) const
{
    QByteArray block = "StreamTitle='" + streamTitle + "';";
    // Blocks are counted in units of 16 bytes. The title "Song" makes 19 bytes, 13 zeros pad them
    // to 32, and the length byte is 2. The outer remainder adds nothing when the size already
    // fits.
    block.append((16 - block.size() % 16) % 16, '\0');
    QByteArray body;
    for (qsizetype at = 0; at < m_body.size(); at += kMetaInterval) {
        body += m_body.mid(at, kMetaInterval);
        // A block follows only a full interval. A body of 20000 bytes has blocks after 8192 and
        // 16384 bytes, and none after the last 3616.
        if (at + kMetaInterval > m_body.size())
            break;
        if (at == 0)
            body += char(block.size() / 16) + block;
        else
            body += '\0';
    }
    return body;
}

void HttpFileServer::serve()
{
    while (!m_stopping.load()) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
        readRequestHead(client);
        sendAll(client, m_head + m_body);
        ::close(client);
    }
}
