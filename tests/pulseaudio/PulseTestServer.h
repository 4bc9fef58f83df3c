#pragma once

#include "AudioSink.h"
#include "PrivateServerRoot.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// What the PulseAudio tests need from the test server: the environment
// scripts/test exports, pactl queries, the plug-in under test, and private
// servers a test may kill.
namespace PulseTest {

// Set by scripts/services/pulseaudio-start.sh; the tests skip without it.
bool serverConfigured();
QString monitorSource();

// Runs pactl (bounded wait) in the current environment; stdout, or empty
// with *ok false on failure.
QByteArray pactl(const QStringList &args, bool *ok = nullptr);

// The one sink input of this process (application.process.id), from
// `pactl -f json list sink-inputs`; empty when there is none.
std::optional<QJsonObject> ownSinkInput();
// The client record of this process, from `pactl -f json list clients`.
std::optional<QJsonObject> ownClient();
// Raw per-channel volume values of a sink input record.
QList<int> volumeValues(const QJsonObject &sinkInput);

// The PulseAudio sink as the core gets it: from the plug-in file in the build
// tree, through its factory. Fails the calling test when it cannot.
std::unique_ptr<AudioSink> loadSink();

// Sets environment variables and restores the previous values on destruction.
class EnvOverride
{
public:
    EnvOverride() = default;
    ~EnvOverride();
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;
    void set(const char *name, const QByteArray &value);

private:
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

// A private PulseAudio server started with the project's start script in a
// temp dir, stopped (by the PIDs it recorded) with the stop script.
class PrivateServer
{
public:
    PrivateServer() = default;
    ~PrivateServer();
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    bool start();
    bool stop();
    // PULSE_SERVER, PULSE_CLIENTCONFIG and the rest, as the script printed them.
    QHash<QByteArray, QByteArray> environment() const { return m_environment; }

private:
    QTemporaryDir m_dir{privateServerRoot() + QStringLiteral("/auren-pa-XXXXXX")};
    QHash<QByteArray, QByteArray> m_environment;
};

// A null sink loaded on the shared server for the lifetime of this object;
// float32, in the library's default channel map unless one is given (in
// pactl's notation).
class ExtraNullSink
{
public:
    ExtraNullSink(const QString &name, int sampleRate, int channels, const QString &channelMap = {});
    ~ExtraNullSink();
    ExtraNullSink(const ExtraNullSink &) = delete;
    ExtraNullSink &operator=(const ExtraNullSink &) = delete;
    bool isLoaded() const { return !m_module.isEmpty(); }

private:
    QByteArray m_module;
};

} // namespace PulseTest
