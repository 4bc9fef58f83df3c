#pragma once

#include "AudioSink.h"
#include "PipeWireBufferFrames.h"
#include "PipeWireConnection.h"

#include <pipewire/pipewire.h>

#include <spa/node/io.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace AurenMediaBackend {

// Output through one PipeWire playback stream at a time, on a connection of
// its own that the probe makes and every stream reuses (PipeWireConnection).
//
// Threads: the sink's (main) thread makes every public call; the thread loop
// "auren-pw" owns the stream object and delivers its events (state, control
// info, parameter changes, drained); PipeWire's data thread runs onProcess()
// inside the sink's render gate, names itself "auren-pw-cb" and takes
// realtime priority where the system permits it.
// Main-thread calls that touch a live stream hold the thread-loop lock.
// Server-side volume and mute changes and stream failures reach the sink
// only as queued invocations.
class PipeWireAudioSink : public AudioSink
{
    Q_OBJECT

public:
    explicit PipeWireAudioSink(QObject *parent = nullptr);
    ~PipeWireAudioSink() override;

    bool probe() override;
    void open(int sampleRate, int channels) override;
    void close() override;
    void pause() override;
    void resume() override;
    void setGain(float linearGain) override;
    std::int64_t deviceQueuedSamples() const override;
    bool isDeviceOpen() const override { return m_open.load(std::memory_order_acquire); }
    bool isPaused() const override { return m_paused; }
    std::optional<std::chrono::microseconds> audioBufferDuration() const override;
    std::int32_t audioBufferFrames() const override;
    void setMuted(bool muted) override;
    void setStreamName(const QString &name) override;
    void clearStream() override;

private:
    struct StreamDeleter {
        void operator()(pw_stream *stream) const { pw_stream_destroy(stream); }
    };

    bool createStream(int sampleRate, int channels);
    // With the loop lock held: the translated error, or nothing.
    QString connectStream(const spa_pod *format);
    void failOpen(const QString &message);
    // Shuts the render gate, frees the stream and stops the connection's
    // threads.
    void releaseDevice();
    // Frames a buffer without its own request should carry. Data thread.
    std::optional<PipeWireCycle> graphCycle() const; // data thread
    // Both with the loop lock held (or before the loop runs).
    void applyGainControl();
    void applyMuteControl();
    void renderBuffer();
    void reportStreamFailure(quint64 session, const QString &detail);

    static void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error);
    static void onControlInfo(void *data, std::uint32_t id, const pw_stream_control *control);
    static void onParamChanged(void *data, std::uint32_t id, const spa_pod *param);
    static void onIoChanged(void *data, std::uint32_t id, void *area, std::uint32_t size);
    static void onProcess(void *data);
    static void onDrained(void *data);

    static const pw_stream_events kStreamEvents;

    PipeWireConnection m_connection;                  // main
    std::unique_ptr<pw_stream, StreamDeleter> m_stream; // main, under the loop lock; read by the data thread
    spa_hook m_streamListener{};                      // with the stream
    bool m_paused = false;                            // main
    std::atomic<bool> m_open{false};                  // main
    // The graph position PipeWire shares with the stream: set by the loop
    // thread (io_changed), read by the data thread for the cycle size.
    std::atomic<spa_io_position *> m_position{nullptr};
    std::vector<float> m_channelVolumes;              // sized in open(); filled under the loop lock
    std::atomic<float> m_gain{1.0f};                  // main and loop thread (server reports)
    std::atomic<bool> m_deviceMuted{false};           // main and loop thread (server reports)
    // Loop thread, or any thread holding the loop lock; reset in open()
    // before the loop starts.
    float m_serverMasterVolume = 1.0f;
    bool m_controlsLive = false; // the stream has run once: its controls hold what is set
    quint64 m_session = 0;                            // main; tells a stale failure report apart
};

} // namespace AurenMediaBackend
