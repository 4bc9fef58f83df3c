// AurenPlayerPrivate, second half: the next source, the prefinish signal,
// gapless hand-overs at the decode thread's track boundaries, the moment a
// handed-over track is heard, and the end of media at the sink's drain.

#include "player/AurenPlayerPrivate.h"

#include "AudioSink.h"
#include "PositionEstimator.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/StreamFactory.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace AurenMediaBackend;

namespace {

// Encoders pad or trim the last frame: where a whole file's audio ends and
// the length its header gives differ by a few tens of milliseconds.
constexpr auto kDecodedEndTolerance = 250ms;

} // namespace

void AurenPlayerPrivate::setNextSource(const QUrl &url)
{
    qCDebug(lcAurenPlayer) << "setNextSource(" << url << ")";
    nextSource = url;
    Q_EMIT q->nextSourceChanged();
    pipeline.setNextSource(openedAhead(url));
}

void AurenPlayerPrivate::setPrefinishMark(std::chrono::milliseconds mark)
{
    qCDebug(lcAurenPlayer) << "setPrefinishMark(" << mark.count() << ")";
    if (mark == prefinishMark)
        return;
    prefinishMark = mark;
    Q_EMIT q->prefinishMarkChanged(mark);
    if (mark > 0ms && duration && *duration > 0ms && *duration - estimator->position() > mark)
        aboutToFinishEmitted = false;
}

void AurenPlayerPrivate::checkPrefinish(std::chrono::milliseconds position)
{
    if (prefinishMark <= 0ms || !duration || *duration <= 0ms || aboutToFinishEmitted)
        return;
    const auto remaining = *duration - position;
    if (remaining <= 0ms || remaining > prefinishMark)
        return;
    aboutToFinishEmitted = true;
    qCDebug(lcAurenPlayer) << "aboutToFinish emitted remaining=" << remaining.count()
                           << ", prefinishMark=" << prefinishMark.count();
    Q_EMIT q->aboutToFinish();
}

void AurenPlayerPrivate::onDecodeFinished(const QUrl &finished, bool hadFatalError)
{
    qCDebug(lcAurenPlayer) << "onDecodeFinished called source=" << finished << "currentSource=" << source
                           << "hadFatalError=" << (hadFatalError ? "true" : "false");
    if (finished != source) {
        qCDebug(lcAurenPlayer) << "ignoring stale onDecodeFinished (source mismatch)";
        return;
    }
    // A start that failed is its load's to report, and a load goes on
    // after some (a station playlist, whose stream held no audio, goes on
    // to its entries).
    if (status == MediaStatus::LoadingMedia) {
        qCDebug(lcAurenPlayer) << "ignoring onDecodeFinished while loading: the load reports its own start";
        return;
    }

    if (hadFatalError) {
        if (AudioSink *sink = activeSink()) {
            sink->close();
            sink->setQueueReady(false);
        }
        setStatus(MediaStatus::InvalidMedia);
        // The decoder's message takes one queued hop more than this end, so
        // it may still be on its way: the playback must not stop looking
        // like a clean stop meanwhile. The message replaces this text.
        if (errorString.isEmpty()) {
            if (error == Error::NoError)
                error = sourceIsLocal ? Error::FormatError : Error::NetworkError;
            errorString = i18n("Fatal error while decoding media");
            Q_EMIT q->errorChanged(error);
        }
        setPlaybackState(PlaybackState::StoppedState);
        qCDebug(lcAurenPlayer) << "onDecodeFinished state/status changes complete (fatal)";
        return;
    }

    adoptDecodedEnd();

    // Paused playback sends no position reports, so the prefinish mark may be
    // crossed by decoding alone; judge from what will have been heard.
    const AudioSink *sink = activeSink();
    if (prefinishMark > 0ms && !aboutToFinishEmitted && sink && duration && sampleRate > 0 && channels > 0) {
        const auto queued = static_cast<qint64>(audioPipe.consumer().ready());
        const qint64 written = sink->totalSamplesWritten();
        const std::chrono::milliseconds eventual(((queued + written) / channels) * 1000 / sampleRate);
        const auto remaining = *duration - eventual;
        if (prefinishMark >= remaining) {
            aboutToFinishEmitted = true;
            qCDebug(lcAurenPlayer) << "aboutToFinish emitted from onDecodeFinished"
                                   << "eventualPos=" << eventual.count() << "remaining=" << remaining.count();
            Q_EMIT q->aboutToFinish();
        }
    }
    qCDebug(lcAurenPlayer) << "onDecodeFinished media ended, deferring StoppedState until drain";
}

bool AurenPlayerPrivate::handleBoundaryEvent(const DecodePipeline::BoundaryEvent &event)
{
    AudioSink *sink = activeSink();
    if (event.kind == DecodePipeline::BoundaryEvent::EndOfStream) {
        decodedEnd.store(event.duration ? event.duration->count() : -1, std::memory_order_release);
        if (sink && !sink->boundaryEndOfStream())
            qCWarning(lcAurenPlayer) << "boundary: could not arm end of stream (one is already armed or claimed)";
        return true;
    }
    if (event.kind != DecodePipeline::BoundaryEvent::TrackStart)
        return false;
    if (!sink)
        return true;

    const std::uint64_t generation = lastWriteGeneration;
    if (!sink->retractEndOfStream()) {
        qCDebug(lcAurenPlayer) << "boundary: sink already drained, refusing gapless handoff of" << event.source;
        return false;
    }
    if (sink->streamGeneration() != generation) {
        qCDebug(lcAurenPlayer) << "boundary: stream superseded by a flush, refusing gapless handoff of"
                               << event.source;
        return false;
    }
    const std::uint32_t id = ++nextTrackId;
    {
        std::lock_guard lock(pendingTracksMutex);
        pendingTracks.insert(id, PendingTrack{event.source, event.sampleRate, event.channels, event.duration,
                                              event.seekable, event.metaData});
    }
    if (sink->boundaryTrackStart(id, event.sampleRate, event.channels, event.duration, generation, event.gain))
        return true;
    {
        std::lock_guard lock(pendingTracksMutex);
        pendingTracks.remove(id);
    }
    qCWarning(lcAurenPlayer) << "boundary ring full; the track switch of" << event.source
                             << "will not be reported at play time";
    return true;
}

void AurenPlayerPrivate::onSinkTrackStarted(std::uint32_t trackId, std::optional<std::chrono::milliseconds> trackDuration)
{
    qCDebug(lcAurenPlayer) << "onSinkTrackStarted trackId=" << trackId
                           << "duration=" << (trackDuration ? trackDuration->count() : -1);
    std::unique_lock lock(pendingTracksMutex);
    const auto it = pendingTracks.constFind(trackId);
    if (it == pendingTracks.cend()) {
        qCDebug(lcAurenPlayer) << "onSinkTrackStarted: no pending track for id, ignoring (stale)";
        return;
    }
    const PendingTrack track = *it;
    pendingTracks.erase(it);
    lock.unlock();
    applyPendingTrack(track);
}

void AurenPlayerPrivate::resolvePendingTrackAtSeek()
{
    std::optional<PendingTrack> newest;
    {
        std::lock_guard lock(pendingTracksMutex);
        if (pendingTracks.isEmpty())
            return;
        const auto ids = pendingTracks.keys();
        newest = pendingTracks.value(*std::max_element(ids.cbegin(), ids.cend()));
        pendingTracks.clear();
    }
    qCDebug(lcAurenPlayer) << "resolving pending track switch at seek time:" << newest->source;
    applyPendingTrack(*newest);
}

void AurenPlayerPrivate::applyPendingTrack(const PendingTrack &track)
{
    source = track.source;
    sourceIsLocal = StreamFactory::isLocalSource(source);
    seekable = track.seekable;
    duration = track.duration;
    sampleRate = track.sampleRate;
    channels = track.channels;
    clearStreamName();
    setEntryTitle(QString());
    // The restart at 0 must not fire aboutToFinish for a track shorter than
    // the mark before the switch itself has been reported: an application
    // that picks the next source after the one it was told is current would
    // pick this one again. The check runs once the switch is out.
    aboutToFinishEmitted = true;
    estimator->trackChanged(duration);
    if (nextSource == source) {
        nextSource.clear();
        Q_EMIT q->nextSourceChanged();
    }
    Q_EMIT q->trackChanged();
    streamTags = {};
    setTrackTags(track.metaData);
    Q_EMIT q->sourceChanged();
    Q_EMIT q->seekableChanged(seekable);
    if (duration)
        Q_EMIT q->durationChanged(duration);
    aboutToFinishEmitted = false;
    qCDebug(lcAurenPlayer) << "applyPendingTrack: reset aboutToFinishEmitted for" << source;
    checkPrefinish(estimator->position());
}

// A header can promise more than the data holds (a cut file), or less: once
// the current track has been decoded to its end, that end is its length, and
// the position stops there. Also at the drain, for a track handed over
// gaplessly, whose decoding ended before it was heard.
void AurenPlayerPrivate::adoptDecodedEnd()
{
    const std::chrono::milliseconds end(decodedEnd.load(std::memory_order_acquire));
    if (end <= 0ms || !duration || std::chrono::abs(*duration - end) <= kDecodedEndTolerance)
        return;
    qCDebug(lcAurenPlayer) << "decoded audio ends at" << end.count() << "ms, not at the duration of"
                           << duration->count() << "ms";
    duration = end;
    estimator->setDuration(duration);
    Q_EMIT q->durationChanged(duration);
}

void AurenPlayerPrivate::onSinkDrained()
{
    if (pipeline.isActive()) {
        qCDebug(lcAurenPlayer) << "drained ignored, decode session still active (stale drain from previous track)";
        return;
    }
    adoptDecodedEnd();
    if (duration && *duration > 0ms && playbackState == PlaybackState::PlayingState)
        estimator->snapToDuration();
    setStatus(MediaStatus::EndOfMedia);
    setPlaybackState(PlaybackState::StoppedState);

    if (nextSource.isEmpty()) {
        closeDrainedSink();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, url = nextSource] { startNextAfterDrain(url); }, Qt::QueuedConnection);
}

void AurenPlayerPrivate::closeDrainedSink()
{
    const AudioSink *sink = activeSink();
    if (sink && sink->isDeviceOpen())
        closeSink();
}

void AurenPlayerPrivate::startNextAfterDrain(const QUrl &url)
{
    if (nextSource != url) {
        // Nothing follows after all: the device must not stay open while the
        // player is stopped, unless the application has started something.
        if (status == MediaStatus::EndOfMedia && playbackState == PlaybackState::StoppedState)
            closeDrainedSink();
        return;
    }
    qCDebug(lcAurenPlayer) << "drained with pending nextSource, starting" << url << "as a regular track";
    q->setSource(url);
    q->play();
}

void AurenPlayerPrivate::onSinkFormatChangeRequired(int rate, int channelCount)
{
    qCDebug(lcAurenPlayer) << "onSinkFormatChangeRequired sr=" << rate << "ch=" << channelCount;
    AudioSink *sink = activeSink();
    if (!sink)
        return;
    // A stop or a new source since the request closed the device or left
    // the track that asked: its tail was discarded and nothing is to open.
    if (!sink->isDeviceOpen() || playbackState == PlaybackState::StoppedState) {
        qCDebug(lcAurenPlayer) << "format change requested before a stop, ignored";
        return;
    }
    sink->closeForFormatChange();
    sink->open(rate, channelCount);
    if (sink->isDeviceOpen())
        sink->setQueueReady(!sink->isFlushPending());
    else
        reportAudioDeviceFailure();
}
