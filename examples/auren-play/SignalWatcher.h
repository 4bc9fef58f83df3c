#pragma once

#include <QObject>

class QSocketNotifier;

// Brings SIGINT, SIGTERM, SIGHUP and SIGQUIT to the event loop through a
// self-pipe, so that the player is stopped and the terminal restored by
// ordinary code before the process ends with the signal. Should the event
// loop not get there (a second signal arrives first), the handler calls the
// emergency function, which must be async-signal-safe, and ends the process
// at once. One instance per process; handlers are restored on destruction.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    using EmergencyFunction = void (*)() noexcept;

    explicit SignalWatcher(EmergencyFunction emergency, QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Ends the process by the signal's default action, so that the parent
    // sees it ended by that signal (a shell reports 128 + signo); returns
    // only if the signal does not end the process.
    static void reraise(int signo);

Q_SIGNALS:
    void caught(int signo);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
