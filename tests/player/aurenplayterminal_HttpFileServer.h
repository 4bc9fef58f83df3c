#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// Serves one file over plain HTTP on loopback, to every request, whole and
// without byte ranges, as a simple web server does: a source that cannot
// seek. Given a stream title, it sends that as ICY metadata, as a station
// does. It runs on a thread of its own, since the pty session's waits do not
// run an event loop.
class HttpFileServer
{
public:
    explicit HttpFileServer(const QString &path, const QByteArray &streamTitle = {});
    HttpFileServer(const HttpFileServer &) = delete;
    HttpFileServer &operator=(const HttpFileServer &) = delete;
    ~HttpFileServer();

    // Empty when the file could not be read or no port could be bound.
    QString url() const;

private:
    void serve();
    QByteArray withMetadata(const QByteArray &streamTitle) const;

    QByteArray m_head;
    QByteArray m_body;
    QString m_name;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
