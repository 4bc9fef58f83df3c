#pragma once

#include <QObject>

#include <termios.h>

class QSocketNotifier;

// Key input from an interactive terminal: puts stdin in non-canonical,
// no-echo mode for the object's lifetime and reports keys as they arrive.
// Restores the terminal on destruction.
class Terminal : public QObject
{
    Q_OBJECT

public:
    enum class Key { Space, Left, Right, Up, Down, Next, Quit };
    Q_ENUM(Key)

    explicit Terminal(QObject *parent = nullptr);
    ~Terminal() override;

    static bool stdinIsTerminal();
    static bool stdoutIsTerminal();

Q_SIGNALS:
    void keyPressed(Terminal::Key key);

private:
    void readKeys();

    QSocketNotifier *m_notifier = nullptr;
    termios m_saved{};
    bool m_restore = false;
    QByteArray m_pending; // an escape sequence cut between two reads
};
