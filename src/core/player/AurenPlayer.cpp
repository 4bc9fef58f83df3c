/*
 * Forwards the public player interface to a private controller, d, which holds the state and does
 * the work. Getters read that state directly, while setters and transport calls go through the
 * controller, which emits the change signals on this object. The methods ending in Value wrap the
 * chrono-based ones in AurenDuration.
 */
#include "AurenPlayer.h"

#include "PositionEstimator.h"
#include "framework/Logging.h"
#include "player/AurenPlayerPrivate.h"

#include "AudioSink.h"


AurenPlayer::AurenPlayer(QObject *parent)
    : AurenPlayer(AurenAudioOutput::Backend::Auto, parent)
{
}

AurenPlayer::AurenPlayer(AurenAudioOutput::Backend backend, QObject *parent)
    : QObject(parent)
    , d(new AurenPlayerPrivate(this, backend))
{
    // Creates the audio output and the estimator, which position() dereferences without a check,
    // so it must run before any other call.
    d->init();
    connect(this, &AurenPlayer::playbackStateChanged, this, [](PlaybackState newState, PlaybackState oldState) {
        qCDebug(lcAurenPlayer) << "playbackState changed from" << oldState << "to" << newState;
    });
    connect(this, &AurenPlayer::statusChanged, this,
            [](MediaStatus status) { qCDebug(lcAurenPlayer) << "mediaStatus changed to" << status; });
}

AurenPlayer::~AurenPlayer()
{
    // A load still suspended in the pipeline must find the player gone when
    // the teardown below resumes it.
    d->aliveGuard->alive.exchange(false);
    // Has to come before the delete: it resumes the waiting loads, whose coroutines still read the
    // controller's members.
    d->stopPipeline();
    delete d;
    d = nullptr;
}

QUrl AurenPlayer::source() const
{
    return d->source;
}

QUrl AurenPlayer::nextSource() const
{
    return d->nextSource;
}

AurenPlayer::PlaybackState AurenPlayer::playbackState() const
{
    return d->playbackState;
}

AurenPlayer::MediaStatus AurenPlayer::status() const
{
    return d->status;
}

AurenPlayer::Error AurenPlayer::error() const
{
    return d->error;
}

QString AurenPlayer::errorString() const
{
    return d->errorString;
}

std::optional<std::chrono::milliseconds> AurenPlayer::duration() const
{
    return d->duration;
}

std::chrono::milliseconds AurenPlayer::position() const
{
    return d->estimator->position();
}

bool AurenPlayer::isSeekable() const
{
    return d->seekable;
}

bool AurenPlayer::seekable() const
{
    return d->seekable;
}

double AurenPlayer::bufferProgress() const
{
    return d->bufferProgress;
}

std::chrono::milliseconds AurenPlayer::prefinishMark() const
{
    return d->prefinishMark;
}

AurenAudioOutput *AurenPlayer::audioOutput() const
{
    return d->audioOutput;
}

QString AurenPlayer::streamName() const
{
    const AudioSink *sink = d->activeSink();
    return sink ? sink->streamName() : QString();
}

AurenIcyMetadata AurenPlayer::nowPlaying() const
{
    return d->nowPlaying;
}

AurenMetaData AurenPlayer::metaData() const
{
    return d->metaData;
}

QString AurenPlayer::entryTitle() const
{
    return d->entryTitle;
}

void AurenPlayer::setSource(const QUrl &source)
{
    // Only queues the load, so failures arrive later by signal. Setting the current URL again
    // normally just stops playback.
    d->setSource(source);
}

void AurenPlayer::setNextSource(const QUrl &nextSource)
{
    d->setNextSource(nextSource);
}

void AurenPlayer::setStreamName(const QString &name)
{
    d->setStreamName(name);
}

void AurenPlayer::setPosition(std::chrono::milliseconds position)
{
    // Clamped to the duration once loaded: 200000 ms in a 180000 ms track goes to 180000. During
    // loading only negative values are corrected.
    d->setPosition(position);
}

void AurenPlayer::setPrefinishMark(std::chrono::milliseconds msec)
{
    d->setPrefinishMark(msec);
}

void AurenPlayer::play()
{
    d->play();
}

void AurenPlayer::pause()
{
    d->pause();
}

void AurenPlayer::stop()
{
    // Also drops the next source, so it must be set again afterwards.
    d->stop();
}

AurenDuration AurenPlayer::durationValue() const
{
    // An unknown duration arrives as nullopt and becomes an invalid value, shown as "--:--".
    return AurenDuration(duration());
}

AurenDuration AurenPlayer::positionValue() const
{
    return AurenDuration(position());
}

void AurenPlayer::setPositionValue(const AurenDuration &position)
{
    // Converts implicitly to milliseconds; an invalid value becomes 0 and so seeks to the start.
    setPosition(position);
}

AurenDuration AurenPlayer::prefinishMarkValue() const
{
    return AurenDuration(prefinishMark());
}

void AurenPlayer::setPrefinishMarkValue(const AurenDuration &mark)
{
    setPrefinishMark(mark);
}
