#pragma once

#include <cstdint>

// The SDL3 audio calls the SDL backend uses, behind one small interface so
// that the backend builds against SDL3 where it exists and against SDL2
// elsewhere (SdlAudioSDL3.cpp forwards, SdlAudioSDL2.cpp emulates).
//
// Model (SDL3's): a stream converts from a source format to whatever the
// device plays; bound to a device, it is pulled from SDL's audio thread,
// which calls the stream's get-callback whenever the stream holds less than
// the device wants. Stream calls lock the stream against that thread, so
// they may be made from any thread, and from inside the get-callback.
//
// Results follow SDL3: false or a negative count on failure, with the reason
// in error(). Nothing here throws.
//
// Under SDL2 a stream takes data only once it is bound, and holds at most two
// device buffers: enough for what a get-callback adds, never allocated while
// the device runs.
namespace AurenMediaBackend::SdlAudio {

struct Stream;
struct Device;

// Interleaved 32-bit float, little-endian (SDL's format value 0x8120).
struct SourceSpec {
    int sampleRate = 0;
    int channels = 0;
};

// additionalBytes: how much more the device needs right now (may be 0);
// totalBytes: the whole request, including what the stream already holds.
// Both are counted in the source format.
using GetCallback = void (*)(void *userData, Stream *stream, int additionalBytes, int totalBytes);

enum class LogPriority { Verbose, Debug, Info, Warn, Error, Critical };
using LogOutput = void (*)(LogPriority priority, const char *message);

// Reference-counted like SDL_InitSubSystem / SDL_QuitSubSystem(SDL_INIT_AUDIO),
// so several sinks in one process do not shut each other's audio down.
bool initAudio();
void quitAudio();
const char *error();
void setMainReady();
void setLogOutput(LogOutput output);
bool setHint(const char *name, const char *value);
bool resetHint(const char *name);

Stream *createAudioStream(const SourceSpec &source);
void destroyAudioStream(Stream *stream);
bool setAudioStreamGain(Stream *stream, float gain);
bool setAudioStreamGetCallback(Stream *stream, GetCallback callback, void *userData);
bool putAudioStreamData(Stream *stream, const void *data, int bytes);
int getAudioStreamQueued(Stream *stream);
int getAudioStreamAvailable(Stream *stream);
bool clearAudioStream(Stream *stream);
bool flushAudioStream(Stream *stream);

// The default playback device, opened in SDL's default format.
Device *openDefaultPlaybackDevice();
void closeAudioDevice(Device *device);
bool bindAudioStream(Device *device, Stream *stream);
bool pauseAudioDevice(Device *device);
bool resumeAudioDevice(Device *device);
bool audioDevicePaused(Device *device);
// The device's buffer size in sample frames, -1 when SDL cannot tell.
int audioDeviceBufferFrames(Device *device);

} // namespace AurenMediaBackend::SdlAudio
