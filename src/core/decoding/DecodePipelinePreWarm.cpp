/*
 * Opens the announced next track ahead of time on its own thread and hands it to the decode thread
 * at the track boundary. An announced URL first sits in next with a null session; the worker
 * creates and initializes a session, then stores it there under stateMutex if the entry still
 * wants it. Promotion takes that session out, asks the boundary callback without the lock, and
 * makes it current only if no stop intervened. Sessions being discarded are moved into locals that
 * outlive the lock, because destroying one tears down its decoder and stream.
 */
#include "decoding/DecodePipeline.h"
#include "decoding/DecodePipelineSession.h"
#include "framework/Logging.h"
#include "streams/Stream.h"
#include "streams/StreamFactory.h"

#include <pthread.h>

namespace AurenMediaBackend {

void DecodePipeline::setNextSource(const QUrl &url)
{
    // Joining the old worker first means it can no longer publish into, or drop, the entry made
    // below.
    cancelPreWarm();
    std::unique_ptr<Session> dropped;
    const bool preWarmable = !url.isEmpty() && StreamFactory::supportsGaplessPreWarm(url);
    {
        Lock lock(stateMutex);
        if (next)
            dropped = takeNextSession();
        if (preWarmable)
            next.emplace(url, nullptr);
        else
            next.reset();
    }
    // A decode thread waiting in Finished for this entry finalizes now.
    stateCondition.notify_all();
    dropped.reset();
    if (!preWarmable)
        return;
    preWarmThread = std::jthread([this, url](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "auren-prewarm");
        preWarmMain(stop, url);
    });
}

void DecodePipeline::clearNextSource()
{
    cancelPreWarm();
    std::unique_ptr<Session> dropped;
    {
        Lock lock(stateMutex);
        if (next) {
            dropped = takeNextSession();
            next.reset();
        }
    }
    stateCondition.notify_all();
}

void DecodePipeline::cancelPreWarm()
{
    if (preWarmThread.joinable()) {
        preWarmThread.request_stop();
        preWarmThread.join();
    }
    // The worker may have stored its session just before it saw the stop request, so the entry is
    // emptied only after the join. The URL stays, now with a null session.
    std::unique_ptr<Session> dropped;
    {
        Lock lock(stateMutex);
        if (next)
            dropped = takeNextSession();
    }
}

// Runs on the pre-warm thread itself, so it must not go through cancelPreWarm, which would join
// the calling thread.
void DecodePipeline::dropFailedPreWarm(const QUrl &url)
{
    std::unique_ptr<Session> dropped;
    {
        Lock lock(stateMutex);
        if (next && next->first == url) {
            dropped = takeNextSession();
            next.reset();
        }
    }
    stateCondition.notify_all();
}

// The caller must have checked that next holds an entry. The entry stays engaged with a null
// session until the caller resets it.
std::unique_ptr<DecodePipeline::Session> DecodePipeline::takeNextSession()
{
    return std::move(next->second);
}

void DecodePipeline::preWarmMain(const std::stop_token &stop, const QUrl &url)
{
    {
        Lock lock(stateMutex);
        // Also returns when stop is requested while starts are still held, hence the check that
        // follows.
        stateCondition.wait(lock, stop, [this] { return !startsHeld; });
    }
    if (stop.stop_requested())
        return;
    std::unique_ptr<Session> session = createSession(url, true);
    if (stop.stop_requested())
        return;
    if (!session) {
        qCWarning(lcAurenDecode) << "pre-warm failed to create a session for" << url;
        dropFailedPreWarm(url);
        return;
    }

    InitResult init;
    {
        // Cancelling the pre-warm also wakes a source read blocked in the open.
        std::stop_callback wake(stop, [&session] { session->stopSource.request_stop(); });
        init = session->decoder->initialize();
    }
    if (stop.stop_requested()) {
        qCDebug(lcAurenDecode) << "pre-warm of" << url << "cancelled";
        return;
    }
    if (!init.success) {
        qCDebug(lcAurenDecode) << "pre-warm of" << url << "failed to load";
        dropFailedPreWarm(url);
        return;
    }

    // Set before the session is published, since promoteNext dereferences format without checking
    // it.
    session->preInitialized = true;
    session->format = FormatReady{init.sampleRate, init.channels, init.duration, init.metaData};
    std::unique_ptr<Session> replaced;
    {
        Lock lock(stateMutex);
        // Conditions may have changed during the slow open: if A was opened but next now names B,
        // A's session is not stored and is destroyed on return, after the lock is released.
        const bool wanted = !stop.stop_requested() && next && next->first == url
                            && !(next->second && next->second->format);
        if (wanted) {
            replaced = std::exchange(next->second, std::move(session));
            qCDebug(lcAurenDecode) << "pre-warm of" << url << "ready (sr=" << init.sampleRate
                                   << "ch=" << init.channels << ")";
        } else {
            qCDebug(lcAurenDecode) << "pre-warm of" << url << "superseded, discarding";
        }
    }
    stateCondition.notify_all();
}

// Needs a next entry whose session has its format. Returns with the lock held again, but releases
// it twice in between, so callers must recheck any state they read earlier.
bool DecodePipeline::promoteNext(Lock &lock)
{
    const QUrl url = next->first;
    // Taken out before unlocking, so a concurrent cancel or new announcement cannot destroy the
    // session being offered.
    std::unique_ptr<Session> promoted = std::move(next->second);
    next.reset();
    const FormatReady format = *promoted->format;
    m_phase = Phase::Promoting;
    lock.unlock();

    BoundaryEvent event;
    event.kind = BoundaryEvent::TrackStart;
    event.source = url;
    event.sampleRate = format.sampleRate;
    event.channels = format.channels;
    event.duration = format.duration;
    event.metaData = format.metaData;
    event.seekable = StreamFactory::isLocalSource(url) || (promoted->stream && promoted->stream->isSeekable());
    event.gain = promoted->decoder->trackGain();
    // Key 0 never matches: 7 after 7 continues the album, 0 after 0 does not.
    event.gain.albumContinues = event.gain.albumKey != 0 && event.gain.albumKey == decodingGain.albumKey;
    const auto callback = currentBoundaryCallback();
    // A pre-opened session that a later start or stop already stopped would
    // end at once; the player is not asked to take it (accepting would
    // withdraw the end of stream it armed for the track that just ended).
    const bool stale = promoted->stopSource.stop_requested();
    const bool accepted = !stale && (callback ? (*callback)(event) : true);

    lock.lock();
    // stopSession() moves the phase on; initializeSession() stops the
    // current session: either voids even an accepted hand-over. A stopped
    // track is not finalized afterwards either.
    const bool currentStopped = current && current->stopSource.stop_requested();
    const bool handedOver = accepted && m_phase == Phase::Promoting && !currentStopped;
    std::unique_ptr<Session> setAside;
    if (handedOver) {
        setAside = std::exchange(current, std::move(promoted));
        currentUrl = url;
        m_phase = Phase::Starting;
        finishedEmitted = false;
        decodingGain = event.gain;
    } else {
        // A phase set by another thread during the callback is left alone.
        if (m_phase == Phase::Promoting)
            m_phase = currentStopped ? Phase::Stopped : Phase::Finished;
        setAside = std::move(promoted);
    }
    lock.unlock();
    setAside.reset();
    if (handedOver)
        qCDebug(lcAurenDecode) << "gapless promotion to" << url << "sr=" << format.sampleRate << "ch=" << format.channels
                               << "duration=" << (format.duration ? format.duration->count() : -1) << "ms";
    else
        qCDebug(lcAurenDecode) << "promotion of" << url << "discarded (rejected or superseded)";
    lock.lock();
    return handedOver;
}

} // namespace AurenMediaBackend
