/*
 * Gives the player's side one object for volume and mute, whichever sink was selected. The
 * constructor obtains the sink and connects its signals; after that the setters and getters
 * forward to it, and no copy of volume or mute is kept here.
 */
#include "AurenAudioOutput.h"

#include "AudioSink.h"
#include "AudioSinkSelection.h"
#include "AurenPlayer.h"


class AurenAudioOutputPrivate
{
public:
    explicit AurenAudioOutputPrivate(AurenAudioOutput::Backend requested)
        : requestedBackend(requested)
    {
    }

    std::unique_ptr<AudioSink> sink;
    AurenAudioOutput::Backend requestedBackend;
    // Overwritten by createAudioSink; Auto afterwards means a plug-in without a Backend value of
    // its own.
    AurenAudioOutput::Backend chosenBackend = AurenAudioOutput::Backend::Auto;
};

AurenAudioOutput::AurenAudioOutput(Backend backend, AurenPlayer *player)
    : QObject(player)
    , d(std::make_unique<AurenAudioOutputPrivate>(backend))
{
    d->sink = AurenMediaBackend::createAudioSink(d->requestedBackend, &d->chosenBackend);
    // The volume is read back through volume(), so listeners get the same double the getter
    // returns.
    connect(d->sink.get(), &AudioSink::volumeChanged, this, [this] { Q_EMIT volumeChanged(volume()); });
    connect(d->sink.get(), &AudioSink::mutedChanged, this, &AurenAudioOutput::mutedChanged);
}

AurenAudioOutput::~AurenAudioOutput() = default;

AudioSink *AurenAudioOutput::sink() const
{
    return d->sink.get();
}

double AurenAudioOutput::volume() const
{
    // Without a sink the answer is full volume, and isMuted() says false.
    return d->sink ? double(d->sink->volume()) : 1.0;
}

bool AurenAudioOutput::isMuted() const
{
    return d->sink && d->sink->muted();
}

bool AurenAudioOutput::muted() const
{
    return isMuted();
}

AurenAudioOutput::Backend AurenAudioOutput::backend() const
{
    return d->chosenBackend;
}

void AurenAudioOutput::setVolume(double volume)
{
    if (d->sink)
        d->sink->setVolume(float(volume));
}

void AurenAudioOutput::setMuted(bool muted)
{
    if (d->sink)
        d->sink->setMuted(muted);
}
