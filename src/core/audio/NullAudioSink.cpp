#include "NullAudioSink.h"

#include "framework/I18n.h"
#include "framework/Logging.h"

#include <QMetaObject>

using namespace AurenMediaBackend;

NullAudioSink::NullAudioSink(QObject *parent)
    : AudioSink(parent)
{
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
    Q_EMIT errorOccurred(noPluginsMessage());
    setFormat(sampleRate, channels);
}

void NullAudioSink::close()
{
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
    return 0;
}

bool NullAudioSink::isDeviceOpen() const
{
    return false;
}

bool NullAudioSink::isPaused() const
{
    return false;
}

void NullAudioSink::clearStream()
{
}

