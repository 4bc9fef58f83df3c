/*
 * Bounds a wait on the threaded main loop with a timer event that sets a flag and wakes the
 * waiter, and turns context errors into text.
 */
#include "PulseAudioHandles.h"

#include <pulse/rtclock.h>

namespace AurenMediaBackend::PulseAudio {

namespace {

struct Deadline {
    pa_threaded_mainloop *loop;
    bool expired = false; // guarded by the loop lock
};

void onDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *deadline = static_cast<Deadline *>(userdata);
    deadline->expired = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

} // namespace

bool waitWhile(pa_threaded_mainloop *loop, pa_context *context, std::chrono::milliseconds timeout,
               const std::function<bool()> &stillWaiting)
{
    Deadline deadline{loop};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
    const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(timeout).count());
    // Declared after deadline and so freed before it: the callback holds a pointer to that stack
    // object.
    const TimeEventPtr timer(pa_context_rttime_new(context, pa_rtclock_now() + usec, onDeadline, &deadline),
                             TimeEventDeleter{api});
    // A wake-up may have another cause, so both conditions are tested again each time.
    while (stillWaiting() && !deadline.expired)
        pa_threaded_mainloop_wait(loop);
    // A condition met by the time the deadline fires still counts as success.
    return !deadline.expired || !stillWaiting();
}

const char *lastError(pa_context *context)
{
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
}

} // namespace AurenMediaBackend::PulseAudio
