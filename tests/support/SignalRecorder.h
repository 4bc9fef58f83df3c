#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <mutex>
#include <type_traits>

// Records a signal's emissions like QSignalSpy, but may be appended to from
// the emitting thread (a direct connection) while the test thread reads it:
// a report counted the moment it is emitted, from whichever thread emits it.
class SignalRecorder
{
public:
    template<typename Sender, typename... Args>
    SignalRecorder(const Sender *sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(
            sender, signal, &m_context,
            [this](Args... args) { append({QVariant::fromValue(std::decay_t<Args>(args))...}); },
            Qt::DirectConnection);
    }
    SignalRecorder(const SignalRecorder &) = delete;
    SignalRecorder &operator=(const SignalRecorder &) = delete;

    qsizetype size() const;
    bool isEmpty() const;
    // Copies: the list may grow on another thread while the caller looks.
    QVariantList first() const;

private:
    void append(QVariantList arguments);

    QObject m_context; // disconnects the recorder when it goes
    mutable std::mutex m_mutex;
    QList<QVariantList> m_emissions; // guarded by m_mutex
};
