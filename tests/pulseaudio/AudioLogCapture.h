#pragma once

#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Collects the warnings and criticals of the audio logging category (from any
// thread) while it exists, passing every message on as before, and counts the
// sink's underflow reports (debug lines, seen only with the category's debug
// output enabled). One at a time.
class AudioLogCapture
{
public:
    AudioLogCapture();
    ~AudioLogCapture();
    AudioLogCapture(const AudioLogCapture &) = delete;
    AudioLogCapture &operator=(const AudioLogCapture &) = delete;

    QStringList warnings() const;
    QStringList criticals() const;
    int underflows() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    static inline AudioLogCapture *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_warnings;  // m_mutex
    QStringList m_criticals; // m_mutex
    int m_underflows = 0;    // m_mutex
};
