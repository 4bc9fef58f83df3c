/*
 * Hands signals from an async handler to Qt code through a non-blocking pipe. onSignal() writes
 * the signal number as one byte, the notifier wakes the event loop, and readPipe() emits caught()
 * for it. The pipe, the pending flag and the emergency function are file-level state, so two
 * instances would overwrite each other's.
 */
#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared with the handler, so plain async-signal-safe types only.
int s_pipe[2] = {-1, -1};
volatile sig_atomic_t s_pending = 0;
SignalWatcher::EmergencyFunction s_emergency = nullptr;
struct sigaction s_previous[kSignals.size()];

void onSignal(int signo)
{
    const int savedErrno = errno;
    if (s_pending != 0) {
        // The first one is still waiting for the event loop: do not wait for it.
        if (s_emergency)
            s_emergency();
        SignalWatcher::reraise(signo);
        _exit(128 + signo);
    }
    s_pending = signo;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

SignalWatcher::SignalWatcher(EmergencyFunction emergency, QObject *parent)
    : QObject(parent)
{
    // If this fails, m_notifier stays null, which tells the destructor that no handler was
    // installed. O_NONBLOCK lets the loop in readPipe() end once the pipe is empty.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    s_emergency = emergency;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    // One handler at a time: s_pending is tested and set without a race.
    sigemptyset(&action.sa_mask);
    for (const int signo : kSignals)
        sigaddset(&action.sa_mask, signo);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &s_previous[i]);
}

SignalWatcher::~SignalWatcher()
{
    if (!m_notifier)
        return;
    // Handlers go back first, so that no new signal is sent to onSignal() once the pipe is closed.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &s_previous[i], nullptr);
    s_emergency = nullptr;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void SignalWatcher::reraise(int signo)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    // When called from onSignal(), signo is blocked by the handler's mask, and raise() would leave
    // it pending until the handler returned.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
}

void SignalWatcher::readPipe()
{
    unsigned char byte = 0;
    while (::read(s_pipe[0], &byte, 1) == 1)
        Q_EMIT caught(byte);
}
