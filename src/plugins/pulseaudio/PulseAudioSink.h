#pragma once

#include "AudioSink.h"
#include "PulseAudioHandles.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

namespace AurenMediaBackend {

// Output through one PulseAudio playback stream on a threaded main loop
// ("auren-pa"). The server pulls data through the write callback, which runs
// on the loop thread with the loop lock held and calls processAudioCallback.
// Gain and mute live on the server, on the stream's sink input; sink-input
// events bring changes made in a mixer back as external volume and mute
// changes, queued to the sink's thread.
//
// Every operation runs on the main thread and takes the loop lock before it
// touches the context or the stream. drained() is emitted on the loop thread
// with that lock held: connect to it queued (the default across threads),
// never directly with a slot that calls back into the sink.
//
// When the server goes away or drops the stream while it plays, the sink
// closes itself on the main thread and reports errorOccurred.
class PulseAudioSink : public AudioSink
{
    Q_OBJECT

public:
    explicit PulseAudioSink(QObject *parent = nullptr);
    ~PulseAudioSink() override;

    bool probe() override;
    void open(int sampleRate, int channels) override;
    void close() override;
    void pause() override;
    void resume() override;
    void setGain(float linearGain) override;
    std::int64_t deviceQueuedSamples() const override;
    bool isDeviceOpen() const override;
    bool isPaused() const override;
    std::optional<std::chrono::microseconds> audioBufferDuration() const override;
    std::int32_t audioBufferFrames() const override;
    void setMuted(bool muted) override;
    void setStreamName(const QString &name) override;
    void clearStream() override;

private:
    // Result of one connection or stream attempt: empty error on success.
    struct Attempt {
        QString error; // translated
        bool retryable = false;
    };

    // A probe connects quietly, without spawning a server, within 500 ms.
    enum class Connect { Probe, Open };
    Attempt connectContext(Connect how);
    Attempt createStream(int sampleRate, int channels);
    void tearDown();
    // Shuts the render gate, then tears down; keeps the handles unfreed when
    // a write callback is still inside.
    // playOut: keep the stream until it has played what it holds (see
    // retireStream), and the connection for the next open().
    void releaseDevice(bool playOut = false);
    // Loop thread, once a stream has played for a moment: the steady buffer.
    void moveToSteadyBuffer(pa_stream *stream);
    static void onSteadyCheck(pa_mainloop_api *api, pa_time_event *event, const struct timeval *time,
                              void *userdata);
    // A new stream waits corked until it holds audio (and until the stream
    // of the previous format has played out): whether a request of `samples`
    // can be answered with audio now. Render thread, loop lock held.
    bool startDataReady(std::uint64_t samples);
    std::uint64_t queuedSamples() const; // in the float queue; render thread
    // Uncorks a waiting stream once both hold, and only then lets the
    // previous format's stream go. Loop lock held.
    void beginPlaying();
    void holdStart(); // the stream is corked now; loop lock held
    void pollStart(); // loop lock held
    static void onStartCheck(pa_mainloop_api *api, pa_time_event *event, const struct timeval *time,
                             void *userdata);
    // Stream latency in microseconds; empty when unknown. Loop lock held.
    std::optional<std::uint64_t> latencyUsec() const;
    static std::optional<std::uint64_t> latencyUsec(pa_stream *stream);
    bool streamUsable() const;

    static void onContextState(pa_context *context, void *userdata);
    static void onStreamState(pa_stream *stream, void *userdata);
    static void onWrite(pa_stream *stream, size_t bytes, void *userdata);
    static void onUnderflow(pa_stream *stream, void *userdata);
    static void onDrained(pa_stream *stream, int success, void *userdata);
    static void onPlayedOutCheck(pa_mainloop_api *api, pa_time_event *event, const struct timeval *time,
                                 void *userdata);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index,
                               void *userdata);
    static void onSinkInputInfo(pa_context *context, const pa_sink_input_info *info, int eol, void *userdata);

    void write(pa_stream *stream, size_t bytes);
    void writeOut(pa_stream *stream, std::span<const float> samples); // logs a failure
    void startDrain(pa_stream *stream);
    void checkPlayedOut(); // loop lock held
    void checkRetired();   // loop lock held
    // Whether the stream's last written sample is due to have been heard at
    // loop-clock time `now`; `estimate` carries the time it is due. Loop lock.
    bool playedOut(pa_stream *stream, std::uint64_t now, std::uint64_t &estimate) const;
    // Runs `callback` on the loop thread at loop-clock time `at`. Loop lock.
    void scheduleCheck(PulseAudio::TimeEventPtr &timer, std::uint64_t at, pa_time_event_cb_t callback);
    static void onRetiredCheck(pa_mainloop_api *api, pa_time_event *event, const struct timeval *time,
                               void *userdata);
    static void onRetiredTiming(pa_stream *stream, int success, void *userdata);
    bool contextReady() const;
    void retireStream();
    void streamLost(pa_stream *stream);

    // Created by open, released by close, in the order of tearDown. The
    // pointers change only on the main thread while no loop runs or under
    // the loop lock; callbacks read them with the lock held.
    struct Handles {
        PulseAudio::MainloopPtr mainloop;
        PulseAudio::ContextPtr context;
        PulseAudio::StreamPtr stream;
        PulseAudio::TimeEventPtr playedOutCheck; // armed while a drain runs
        PulseAudio::StreamPtr retiring;          // previous format, playing out
        PulseAudio::TimeEventPtr retiredCheck;   // armed while it does
        PulseAudio::TimeEventPtr startCheck;     // armed while a new stream waits for audio
        PulseAudio::TimeEventPtr steadyCheck;    // armed during a stream's start-up buffer
        std::uint32_t sinkInputIndex = PA_INVALID_INDEX; // loop lock
    } m_handles;

    // Sink-input queries in flight on this connection, all under the loop
    // lock. The server answers in order, so reply n answers query n; replies
    // to queries sent before our own last volume or mute change describe the
    // state before it and must not be taken for a change made in a mixer.
    struct InfoQueries {
        std::uint64_t sent = 0;
        std::uint64_t answered = 0;
        std::uint64_t staleThrough = 0;
    } m_infoQueries;
    void ownChangeIssued() { m_infoQueries.staleThrough = m_infoQueries.sent; }

    // Loop-clock time (pa_rtclock) at which the last sample of a drain is
    // due to be heard; 0 before the first estimate. Loop lock.
    std::uint64_t m_playedOutAt = 0;
    std::uint64_t m_retiredAt = 0; // the same for the retiring stream
    // The new stream's start, all under the loop lock: still corked for it,
    // audio written to it, the retiring stream played out, and the loop-clock
    // time after which a slow source starts with whatever it has queued.
    bool m_startHeld = false;
    bool m_startWritten = false;
    bool m_retiredPlayedOut = false;
    bool m_steady = false; // on the steady buffer (loop lock)
    std::uint64_t m_startPatience = 0;
    std::atomic<bool> m_paused{false}; // main thread; read on the loop thread at a start
    std::atomic<bool> m_open{false};  // written by the main thread
    std::atomic<float> m_gain{1.0F};         // main thread and sink-input info callback
    std::atomic<bool> m_deviceMuted{false};  // main thread and sink-input info callback
    int m_openedRate = 0;                    // set by open before the loop starts
    int m_openedChannels = 0;                // set by open before the loop starts
    // Counts opens, so that a loss reported by an earlier stream, queued to
    // the main thread, cannot close a later one. Written under the loop lock.
    std::uint32_t m_session = 0;
};

} // namespace AurenMediaBackend
