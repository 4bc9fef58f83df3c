/*
 * Diverts Qt's process-wide message handler to the one active object, which sorts the audio
 * category's messages under a mutex and then hands every message on.
 */
#include "AudioLogCapture.h"

AudioLogCapture::AudioLogCapture()
{
    // Set before the handler is installed, so handle() finds the object from the first message on;
    // the destructor undoes both in reverse order.
    s_active = this;
    m_previous = qInstallMessageHandler(&AudioLogCapture::handle);
}

AudioLogCapture::~AudioLogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

QStringList AudioLogCapture::warnings() const
{
    const std::lock_guard lock(m_mutex);
    return m_warnings;
}

QStringList AudioLogCapture::criticals() const
{
    const std::lock_guard lock(m_mutex);
    return m_criticals;
}

int AudioLogCapture::underflows() const
{
    const std::lock_guard lock(m_mutex);
    return m_underflows;
}

void AudioLogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    AudioLogCapture *self = s_active;
    if (self && qstrcmp(context.category, "org.orvik.aurenmediabackend.audio") == 0) {
        const std::lock_guard lock(self->m_mutex);
        if (type == QtWarningMsg)
            self->m_warnings.append(message);
        else if (type == QtCriticalMsg)
            self->m_criticals.append(message);
        else if (type == QtDebugMsg && message == QLatin1String("PulseAudio underflow detected"))
            ++self->m_underflows;
    }
    // The lock is already released here, so a slow previous handler does not block the getters.
    if (self && self->m_previous)
        self->m_previous(type, context, message);
}
