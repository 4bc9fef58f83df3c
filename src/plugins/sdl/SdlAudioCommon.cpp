/*
 * Holds the wrappers whose SDL calls are the same, or nearly so, in SDL2 and SDL3: errors, hints
 * and logging. SDL's log messages pass through routeLog, which translates the priority and hands
 * them to the function kept in g_logOutput.
 */
#include "SdlAudio.h"

// The calls SDL2 and SDL3 share by name; AUREN_SDL3 picks the header.
#ifdef AUREN_SDL3
#include <SDL3/SDL.h>
#else
#include <SDL.h>
#endif

#include <atomic>

namespace AurenMediaBackend::SdlAudio {

namespace {

std::atomic<LogOutput> g_logOutput{nullptr};

// Any SDL thread.
void SDLCALL routeLog(void *, int, SDL_LogPriority priority, const char *message)
{
    LogOutput output = g_logOutput.load(std::memory_order_acquire);
    if (!output)
        return;
    // Debug is also the fallback for priorities without a case of their own.
    LogPriority mapped = LogPriority::Debug;
    switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE: mapped = LogPriority::Verbose; break;
    case SDL_LOG_PRIORITY_INFO: mapped = LogPriority::Info; break;
    case SDL_LOG_PRIORITY_WARN: mapped = LogPriority::Warn; break;
    case SDL_LOG_PRIORITY_ERROR: mapped = LogPriority::Error; break;
    case SDL_LOG_PRIORITY_CRITICAL: mapped = LogPriority::Critical; break;
    default: break;
    }
    output(mapped, message);
}

} // namespace

const char *error()
{
    return SDL_GetError();
}

void setMainReady()
{
    SDL_SetMainReady();
}

void setLogOutput(LogOutput output)
{
    // Stored before routeLog is installed, so the first routed message already finds its target. A
    // null output leaves routeLog installed but drops the messages.
    g_logOutput.store(output, std::memory_order_release);
#ifdef AUREN_SDL3
    SDL_SetLogOutputFunction(routeLog, nullptr);
#else
    SDL_LogSetOutputFunction(routeLog, nullptr);
#endif
}

bool setHint(const char *name, const char *value)
{
    return SDL_SetHint(name, value);
}

bool resetHint(const char *name)
{
    return SDL_ResetHint(name);
}

} // namespace AurenMediaBackend::SdlAudio
