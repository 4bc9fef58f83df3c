#include "AudioLogCapture.h"

AudioLogCapture::AudioLogCapture()
{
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

void AudioLogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    AudioLogCapture *self = s_active;
    if (self && (type == QtWarningMsg || type == QtCriticalMsg)
        && qstrcmp(context.category, "org.orvik.aurenmediabackend.audio") == 0) {
        const std::lock_guard lock(self->m_mutex);
        (type == QtWarningMsg ? self->m_warnings : self->m_criticals).append(message);
    }
    if (self && self->m_previous)
        self->m_previous(type, context, message);
}
