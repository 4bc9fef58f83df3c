#pragma once

#include "AudioSink.h"
#include "SdlAudio.h"

#include <memory>
#include <optional>

#include <pthread.h>

namespace AurenMediaBackend {

// Output through SDL's audio subsystem: one stream bound to the default
// playback device, filled from SDL's audio thread ("auren-audio") by the
// stream's get-callback, which calls processAudioCallback(). Gain is the
// stream gain; there is no server-side volume or mute to follow. The last
// real output in the selection order. The get-callback runs inside the
// sink's render gate, so close() frees the handles only once it has left.
class SdlAudioSink : public AudioSink
{
    Q_OBJECT

public:
    explicit SdlAudioSink(QObject *parent = nullptr);
    ~SdlAudioSink() override;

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
    void setStreamName(const QString &name) override;
    void clearStream() override;

private:
    struct StreamDeleter {
        void operator()(SdlAudio::Stream *stream) const { SdlAudio::destroyAudioStream(stream); }
    };
    struct DeviceDeleter {
        void operator()(SdlAudio::Device *device) const { SdlAudio::closeAudioDevice(device); }
    };
    // The device is released before the stream (member order), so SDL has
    // stopped pulling from the stream when it goes.
    struct Handles {
        std::unique_ptr<SdlAudio::Stream, StreamDeleter> stream;
        std::unique_ptr<SdlAudio::Device, DeviceDeleter> device;
        int deviceBufferFrames = 0; // set before the gate opens, then read-only (0: unknown)
        // The audio thread last named "auren-audio"; SDL's audio thread only,
        // whose callbacks SDL serialises. SDL2 starts a thread per device,
        // SDL3 moves a stream to another when the default device changes. Kept
        // here rather than thread_local, whose first use in a loaded plug-in
        // allocates.
        std::optional<pthread_t> namedThread;
    };

    static void getCallback(void *userData, SdlAudio::Stream *stream, int additionalBytes, int totalBytes);
    void render(SdlAudio::Stream *stream, int additionalBytes);
    void postDrained();
    void failOpen(const char *what, std::unique_ptr<Handles> &handles);

    // Set by open() before the render gate opens, freed by close() after it
    // is shut and empty (main); read by the get-callback inside the gate.
    std::unique_ptr<Handles> m_handles;
    float m_gain = 1.0f;                        // main
    bool m_sdlReady = false;                    // main; SDL's audio subsystem is ours to quit
};

} // namespace AurenMediaBackend
