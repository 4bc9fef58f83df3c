#include "Terminal.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Terminals send a key's whole sequence in one write; over a slow link its
// bytes may come apart, but not by this much, and an Esc on its own is told
// from the start of a sequence no later than this.
constexpr auto kEscapeTimeout = 100ms;

// Kept outside the object so that a signal handler can put it back.
termios s_saved{};
termios s_raw{};
volatile sig_atomic_t s_restore = 0;
struct sigaction s_previousStop = {};

void onStop(int);

void setStopAction(void (*handler)(int)) noexcept
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the shell gets its terminal back in the mode it left it in while
// we are suspended, and we take ours again once continued.
void onStop(int)
{
    const int savedErrno = errno;
    Terminal::restoreSavedMode();
    setStopAction(SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // returns once continued
    setStopAction(onStop);
    if (s_restore)
        tcsetattr(STDIN_FILENO, TCSANOW, &s_raw);
    errno = savedErrno;
}
} // namespace

Terminal::Terminal(QObject *parent)
    : QObject(parent)
    , m_escapeTimer(new QTimer(this))
{
    if (tcgetattr(STDIN_FILENO, &s_saved) == 0) {
        s_raw = s_saved;
        s_raw.c_lflag &= ~(ICANON | ECHO);
        s_raw.c_cc[VMIN] = 1;
        s_raw.c_cc[VTIME] = 0;
        s_restore = tcsetattr(STDIN_FILENO, TCSANOW, &s_raw) == 0;
    }
    sigaction(SIGTSTP, nullptr, &s_previousStop);
    setStopAction(onStop);
    m_escapeTimer->setSingleShot(true);
    m_escapeTimer->setInterval(kEscapeTimeout);
    connect(m_escapeTimer, &QTimer::timeout, this, [this] { m_parser.flush(); });
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Terminal::readKeys);
}

Terminal::~Terminal()
{
    sigaction(SIGTSTP, &s_previousStop, nullptr);
    restoreSavedMode();
    s_restore = 0;
}

bool Terminal::stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool Terminal::stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

int Terminal::stdoutColumns()
{
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void Terminal::restoreSavedMode() noexcept
{
    // tcsetattr is async-signal-safe.
    if (s_restore)
        tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
}

void Terminal::readKeys()
{
    char buffer[64];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // End of input: stop listening rather than spin on a closed descriptor.
        m_notifier->setEnabled(false);
        m_escapeTimer->stop();
        m_parser.flush();
        return;
    }
    const QList<Key> keys = m_parser.feed(QByteArrayView(buffer, n));
    if (m_parser.hasPending())
        m_escapeTimer->start();
    else
        m_escapeTimer->stop();
    for (const Key key : keys)
        Q_EMIT keyPressed(key);
}
