#include "Terminal.h"

#include <QSocketNotifier>

#include <unistd.h>

Terminal::Terminal(QObject *parent)
    : QObject(parent)
{
    if (tcgetattr(STDIN_FILENO, &m_saved) == 0) {
        termios raw = m_saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_restore = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Terminal::readKeys);
}

Terminal::~Terminal()
{
    if (m_restore)
        tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
}

bool Terminal::stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool Terminal::stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void Terminal::readKeys()
{
    char buffer[64];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // End of input: stop listening rather than spin on a closed descriptor.
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(buffer, int(n));

    while (!m_pending.isEmpty()) {
        const char c = m_pending.at(0);
        if (c == '\x1b') {
            if (m_pending.size() < 3)
                return; // wait for the rest of the arrow key sequence
            const char code = m_pending.at(2);
            m_pending.remove(0, 3);
            switch (code) {
            case 'A': Q_EMIT keyPressed(Key::Up); break;
            case 'B': Q_EMIT keyPressed(Key::Down); break;
            case 'C': Q_EMIT keyPressed(Key::Right); break;
            case 'D': Q_EMIT keyPressed(Key::Left); break;
            default: break;
            }
            continue;
        }
        m_pending.remove(0, 1);
        switch (c) {
        case ' ': Q_EMIT keyPressed(Key::Space); break;
        case 'n': case 'N': Q_EMIT keyPressed(Key::Next); break;
        case 'q': case 'Q': Q_EMIT keyPressed(Key::Quit); break;
        default: break;
        }
    }
}
