#include "player/AurenPlayerPrivate.h"

#include "AudioSink.h"
#include "PositionEstimator.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/StreamFactory.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;
using namespace AurenMediaBackend;

namespace {
// Only a safety net: every change of the queue's readiness and a stop end the wait.
constexpr auto kQueueReadyWaitBound = 1s;

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
} // namespace

// The queue's cache-line-aligned indices make the whole controller 64-byte
// aligned; operator new honours that.
static_assert(alignof(AurenPlayerPrivate) >= 64);

AurenPlayerPrivate::AurenPlayerPrivate(AurenPlayer *player, AurenAudioOutput::Backend backend)
    : QObject(player)
    , q(player)
    , pipeline(player)
    , requestedBackend(backend)
{
}

void AurenPlayerPrivate::init()
{
    audioOutput = new AurenAudioOutput(requestedBackend, q);
    AudioSink *sink = activeSink();
    if (sink) {
        sink->setAudioPipe(&audioPipe);
        sink->setFftPipe(nullptr);
        applyReplayGain();
    }

    estimator = new PositionEstimator(this);
    estimator->setDevicePositionCallback([this]() -> std::optional<std::chrono::milliseconds> {
        const AudioSink *s = activeSink();
        if (s && s->isDeviceOpen())
            return s->position();
        return std::nullopt;
    });

    connect(estimator, &PositionEstimator::positionChanged, q, &AurenPlayer::positionChanged);
    connect(estimator, &PositionEstimator::positionChanged, this, &AurenPlayerPrivate::checkPrefinish);
    if (sink) {
        connect(sink, &AudioSink::errorOccurred, this,
                [this](const QString &message) { raiseError(Error::ResourceError, message); });
        connect(sink, &AudioSink::drained, this, &AurenPlayerPrivate::onSinkDrained);
        connect(sink, &AudioSink::trackStarted, this, &AurenPlayerPrivate::onSinkTrackStarted, Qt::QueuedConnection);
        connect(sink, &AudioSink::formatChangeRequired, this, &AurenPlayerPrivate::onSinkFormatChangeRequired,
                Qt::QueuedConnection);
        connect(sink, &AudioSink::markerReached, this, &AurenPlayerPrivate::onSinkMarkerReached);
    }

    pipeline.setAwaiterContext(&loadAwaiters);
    pipeline.setSamplesCallback(
        [this](std::span<const float> samples, const std::stop_token &stop) { writeToQueues(samples, stop); });
    pipeline.setBoundaryCallback(
        [this](const DecodePipeline::BoundaryEvent &event) { return handleBoundaryEvent(event); });

    connect(&pipeline, &DecodePipeline::sessionError, this, &AurenPlayerPrivate::onDecodeError, Qt::QueuedConnection);
    connect(&pipeline, &DecodePipeline::sessionFinished, this, &AurenPlayerPrivate::onDecodeFinished,
            Qt::QueuedConnection);
    connect(&pipeline, &DecodePipeline::streamStalled, this, &AurenPlayerPrivate::onStreamStalled, Qt::QueuedConnection);
    connect(&pipeline, &DecodePipeline::streamBuffering, this, &AurenPlayerPrivate::onStreamBuffering,
            Qt::QueuedConnection);
    connect(&pipeline, &DecodePipeline::streamBuffered, this, &AurenPlayerPrivate::onStreamBuffered,
            Qt::QueuedConnection);
    connect(&pipeline, &DecodePipeline::streamSeekableChanged, this, &AurenPlayerPrivate::onStreamSeekable,
            Qt::QueuedConnection);
    connect(&pipeline, &DecodePipeline::bufferProgressChanged, this, &AurenPlayerPrivate::onBufferProgress,
            Qt::QueuedConnection);
    // Emitted on this thread by the session's stream, and cut off with it.
    connect(&pipeline, &DecodePipeline::streamMetadataPlaced, this, &AurenPlayerPrivate::onStreamMetadataPlaced);
    connect(&pipeline, &DecodePipeline::streamTagsReceived, this, &AurenPlayerPrivate::onStreamTags);
}

AudioSink *AurenPlayerPrivate::activeSink() const
{
    return audioOutput ? audioOutput->sink() : nullptr;
}

// ---- State setters and errors ----

void AurenPlayerPrivate::setStatus(MediaStatus s)
{
    qCDebug(lcAurenPlayer) << "setStatus(" << s << ") current=" << status;
    if (s == status) {
        qCDebug(lcAurenPlayer) << "setStatus no change, returning";
        return;
    }
    status = s;
    qCDebug(lcAurenPlayer) << "setStatus emitting statusChanged";
    Q_EMIT q->statusChanged(s);
    if ((s == MediaStatus::NoMedia || s == MediaStatus::LoadedMedia) && !errorString.isEmpty()) {
        errorString.clear();
        Q_EMIT q->errorChanged(error);
    }
}

bool AurenPlayerPrivate::hasLoadedStatus() const
{
    return status == MediaStatus::LoadedMedia || status == MediaStatus::BufferingMedia
        || status == MediaStatus::StalledMedia || status == MediaStatus::BufferedMedia;
}

void AurenPlayerPrivate::setStatusDirect(MediaStatus s)
{
    status = s;
    Q_EMIT q->statusChanged(s);
}

void AurenPlayerPrivate::setPlaybackState(PlaybackState s)
{
    qCDebug(lcAurenPlayer) << "setPlaybackState(" << s << ") current=" << playbackState;
    if (s == playbackState) {
        qCDebug(lcAurenPlayer) << "setPlaybackState no change, returning";
        return;
    }
    if (s == PlaybackState::PlayingState)
        estimator->start();
    else
        estimator->freeze();
    const PlaybackState old = playbackState;
    playbackState = s;
    Q_EMIT q->playbackStateChanged(s, old);
    Q_EMIT q->stateChanged(s, old);
}

void AurenPlayerPrivate::raiseError(Error code, const QString &message)
{
    errorString = message;
    if (code != error) {
        error = code;
        Q_EMIT q->errorChanged(code);
        if (status != MediaStatus::InvalidMedia)
            setStatusDirect(MediaStatus::InvalidMedia);
    } else if (!message.isEmpty()) {
        Q_EMIT q->errorChanged(code);
    }
}

void AurenPlayerPrivate::clearError()
{
    if (error == Error::NoError && errorString.isEmpty())
        return;
    error = Error::NoError;
    errorString.clear();
    Q_EMIT q->errorChanged(Error::NoError);
}

void AurenPlayerPrivate::reportAudioDeviceFailure()
{
    qCWarning(lcAurenPlayer) << "audio device failed to open, refusing playback state transition";
    if (error != Error::NoError)
        return;
    raiseError(Error::ResourceError, i18n("Failed to open the audio output device."));
}

void AurenPlayerPrivate::closeSink()
{
    if (AudioSink *sink = activeSink()) {
        sink->close();
        sink->resetSamplesWritten();
    }
}

void AurenPlayerPrivate::rewindEstimator()
{
    if (estimator->position() != 0ms)
        estimator->seek(0ms);
}

void AurenPlayerPrivate::clearStreamName()
{
    AudioSink *sink = activeSink();
    if (!sink)
        return;
    const QString old = sink->streamName();
    sink->setStreamName(QString());
    if (!old.isEmpty())
        Q_EMIT q->streamNameChanged(QString());
}

void AurenPlayerPrivate::openSinkForIntent(int rate, int channelCount, PlaybackState intent)
{
    AudioSink *sink = activeSink();
    if (!sink || intent == PlaybackState::StoppedState)
        return;
    const bool reusable = sink->isDeviceOpen() && sink->hasFormat(rate, channelCount);
    if (intent == PlaybackState::PlayingState) {
        if (reusable)
            sink->resume();
        else
            sink->open(rate, channelCount);
    } else if (!reusable) {
        sink->open(rate, channelCount);
    }
    if (!sink->isDeviceOpen()) {
        reportAudioDeviceFailure();
        return;
    }
    if (intent == PlaybackState::PausedState)
        sink->pause();
    sink->setQueueReady(!sink->isFlushPending());
    setPlaybackState(intent);
}

// ---- Setting a source and loading ----

void AurenPlayerPrivate::setSource(const QUrl &url)
{
    qCDebug(lcAurenPlayer) << "setSource(" << url << ")";
    const bool internal = std::exchange(internalReload, false);
    if (!internal && handledAsSameSource(url))
        return;

    // A reload for a seek that found no decoder starts where the seek went.
    const bool startsAtSeek = internal && loadStartPosition;
    const std::chrono::milliseconds start = startsAtSeek ? *loadStartPosition : 0ms;
    retireSource(start, startsAtSeek ? AudioSink::PositionResetMode::Seek : AudioSink::PositionResetMode::NewSource);
    if (url != source)
        clearStreamName();
    if (!internal)
        stopForNewSource();
    resetForSource(url, start);
    if (announceSource(url, internal))
        beginLoad();
}

bool AurenPlayerPrivate::handledAsSameSource(const QUrl &url)
{
    if (url != source || !url.isValid())
        return false;
    const bool loaded = status == MediaStatus::LoadedMedia || status == MediaStatus::StalledMedia
        || status == MediaStatus::BufferedMedia || status == MediaStatus::EndOfMedia;
    if (loaded && playbackState == PlaybackState::StoppedState) {
        qCDebug(lcAurenPlayer) << "setSource(sameUrl) while stopped with loaded media: reloading";
        return false;
    }
    qCDebug(lcAurenPlayer) << "setSource(sameUrl) early return";
    playIntent = PlaybackState::StoppedState;
    if (status != MediaStatus::LoadingMedia)
        stop();
    return true;
}

void AurenPlayerPrivate::retireSource(std::chrono::milliseconds start, AudioSink::PositionResetMode mode)
{
    clearPendingTracks();
    // Stopped before the flush is asked for: once the decode loop has left,
    // nothing of the old source is on its way into the queue any more.
    pipeline.stopSession();
    if (AudioSink *sink = activeSink())
        sink->setPositionOffset(start, mode);
}

void AurenPlayerPrivate::stopForNewSource()
{
    playIntent = PlaybackState::StoppedState;
    loadStartPosition.reset();
    if (playbackState != PlaybackState::PlayingState && playbackState != PlaybackState::PausedState)
        return;
    // Stopped means silent: a device left running would flush and then play
    // the new source while the player reports StoppedState. Paused after the
    // flush request, it stays open for a quick start.
    if (AudioSink *sink = activeSink(); sink && sink->isDeviceOpen())
        sink->pause();
    setPlaybackState(PlaybackState::StoppedState);
}

void AurenPlayerPrivate::resetForSource(const QUrl &url, std::chrono::milliseconds start)
{
    forgetHeard();
    if (url != source) {
        // A reload of the same source keeps its tags: its load sets them again.
        streamTags = {};
        setTrackTags({});
    }
    source = url;
    estimator->resetPosition(start);
    duration.reset();
    estimator->setDuration(std::nullopt);
    decodedEnd.store(-1, std::memory_order_relaxed); // the old session is stopped: no end of it follows
    aboutToFinishEmitted = false;
    qCDebug(lcAurenPlayer) << "setSource: reset aboutToFinishEmitted for" << url;

    pipeline.clearNextSource();
    nextSource.clear();
    heldStreamError.reset();
    sampleRate = 0;
    channels = 0;
    setEntryTitle(QString());
    // Until its stream reports, the last source's fill (or the initial
    // full buffer) would show for a source that has buffered nothing.
    if (!url.isEmpty() && !StreamFactory::isLocalSource(url))
        onBufferProgress(0.0);
}

bool AurenPlayerPrivate::announceSource(const QUrl &url, bool internal)
{
    if (internal) {
        if (playIntent == PlaybackState::PlayingState) {
            qCDebug(lcAurenPlayer) << "setSource internal reload preserving Playing intent";
            setStatus(MediaStatus::LoadingMedia);
        }
        return true;
    }
    clearError();
    if (url.isEmpty()) {
        ++loadGeneration;
        closeSink();
        setStatus(MediaStatus::NoMedia);
    } else {
        setStatus(MediaStatus::LoadingMedia);
    }
    Q_EMIT q->nextSourceChanged();
    Q_EMIT q->sourceChanged();
    return !url.isEmpty();
}

void AurenPlayerPrivate::beginLoad()
{
    sourceIsLocal = StreamFactory::isLocalSource(source);
    seekable = !isHttpScheme(source);
    Q_EMIT q->seekableChanged(seekable);

    const std::uint64_t generation = ++loadGeneration;
    QMetaObject::invokeMethod(
        this, [this, url = source, generation] { startLoad(url, generation); }, Qt::QueuedConnection);
}

QCoro::Task<void> AurenPlayerPrivate::startLoad(QUrl url, std::uint64_t generation)
{
    const std::shared_ptr<AliveGuard> guard = aliveGuard;
    // loadStartPosition is given to each decoder the load makes before its
    // first chunk, so nothing ahead of the position is decoded or heard.
    PlaylistWalk walk;
    const OpenedSource opened = co_await openSource(url, generation, guard, walk, 0, QString());
    const InitResult &result = opened.result;

    // Nothing of the controller may be touched before these two checks.
    if (!guard->alive.load()) {
        qCDebug(lcAurenPlayer) << "startLoad resumed after its player was destroyed, discarding";
        co_return;
    }
    if (loadGeneration != generation) {
        qCDebug(lcAurenPlayer) << "startLoad superseded (generation" << generation << "!= current" << loadGeneration
                               << "), discarding";
        co_return;
    }

    // Asked before the duration was known: it may lie beyond it.
    const std::optional<std::chrono::milliseconds> askedStart = std::exchange(loadStartPosition, std::nullopt);
    if (result.success) {
        sampleRate = result.sampleRate;
        channels = result.channels;
        duration = result.duration;
        estimator->setDuration(duration);
        setTrackTags(result.metaData);
        clearError();
        if (duration)
            Q_EMIT q->durationChanged(duration);
        // A local playlist may name a radio station: what opened decides.
        sourceIsLocal = StreamFactory::isLocalSource(opened.url);
        if (!sourceIsLocal) {
            const bool streamSeekable = pipeline.streamIsSeekable();
            if (streamSeekable || seekable) {
                seekable = streamSeekable;
                Q_EMIT q->seekableChanged(streamSeekable);
            }
        }
        setEntryTitle(opened.title);
        // The start stopped a next source opened ahead while it ran, as it
        // stops every session of the old source: open it again for this one.
        if (!nextSource.isEmpty())
            pipeline.setNextSource(openedAhead(nextSource));
        setStatus(MediaStatus::LoadedMedia);
        openSinkForIntent(sampleRate, channels, playIntent);
        // Also for a live stream, whose decoder could not go there: the
        // position and the sink's offset still hold the target.
        if (askedStart && clampToDuration(*askedStart) != *askedStart)
            seekTo(*askedStart);
        // The entry that opened failed right after: that is a playback error.
        if (std::optional<QString> held = std::exchange(heldStreamError, std::nullopt))
            onDecodeError(*held);
        co_return;
    }
    heldStreamError.reset();
    if (result.cancelled) {
        qCDebug(lcAurenPlayer) << "startLoad cancelled, returning without state change";
        co_return;
    }

    sourceIsLocal = StreamFactory::isLocalSource(opened.url);
    const Error sourceError = sourceIsLocal ? Error::FormatError : Error::NetworkError;
    if (status == MediaStatus::InvalidMedia && error == sourceError) {
        // The stream said why it failed before the decoder gave up reading
        // it: that report is the cause, the decoder's only its consequence.
        setPlaybackState(PlaybackState::StoppedState);
        co_return;
    }
    setStatus(MediaStatus::InvalidMedia);
    error = sourceError;
    if (!result.errorMessage.isEmpty())
        errorString = result.errorMessage;
    else
        errorString = sourceIsLocal ? i18n("Failed to open media source") : i18n("Network error");
    Q_EMIT q->errorChanged(error);
    setPlaybackState(PlaybackState::StoppedState);
}

// ---- Transport ----

void AurenPlayerPrivate::reload(const char *reason)
{
    qCDebug(lcAurenPlayer) << reason;
    internalReload = true;
    playIntent = PlaybackState::PlayingState;
    setSource(source);
}

void AurenPlayerPrivate::play()
{
    qCDebug(lcAurenPlayer) << "play()";
    if (source.isEmpty())
        return;
    playIntent = PlaybackState::PlayingState;
    if (playbackState == PlaybackState::PlayingState)
        return;

    AudioSink *sink = activeSink();
    if (playbackState == PlaybackState::PausedState) {
        if (pipeline.isActive() && sink && sink->isDeviceOpen()) {
            sink->resume();
            setPlaybackState(PlaybackState::PlayingState);
            return;
        }
        qCDebug(lcAurenPlayer) << "play() paused but pipeline/sink not alive, restarting";
    }

    if (status == MediaStatus::EndOfMedia) {
        reload("play() status is EndOfMedia, reloading source");
        return;
    }
    if (status == MediaStatus::LoadingMedia) {
        qCDebug(lcAurenPlayer) << "play() status is LoadingMedia, intent captured";
        return;
    }
    if (!pipeline.isActive()) {
        reload("play() decoder not active, restarting decode pipeline");
        return;
    }

    qCDebug(lcAurenPlayer) << "play() status is " << status << ", starting audio synchronously";
    if (sampleRate <= 0 || !sink)
        return;
    if (!sink->isDeviceOpen() || !sink->hasFormat(sampleRate, channels))
        sink->open(sampleRate, channels);
    if (!sink->isDeviceOpen()) {
        reportAudioDeviceFailure();
        return;
    }
    sink->resume();
    sink->setQueueReady(!sink->isFlushPending());
    setPlaybackState(PlaybackState::PlayingState);
}

void AurenPlayerPrivate::pause()
{
    qCDebug(lcAurenPlayer) << "pause()";
    if (status == MediaStatus::NoMedia || status == MediaStatus::InvalidMedia)
        return;
    if (playbackState == PlaybackState::PausedState) {
        playIntent = PlaybackState::PausedState;
        return;
    }
    if (status == MediaStatus::LoadingMedia) {
        qCDebug(lcAurenPlayer) << "pause() status is LoadingMedia, intent captured";
        playIntent = PlaybackState::PausedState;
    } else if (playbackState == PlaybackState::PlayingState) {
        playIntent = PlaybackState::PausedState;
        if (AudioSink *sink = activeSink())
            sink->pause();
        setPlaybackState(PlaybackState::PausedState);
    } else {
        qCDebug(lcAurenPlayer) << "pause() while stopped, ignored";
    }
}

void AurenPlayerPrivate::stop()
{
    qCDebug(lcAurenPlayer) << "stop()";
    playIntent = PlaybackState::StoppedState;
    loadStartPosition.reset();
    if (!nextSource.isEmpty()) {
        nextSource.clear();
        qCDebug(lcAurenPlayer) << "stop(): disarming next source";
        Q_EMIT q->nextSourceChanged();
        pipeline.setNextSource(QUrl());
    }
    clearPendingTracks();

    if (status == MediaStatus::LoadingMedia) {
        qCDebug(lcAurenPlayer) << "stop() during LoadingMedia, letting in-flight load continue";
        closeSink();
        setPlaybackState(PlaybackState::StoppedState);
        rewindEstimator();
        return;
    }

    pipeline.stopSession();
    forgetHeard();
    closeSink();
    setPlaybackState(PlaybackState::StoppedState);
    rewindEstimator();
    if (status != MediaStatus::NoMedia && status != MediaStatus::InvalidMedia)
        setStatus(MediaStatus::LoadedMedia);
}

// ---- Seeking and stream name ----

void AurenPlayerPrivate::setPosition(std::chrono::milliseconds position)
{
    qCDebug(lcAurenPlayer) << "setPosition(" << position.count() << ")";
    // A live stream has no position to go to: a seek would only drop what is
    // queued and start the station over. While loading, seekability is not
    // known yet and the target is kept for the start.
    if (!seekable && !source.isEmpty() && status != MediaStatus::LoadingMedia) {
        qCDebug(lcAurenPlayer) << "setPosition() ignored, the source is not seekable";
        return;
    }
    seekTo(position);
}

void AurenPlayerPrivate::seekTo(std::chrono::milliseconds position)
{
    std::chrono::milliseconds target = seekTarget(position);

    // Not ready before the decoder learns of the seek: a chunk decoded from
    // the target waits for the flush instead of going in ahead of it, where
    // the flush would drop it. The decoder learns of the seek before the
    // flush is asked for: a chunk it let through before the seek finds the
    // seek pending and is dropped (writeToQueues), before or after the flush.
    AudioSink *sink = activeSink();
    if (sink)
        sink->setQueueReady(false);
    const bool decoderTookSeek = pipeline.requestSeek(target);
    resolvePendingTrackAtSeek();
    target = seekTarget(target); // the track heard may have changed just now

    if (sink && !flushSinkForSeek(*sink, target))
        return;
    if (status == MediaStatus::LoadingMedia) {
        // The estimator has no duration to clamp by either.
        estimator->resetPosition(target);
        // Every start of the load goes there (the next entry of a playlist
        // too, when this one fails).
        loadStartPosition = target;
        return;
    }
    estimator->seek(target);
    rearmTrackEnd(target);
    if (!decoderTookSeek)
        decodeAfreshFrom(target);
}

std::chrono::milliseconds AurenPlayerPrivate::clampToDuration(std::chrono::milliseconds position) const
{
    const auto limit = duration && *duration > 0ms ? *duration : 0ms;
    return std::clamp(position, 0ms, limit);
}

// A load under way does not know the duration yet: the target is kept as
// asked, and clamped once the load has told the duration (startLoad).
std::chrono::milliseconds AurenPlayerPrivate::seekTarget(std::chrono::milliseconds position) const
{
    return status == MediaStatus::LoadingMedia ? std::max(position, 0ms) : clampToDuration(position);
}

bool AurenPlayerPrivate::flushSinkForSeek(AudioSink &sink, std::chrono::milliseconds target)
{
    if (!sink.hasFormat(sampleRate, channels) && sampleRate > 0) {
        sink.close();
        sink.open(sampleRate, channels);
        if (!sink.isDeviceOpen()) {
            reportAudioDeviceFailure();
            return false;
        }
    }
    sink.setPositionOffset(target, AudioSink::PositionResetMode::Seek);
    sink.clearStream();
    return true;
}

void AurenPlayerPrivate::rearmTrackEnd(std::chrono::milliseconds target)
{
    if (prefinishMark > 0ms && duration && *duration > 0ms && *duration - target > prefinishMark)
        aboutToFinishEmitted = false;
    if (status == MediaStatus::EndOfMedia)
        setStatusDirect(MediaStatus::LoadedMedia);
}

// A track decoded to its end has no decoder left, and the flush dropped what
// was still queued: nothing would ever play, nor drain, again. Decode the
// source afresh from the target (once: the reload starts there and seeks no
// more).
void AurenPlayerPrivate::decodeAfreshFrom(std::chrono::milliseconds target)
{
    if (!hasLoadedStatus())
        return;
    loadStartPosition = target;
    if (playbackState == PlaybackState::PlayingState)
        reload("setPosition() decode session already ended, reloading source");
}

void AurenPlayerPrivate::setStreamName(const QString &name)
{
    qCDebug(lcAurenPlayer) << "setStreamName(" << name << ")";
    AudioSink *sink = activeSink();
    if (!sink || sink->streamName() == name)
        return;
    sink->setStreamName(name);
    Q_EMIT q->streamNameChanged(name);
}

// ---- Decode thread: samples path ----

// A chunk the decoder let through before a seek belongs to the old position:
// the seek stays pending until this returns (the decoder applies it on its
// next step), so a pending seek seen at any point here marks the chunk old.
// How a write and the flush stay apart is the sink's (pushSamples); a write
// that a flush cut short is made again, whole, for the new generation, as the
// flush dropped its first part with the rest of the queue.
void AurenPlayerPrivate::writeToQueues(std::span<const float> samples, const std::stop_token &stop)
{
    AudioSink *sink = activeSink();
    if (samples.empty() || !sink)
        return;
    bool markerPlaced = false;
    for (;;) {
        if (!waitForQueueReady(*sink, stop))
            return;
        const std::uint64_t generation = sink->streamGeneration();
        // Looked at after the generation was read: a chunk that passes is
        // of a seek made before, whose flush that generation follows.
        if (pipeline.seekRequestedSinceChunk())
            return;
        // Every generation begins with the samples of the track decoded now
        // (a new source, or a seek within it); its tags go first.
        if (generation != lastWriteGeneration)
            sink->announceTrackGain(pipeline.decodingTrackGain(), generation);
        lastWriteGeneration = generation;
        if (!std::exchange(markerPlaced, true))
            placeChunkMarker(*sink, generation);
        if (sink->pushSamples(samples, generation, stop) == samples.size() || stop.stop_requested())
            return;
    }
}

// False on a stop, or once the chunk turns out to be older than a seek.
// Sleeps until something changes: the queue turns ready (a flush, an open),
// a seek (the player marks the queue not ready again after passing the seek
// to the decoder) or a stop; the bound is only a safety net.
bool AurenPlayerPrivate::waitForQueueReady(AudioSink &sink, const std::stop_token &stop) const
{
    const std::stop_callback wakeOnStop(stop, [&sink] { sink.wakeQueueWaiters(); });
    for (;;) {
        const std::uint32_t seen = sink.queueReadyChanges();
        if (sink.isQueueReady())
            return !stop.stop_requested();
        if (stop.stop_requested() || pipeline.seekRequestedSinceChunk())
            return false;
        sink.waitForQueueReadyChange(seen, std::chrono::steady_clock::now() + kQueueReadyWaitBound);
    }
}

void AurenPlayerPrivate::clearPendingTracks()
{
    std::lock_guard lock(pendingTracksMutex);
    pendingTracks.clear();
}

// ---- Pipeline reports ----

void AurenPlayerPrivate::onDecodeError(const QString &message)
{
    // An entry of a playlist that fails is not the source failing: the
    // next entry is tried, and its cause reported only if none opens.
    if (holdingStreamErrors != 0 && holdingStreamErrors == loadGeneration) {
        heldStreamError = message;
        return;
    }
    errorString = message.isEmpty() ? i18n("Error while decoding media") : message;
    setStatus(MediaStatus::InvalidMedia);
    error = sourceIsLocal ? Error::FormatError : Error::NetworkError;
    Q_EMIT q->errorChanged(error);
}

// The stream's reports cross queued hops: one made before stop() retired
// the session arrives after it, when it describes no stream at all.
bool AurenPlayerPrivate::takesStreamStatus() const
{
    return status != MediaStatus::NoMedia && status != MediaStatus::LoadingMedia && status != MediaStatus::InvalidMedia
        && pipeline.isActive();
}

void AurenPlayerPrivate::onStreamStalled()
{
    if (takesStreamStatus())
        setStatus(MediaStatus::StalledMedia);
}

void AurenPlayerPrivate::onStreamBuffering()
{
    if (takesStreamStatus())
        setStatus(MediaStatus::BufferingMedia);
}

void AurenPlayerPrivate::onStreamBuffered()
{
    if (takesStreamStatus())
        setStatus(MediaStatus::BufferedMedia);
}

void AurenPlayerPrivate::onStreamSeekable(bool s)
{
    if (s == seekable)
        return;
    seekable = s;
    Q_EMIT q->seekableChanged(s);
}

void AurenPlayerPrivate::onBufferProgress(double progress)
{
    if (qFuzzyCompare(progress, bufferProgress))
        return;
    bufferProgress = progress;
    Q_EMIT q->bufferProgressChanged(progress);
}

// ---- Teardown ----

void AurenPlayerPrivate::stopPipeline()
{
    qCDebug(lcAurenPlayer) << "stopPipeline() full teardown";
    pipeline.stop();
    // The stop answered every start; no event-loop turn may follow a destruction, so the loads waiting for
    // those answers resume here and their coroutine frames go with the player.
    QCoreApplication::sendPostedEvents(&loadAwaiters, QEvent::MetaCall);
    if (AudioSink *sink = activeSink()) {
        sink->close();
        sink->resetSamplesWritten();
        // The queue dies with the controller; the sink outlives it a little.
        sink->setAudioPipe(nullptr);
    }
    qCDebug(lcAurenPlayer) << "stopPipeline() teardown complete";
}
