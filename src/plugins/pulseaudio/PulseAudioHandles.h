#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// Owning wrappers for the libpulse objects the sink creates. Objects that
// belong to a running threaded main loop (context, stream, operations, time
// events) must be released with the loop lock held; PulseAudioSink does that
// explicitly in its teardown, so the deleters here never run unlocked.
namespace AurenMediaBackend::PulseAudio {

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop *loop) const
    {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

struct ContextDeleter {
    void operator()(pa_context *context) const
    {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

struct StreamDeleter {
    void operator()(pa_stream *stream) const
    {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

struct ProplistDeleter {
    void operator()(pa_proplist *list) const { pa_proplist_free(list); }
};

struct OperationDeleter {
    void operator()(pa_operation *operation) const { pa_operation_unref(operation); }
};

struct TimeEventDeleter {
    pa_mainloop_api *api = nullptr;
    void operator()(pa_time_event *event) const { api->time_free(event); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;
using TimeEventPtr = std::unique_ptr<pa_time_event, TimeEventDeleter>;

// Holds the loop lock for its lifetime. Never used on the loop thread itself,
// whose callbacks already run with the lock held.
class MainloopLock
{
public:
    explicit MainloopLock(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_loop); }
    MainloopLock(const MainloopLock &) = delete;
    MainloopLock &operator=(const MainloopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

// Waits on the loop, whose lock the caller holds, while stillWaiting()
// returns true, for at most `timeout`. The state callbacks wake the waiter on
// every change; a timer on the loop wakes it at the deadline, so that a server
// that accepted the connection and then never answers cannot block the caller.
// Returns false when the deadline ended the wait.
bool waitWhile(pa_threaded_mainloop *loop, pa_context *context, std::chrono::milliseconds timeout,
               const std::function<bool()> &stillWaiting);

// The library's text for the context's last error.
const char *lastError(pa_context *context);

} // namespace AurenMediaBackend::PulseAudio
