/*
 * A silent sink that needs no device and always passes its probe. Its origin sets its behaviour:
 * chosen on purpose, it opens and closes like a working output; as a fallback, it reports an error
 * instead.
 */
#include "NullAudioSink.h"

#include "framework/I18n.h"
#include "framework/Logging.h"

#include <QMetaObject>

using namespace AurenMediaBackend;

NullAudioSink::NullAudioSink(Origin origin, QObject *parent)
    : AudioSink(parent)
    , m_origin(origin)
{
    if (origin == Origin::Chosen) {
        qCDebug(lcAurenFactory) << "Null audio sink created; audio output will be silent";
        return;
    }
    qCWarning(lcAurenFactory) << "Null audio sink created; audio output will be silent";
    // Queued: the player connects only after the output object exists.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT errorOccurred(noPluginsMessage()); }, Qt::QueuedConnection);
}

QString NullAudioSink::noPluginsMessage()
{
    return i18n("Could not find any audio sink plugins.");
}

bool NullAudioSink::probe()
{
    return true;
}

void NullAudioSink::open(int sampleRate, int channels)
{
    // As a fallback the sink repeats the error at every open and m_open stays false, so
    // isDeviceOpen() never claims a device. The format is set either way.
    if (m_origin == Origin::Fallback)
        Q_EMIT errorOccurred(noPluginsMessage());
    else
        m_open.store(true);
    setFormat(sampleRate, channels);
}

void NullAudioSink::close()
{
    m_open.store(false);
}

void NullAudioSink::pause()
{
}

void NullAudioSink::resume()
{
}

void NullAudioSink::setGain(float)
{
}

std::int64_t NullAudioSink::deviceQueuedSamples() const
{
    // No samples are held here, so none are ever waiting in a device.
    return 0;
}

bool NullAudioSink::isDeviceOpen() const
{
    return m_open.load();
}

bool NullAudioSink::isPaused() const
{
    return false;
}

void NullAudioSink::clearStream()
{
}

