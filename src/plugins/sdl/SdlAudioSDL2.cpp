#include "SdlAudio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

// SDL2 has no stream that a device pulls from, no stream gain, and cannot open
// a device before it knows the format. So a stream here is a float FIFO with a
// gain, and the SDL2 device is opened only when a stream is bound, in that
// stream's format: SDL2 then converts to whatever the hardware takes. The
// device callback calls the stream's get-callback when the FIFO holds less
// than SDL wants, then plays the FIFO through the gain and pads with silence.
//
// SDL2 runs its callback with the device lock held (a recursive mutex), so
// taking that lock around FIFO access from other threads gives SDL3's
// stream-lock semantics, including calls made from inside the get-callback.

namespace AurenMediaBackend::SdlAudio {

struct Device {
    SDL_AudioDeviceID id = 0; // 0 until a stream is bound
    int bufferFrames = -1;
    bool paused = false;      // main thread; applied when the SDL2 device opens
    Stream *stream = nullptr; // guarded by the SDL2 device lock once id != 0
};

struct Stream {
    SourceSpec source;
    std::vector<float> fifo;   // sized at bind (two device buffers), never in the callback
    std::size_t queued = 0;    // floats at the front of fifo; guarded by the device lock
    std::atomic<float> gain{1.0f};
    GetCallback callback = nullptr; // set before the device resumes
    void *userData = nullptr;
    Device *device = nullptr;  // main thread
};

namespace {

constexpr int kMaxChannels = 8;

// Locks the device a stream is bound to, if any; a stream that is not bound
// is touched by no SDL thread.
class StreamLock
{
public:
    explicit StreamLock(Stream *stream)
        : m_id(stream->device ? stream->device->id : 0)
    {
        if (m_id != 0)
            SDL_LockAudioDevice(m_id);
    }
    ~StreamLock()
    {
        if (m_id != 0)
            SDL_UnlockAudioDevice(m_id);
    }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

private:
    SDL_AudioDeviceID m_id;
};

// SDL2's audio thread, device lock held.
void SDLCALL pullFromStream(void *userData, Uint8 *out, int len)
{
    auto *device = static_cast<Device *>(userData);
    Stream *stream = device->stream;
    std::size_t given = 0;
    if (stream) {
        if (stream->callback) {
            const int held = static_cast<int>(stream->queued * sizeof(float));
            stream->callback(stream->userData, stream, std::max(0, len - held), len);
        }
        given = std::min(static_cast<std::size_t>(len) / sizeof(float), stream->queued);
        const float gain = stream->gain.load(std::memory_order_relaxed);
        auto *dst = reinterpret_cast<float *>(out);
        std::transform(stream->fifo.data(), stream->fifo.data() + given, dst,
                       [gain](float sample) { return sample * gain; });
        stream->queued -= given;
        if (stream->queued > 0)
            std::memmove(stream->fifo.data(), stream->fifo.data() + given, stream->queued * sizeof(float));
    }
    std::memset(out + given * sizeof(float), 0, static_cast<std::size_t>(len) - given * sizeof(float));
}

} // namespace

bool initAudio()
{
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void quitAudio()
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Stream *createAudioStream(const SourceSpec &source)
{
    if (source.sampleRate <= 0 || source.channels < 1 || source.channels > kMaxChannels) {
        SDL_SetError("Unsupported audio format: %d Hz, %d channels", source.sampleRate, source.channels);
        return nullptr;
    }
    auto *stream = new Stream;
    stream->source = source;
    return stream;
}

void destroyAudioStream(Stream *stream)
{
    if (!stream)
        return;
    if (Device *device = stream->device) {
        StreamLock lock(stream);
        device->stream = nullptr;
    }
    delete stream;
}

bool setAudioStreamGain(Stream *stream, float gain)
{
    if (!stream || gain < 0.0f) {
        SDL_SetError("Invalid audio stream gain");
        return false;
    }
    stream->gain.store(gain, std::memory_order_relaxed);
    return true;
}

bool setAudioStreamGetCallback(Stream *stream, GetCallback callback, void *userData)
{
    if (!stream) {
        SDL_SetError("No audio stream");
        return false;
    }
    StreamLock lock(stream);
    stream->callback = callback;
    stream->userData = userData;
    return true;
}

bool putAudioStreamData(Stream *stream, const void *data, int bytes)
{
    if (!stream || !data || bytes < 0 || bytes % static_cast<int>(sizeof(float)) != 0) {
        SDL_SetError("Invalid audio stream data");
        return false;
    }
    const std::size_t floats = static_cast<std::size_t>(bytes) / sizeof(float);
    if (floats == 0)
        return true;
    StreamLock lock(stream);
    if (floats > stream->fifo.size() - stream->queued) {
        SDL_SetError("Audio stream is full");
        return false;
    }
    std::memcpy(stream->fifo.data() + stream->queued, data, static_cast<std::size_t>(bytes));
    stream->queued += floats;
    return true;
}

int getAudioStreamQueued(Stream *stream)
{
    if (!stream)
        return -1;
    StreamLock lock(stream);
    return static_cast<int>(stream->queued * sizeof(float));
}

// Nothing is held back for conversion, so everything queued is available.
int getAudioStreamAvailable(Stream *stream)
{
    return getAudioStreamQueued(stream);
}

bool clearAudioStream(Stream *stream)
{
    if (!stream)
        return false;
    StreamLock lock(stream);
    stream->queued = 0;
    return true;
}

bool flushAudioStream(Stream *stream)
{
    return stream != nullptr;
}

Device *openDefaultPlaybackDevice()
{
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        SDL_SetError("Audio subsystem is not initialized");
        return nullptr;
    }
    return new Device;
}

void closeAudioDevice(Device *device)
{
    if (!device)
        return;
    // Returns once SDL2's audio thread has ended: no callback runs after it.
    if (device->id != 0)
        SDL_CloseAudioDevice(device->id);
    if (device->stream)
        device->stream->device = nullptr;
    delete device;
}

bool bindAudioStream(Device *device, Stream *stream)
{
    if (!device || !stream || device->id != 0 || stream->device) {
        SDL_SetError("Audio stream or device already bound");
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = stream->source.sampleRate;
    want.format = AUDIO_F32LSB;
    want.channels = static_cast<Uint8>(stream->source.channels);
    want.callback = pullFromStream;
    want.userdata = device;
    SDL_AudioSpec have{};
    // No allowed changes: SDL2 converts from exactly this format itself.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0)
        return false;
    // The device opens paused, so its callback has not run yet.
    stream->fifo.assign(2 * static_cast<std::size_t>(have.size) / sizeof(float), 0.0f);
    stream->queued = 0;
    device->id = id;
    device->bufferFrames = have.samples;
    device->stream = stream;
    stream->device = device;
    SDL_PauseAudioDevice(id, device->paused ? 1 : 0);
    return true;
}

bool pauseAudioDevice(Device *device)
{
    if (!device)
        return false;
    device->paused = true;
    if (device->id != 0)
        SDL_PauseAudioDevice(device->id, 1);
    return true;
}

bool resumeAudioDevice(Device *device)
{
    if (!device)
        return false;
    device->paused = false;
    if (device->id != 0)
        SDL_PauseAudioDevice(device->id, 0);
    return true;
}

bool audioDevicePaused(Device *device)
{
    return device && device->paused;
}

int audioDeviceBufferFrames(Device *device)
{
    return device ? device->bufferFrames : -1;
}

} // namespace AurenMediaBackend::SdlAudio
