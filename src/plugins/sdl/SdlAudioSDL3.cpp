/*
 * Forwards the SdlAudio interface to SDL3, mostly one call for one call. Stream and Device wrap
 * SDL's handles, and a null record yields false, -1 or no action instead of reaching SDL. Data
 * requests arrive in forwardGet, which finds the backend's callback and user data in the Stream
 * record and passes that record on.
 */
#include "SdlAudio.h"

#include <SDL3/SDL.h>

// SDL3 offers every call; the records exist only because SDL3 hands one
// user-data pointer to the get-callback and the backend wants its own.

namespace AurenMediaBackend::SdlAudio {

// SDL holds this record's address as user data while a get-callback is set, so the record must
// stay in place until the SDL stream is gone.
struct Stream {
    SDL_AudioStream *handle = nullptr;
    GetCallback callback = nullptr;
    void *userData = nullptr;
};

struct Device {
    SDL_AudioDeviceID id = 0;
};

namespace {

void SDLCALL forwardGet(void *userData, SDL_AudioStream *, int additionalBytes, int totalBytes)
{
    auto *stream = static_cast<Stream *>(userData);
    // Can be null for a moment while setAudioStreamGetCallback clears it: the field is emptied
    // before SDL is told to stop calling.
    if (stream->callback)
        stream->callback(stream->userData, stream, additionalBytes, totalBytes);
}

} // namespace

bool initAudio()
{
    return SDL_InitSubSystem(SDL_INIT_AUDIO);
}

void quitAudio()
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Stream *createAudioStream(const SourceSpec &source)
{
    SDL_AudioSpec spec{};
    spec.format = SDL_AUDIO_F32LE;
    spec.channels = source.channels;
    spec.freq = source.sampleRate;
    // Binding to a playback device replaces the output side with the device's format.
    SDL_AudioStream *handle = SDL_CreateAudioStream(&spec, &spec);
    if (!handle)
        return nullptr;
    auto *stream = new Stream;
    stream->handle = handle;
    return stream;
}

void destroyAudioStream(Stream *stream)
{
    if (!stream)
        return;
    // SDL's stream goes first, which also unbinds it from its device; after that forwardGet can no
    // longer be entered with the record deleted below.
    SDL_DestroyAudioStream(stream->handle);
    delete stream;
}

bool setAudioStreamGain(Stream *stream, float gain)
{
    return stream && SDL_SetAudioStreamGain(stream->handle, gain);
}

bool setAudioStreamGetCallback(Stream *stream, GetCallback callback, void *userData)
{
    if (!stream)
        return false;
    // SDL runs the get-callback with the stream locked, so under this lock forwardGet cannot see a
    // new callback paired with the old user data.
    if (!SDL_LockAudioStream(stream->handle))
        return false;
    stream->callback = callback;
    stream->userData = userData;
    SDL_UnlockAudioStream(stream->handle);
    return SDL_SetAudioStreamGetCallback(stream->handle, callback ? forwardGet : nullptr, stream);
}

bool putAudioStreamData(Stream *stream, const void *data, int bytes)
{
    return stream && SDL_PutAudioStreamData(stream->handle, data, bytes);
}

int getAudioStreamQueued(Stream *stream)
{
    return stream ? SDL_GetAudioStreamQueued(stream->handle) : -1;
}

int getAudioStreamAvailable(Stream *stream)
{
    return stream ? SDL_GetAudioStreamAvailable(stream->handle) : -1;
}

bool clearAudioStream(Stream *stream)
{
    return stream && SDL_ClearAudioStream(stream->handle);
}

bool flushAudioStream(Stream *stream)
{
    return stream && SDL_FlushAudioStream(stream->handle);
}

Device *openDefaultPlaybackDevice()
{
    // With no format given SDL picks the device's own; a bound stream converts to it from the
    // source format.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    if (id == 0)
        return nullptr;
    auto *device = new Device;
    device->id = id;
    return device;
}

void closeAudioDevice(Device *device)
{
    if (!device)
        return;
    SDL_CloseAudioDevice(device->id);
    delete device;
}

bool bindAudioStream(Device *device, Stream *stream)
{
    return device && stream && SDL_BindAudioStream(device->id, stream->handle);
}

bool pauseAudioDevice(Device *device)
{
    return device && SDL_PauseAudioDevice(device->id);
}

bool resumeAudioDevice(Device *device)
{
    return device && SDL_ResumeAudioDevice(device->id);
}

bool audioDevicePaused(Device *device)
{
    return device && SDL_AudioDevicePaused(device->id);
}

int audioDeviceBufferFrames(Device *device)
{
    if (!device)
        return -1;
    SDL_AudioSpec spec{};
    int frames = -1;
    // On failure -1 stands for an unknown size, whatever SDL may have left in frames.
    if (!SDL_GetAudioDeviceFormat(device->id, &spec, &frames))
        return -1;
    return frames;
}

} // namespace AurenMediaBackend::SdlAudio
