#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

// A unix socket standing in for a PulseAudio server that misbehaves:
// Silent accepts connections and never answers, HangUp accepts and closes
// them at once. Point PULSE_SERVER at serverString().
//
// With a real server's socket given, the fake plays a server that is still
// starting: it hangs up the first `hangUps` connections, then makes its path
// a link to the real socket, so that the next connection reaches the server.
class FakePulseServer
{
public:
    enum class Mode { Silent, HangUp };

    explicit FakePulseServer(Mode mode);
    FakePulseServer(int hangUps, const QString &realSocket);
    ~FakePulseServer();
    FakePulseServer(const FakePulseServer &) = delete;
    FakePulseServer &operator=(const FakePulseServer &) = delete;

    bool isListening() const { return m_listenFd >= 0; }
    QByteArray serverString() const;
    int connectionsSeen() const { return m_connections.load(); }

private:
    FakePulseServer(Mode mode, int hangUpsBeforeLink, const QString &realSocket);
    void serve();

    Mode m_mode;
    int m_hangUpsBeforeLink; // -1: never link
    QString m_realSocket;
    QTemporaryDir m_dir{QStringLiteral("/tmp/auren-fakepa-XXXXXX")};
    QString m_path;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<int> m_held; // server thread only
    std::thread m_thread;
};
