#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <sys/types.h>
#include <termios.h>

// A program run on a pseudo-terminal, as from an interactive shell: stdin,
// stdout and stderr are the terminal, which starts in the usual line mode
// with echo. Everything the program writes is collected; waits are bounded
// and read the terminal while they wait, so the program never blocks on a
// full terminal. The terminal outlives the program, so its mode can be read
// after the program has ended.
class PtySession
{
public:
    PtySession() = default;
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;
    // Kills the program if it is still running.
    ~PtySession();

    // SessionLeader: the program leads a session of its own, as a terminal
    // emulator's first program does. Job: the program is a foreground job of
    // a shell that stays in the session, so that Ctrl-Z stops it.
    enum class Mode { SessionLeader, Job };
    // The terminal's size.
    static constexpr int kRows = 24;
    static constexpr int kColumns = 120;

    bool start(const QString &program, const QStringList &arguments, Mode mode = Mode::SessionLeader);
    // Bytes as typed on the keyboard (Ctrl-C is "\x03").
    void type(const QByteArray &keys);
    void sendSignal(int signo);
    // Output collected so far contains `text`, or does within `timeoutMs`.
    bool waitForOutput(const QByteArray &text, int timeoutMs);
    // The program has ended within `timeoutMs`.
    bool waitForExit(int timeoutMs);
    // A job: the program is stopped within `timeoutMs`; continueJob() lets it go on.
    bool waitForJobStopped(int timeoutMs);
    void continueJob();

    QByteArray output() const { return m_output; }
    // The text of the last status line drawn, without control codes.
    QByteArray lastLine() const;
    // Set once the program has ended.
    std::optional<int> exitCode() const { return m_exitCode; }
    std::optional<int> exitSignal() const { return m_exitSignal; }
    termios terminalMode() const;

private:
    void readAvailable(int timeoutMs);
    bool reap();
    pid_t foregroundGroup() const;

    int m_master = -1;
    int m_slave = -1;
    pid_t m_pid = -1; // the program, or in Mode::Job the shell standing in front of it
    Mode m_mode = Mode::SessionLeader;
    QByteArray m_output;
    std::optional<int> m_exitCode;
    std::optional<int> m_exitSignal;
};
