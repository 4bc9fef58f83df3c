#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The PipeWire graph as the command-line tools see it, for checking what the
// sink did on the server side and for changing its stream from outside.
namespace Graph {

// Runs a tool with the current environment; its stdout, or nothing when it
// fails or takes longer than 5 s.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments);

// The pw-dump object of the playback stream whose node.name is nodeName, or
// an empty object.
QJsonObject streamNode(const QString &nodeName);
QJsonObject nodeProperties(const QJsonObject &node);
// The Props entry that carries the stream's channelVolumes and mute.
QJsonObject streamProps(const QJsonObject &node);
// The object serials (never reused, unlike ids) of the clients connected
// under applicationName.
QList<qint64> clientSerials(const QString &applicationName);

} // namespace Graph

// A PipeWire instance of the test's own (scripts/services/pipewire-start.sh
// in a temp dir), for tests that must kill the server or change volumes
// without disturbing the shared one. Its session manager restores no stream
// volumes. Stopped by its stop script, which signals only its own PIDs.
class PrivateServer
{
public:
    PrivateServer();
    ~PrivateServer();

    bool start();
    void stop();
    // Its PIPEWIRE_RUNTIME_DIR; empty before start().
    QString runtimeDir() const { return m_runtimeDir; }
    QString errorString() const { return m_error; }

private:
    QString m_dir;
    QString m_runtimeDir;
    QString m_error;
};
