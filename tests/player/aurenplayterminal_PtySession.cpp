#include "aurenplayterminal_PtySession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>

#include <cerrno>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// In the forked child, so async-signal-safe calls only. Returns false in the
// job, which goes on to exec the program; the shell waits for the job and
// ends as it ended.
bool runAsJob(int terminal)
{
    const pid_t job = ::fork();
    if (job == 0) {
        // A process group of its own in the foreground; taking the
        // foreground from the background would otherwise stop it.
        ::setpgid(0, 0);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous = {};
        ::sigaction(SIGTTOU, &ignore, &previous);
        ::tcsetpgrp(terminal, ::getpid());
        ::sigaction(SIGTTOU, &previous, nullptr);
        return false;
    }
    int status = 0;
    while (job > 0 && ::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(job > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}
} // namespace

PtySession::~PtySession()
{
    if (m_pid > 0 && !m_exitCode && !m_exitSignal) {
        if (const pid_t job = foregroundGroup(); job > 0)
            ::kill(-job, SIGKILL);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtySession::start(const QString &program, const QStringList &arguments, Mode mode)
{
    m_mode = mode;
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, &size) != 0)
        return false;
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    QList<QByteArray> args{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        args.append(argument.toLocal8Bit());
    QList<char *> argv;
    for (QByteArray &arg : args)
        argv.append(arg.data());
    argv.append(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // A session of its own with the terminal as controlling terminal, so
        // that Ctrl-C typed there reaches it as SIGINT.
        ::setsid();
        ::ioctl(m_slave, TIOCSCTTY, 0);
        if (mode == Mode::Job && runAsJob(m_slave))
            return true; // not reached: the shell's part ends in _exit
        ::dup2(m_slave, STDIN_FILENO);
        ::dup2(m_slave, STDOUT_FILENO);
        ::dup2(m_slave, STDERR_FILENO);
        ::execv(argv.at(0), argv.data());
        ::_exit(127);
    }
    return true;
}

void PtySession::type(const QByteArray &keys)
{
    [[maybe_unused]] const ssize_t written = ::write(m_master, keys.constData(), size_t(keys.size()));
}

void PtySession::sendSignal(int signo)
{
    if (m_pid > 0)
        ::kill(m_pid, signo);
}

pid_t PtySession::foregroundGroup() const
{
    if (m_mode != Mode::Job || m_master < 0)
        return -1;
    const pid_t group = ::tcgetpgrp(m_master);
    return group != m_pid ? group : -1;
}

bool PtySession::waitForJobStopped(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The job leads its group, so the group's number is its process id.
        QFile stat(u"/proc/%1/stat"_s.arg(foregroundGroup()));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            // "pid (comm) state ...": the state follows the last ')'.
            const qsizetype close = line.lastIndexOf(')');
            if (close >= 0 && line.mid(close + 2, 1) == "T")
                return true;
        }
        if (deadline.hasExpired())
            return false;
        readAvailable(std::min<qint64>(deadline.remainingTime(), 20));
    }
}

void PtySession::continueJob()
{
    if (const pid_t job = foregroundGroup(); job > 0)
        ::kill(-job, SIGCONT);
}

bool PtySession::waitForOutput(const QByteArray &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_output.contains(text)) {
        if (deadline.hasExpired())
            return false;
        if (reap()) {
            readAvailable(0);
            return m_output.contains(text);
        }
        readAvailable(std::min<qint64>(deadline.remainingTime(), 50));
    }
    return true;
}

bool PtySession::waitForExit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!reap()) {
        if (deadline.hasExpired())
            return false;
        readAvailable(std::min<qint64>(deadline.remainingTime(), 50));
    }
    readAvailable(0); // what it wrote last
    return true;
}

QByteArray PtySession::lastLine() const
{
    QByteArray text = m_output;
    text.replace("\033[K", "");
    text.replace("\r\n", "\n");
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        // A line redrawn in place: the last drawing is after the last \r.
        const QByteArray drawn = it->mid(it->lastIndexOf('\r') + 1);
        if (!drawn.trimmed().isEmpty())
            return drawn;
    }
    return {};
}

termios PtySession::terminalMode() const
{
    termios mode{};
    ::tcgetattr(m_slave, &mode);
    return mode;
}

void PtySession::readAvailable(int timeoutMs)
{
    pollfd fd{m_master, POLLIN, 0};
    while (::poll(&fd, 1, timeoutMs) > 0 && (fd.revents & POLLIN)) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return;
        m_output.append(buffer, n);
        timeoutMs = 0; // then whatever else is there already
    }
}

bool PtySession::reap()
{
    if (m_exitCode || m_exitSignal)
        return true;
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_exitSignal = WTERMSIG(status);
    return true;
}
