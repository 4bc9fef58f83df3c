#pragma once

#include "KeyParser.h"

#include <QObject>

class QSocketNotifier;
class QTimer;

// Key input from an interactive terminal: puts stdin in non-canonical,
// no-echo mode for the object's lifetime and reports keys as they arrive.
// Restores the terminal on destruction, and through restoreSavedMode() from
// a signal handler. One instance per process.
class Terminal : public QObject
{
    Q_OBJECT

public:
    using Key = KeyParser::Key;

    explicit Terminal(QObject *parent = nullptr);
    ~Terminal() override;

    static bool stdinIsTerminal();
    static bool stdoutIsTerminal();
    // The width of the terminal on stdout, 0 when it is not known.
    static int stdoutColumns();
    // Puts back the mode found at construction, if one was changed.
    // Async-signal-safe.
    static void restoreSavedMode() noexcept;

Q_SIGNALS:
    void keyPressed(Terminal::Key key);

private:
    void readKeys();

    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_escapeTimer = nullptr; // gives up on an Esc that no sequence follows
    KeyParser m_parser;
};
