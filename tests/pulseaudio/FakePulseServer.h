#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

// A unix socket standing in for a PulseAudio server that misbehaves:
// Silent accepts connections and never answers, HangUp accepts and closes
// them at once. Point PULSE_SERVER at serverString().
class FakePulseServer
{
public:
    enum class Mode { Silent, HangUp };

    explicit FakePulseServer(Mode mode);
    ~FakePulseServer();
    FakePulseServer(const FakePulseServer &) = delete;
    FakePulseServer &operator=(const FakePulseServer &) = delete;

    bool isListening() const { return m_listenFd >= 0; }
    QByteArray serverString() const;
    int connectionsSeen() const { return m_connections.load(); }

private:
    void serve();

    Mode m_mode;
    QTemporaryDir m_dir{QStringLiteral("/tmp/auren-fakepa-XXXXXX")};
    QString m_path;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<int> m_held; // server thread only
    std::thread m_thread;
};
