/*
 * Starts, replaces and tears down decode sessions, each joining a decoder with the stream it
 * reads, if any, for one long-lived decode thread. initializeSession() retires the old session,
 * installs a new one as current and waits on a Completion kept in pendingStart. Session state is
 * guarded by stateMutex, and stateCondition announces its changes. Sessions are moved out under
 * the lock but destroyed after it is released. stopSession() ends the session and keeps the decode
 * thread for the next start, while stop() ends the thread too, after which a start is answered as
 * cancelled.
 */
#include "decoding/DecodePipeline.h"

#include "decoding/Completion.h"
#include "decoding/DecodePipelineSession.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/BufferProgress.h"
#include "streams/Stream.h"
#include "streams/StreamFactory.h"

#include <QMetaMethod>

#include <pthread.h>

namespace AurenMediaBackend {

namespace {

// The player's metadata signal, found by name so that this layer does not
// depend on the player's header.
QMetaMethod metadataSignalOf(const QObject *player)
{
    const QMetaObject *meta = player->metaObject();
    // The count includes inherited methods, so a signal declared in a base class is found too. The
    // first match by name wins, whatever its parameters; without a match the caller gets an
    // invalid QMetaMethod.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == "currentPlayingForRadiosChanged")
            return method;
    }
    return {};
}

} // namespace

// The owner serves both as QObject parent and as the player that receives stream metadata; it may
// be null, in which case connectStream() forwards none.
DecodePipeline::DecodePipeline(QObject *owner)
    : QObject(owner)
    , player(owner)
{
    qCDebug(lcAurenDecode) << "creating decode thread";
    // Started in the body, after the members listed above have been set, because the thread uses
    // this object at once.
    decodeThread = std::jthread([this](std::stop_token stop) {
        // Linux allows 15 characters in a thread name; this one has 12.
        pthread_setname_np(pthread_self(), "auren-decode");
        qCDebug(lcAurenDecode) << "decode thread started";
        decodeThreadMain(std::move(stop));
        qCDebug(lcAurenDecode) << "decode thread exiting";
    });
}

DecodePipeline::~DecodePipeline()
{
    // Joins both threads while the members they use still exist. It also cancels a pending start,
    // so dropping that start below reports nothing more.
    stop();
    pendingStart.reset();
}

QCoro::Task<InitResult> DecodePipeline::initializeSession(QUrl url, bool isGapless,
                                                          std::optional<std::chrono::milliseconds> startPosition,
                                                          std::shared_ptr<Stream> stream)
{
    qCDebug(lcAurenDecode) << "initializeSession(" << url << ") isGapless=" << isGapless;

    std::unique_ptr<Session> retired;
    std::shared_ptr<Completion> retiredStart;
    {
        qCDebug(lcAurenDecode) << "initializeSession requesting decode session stop";
        Lock lock(stateMutex);
        // The stop must be requested before the wait, or the wait would last until the track ended
        // by itself.
        requestSessionStops();
        qCDebug(lcAurenDecode) << "initializeSession waiting for decodeLoopActive=false (current=" << bool(current)
                               << ")";
        waitForLoopInactive(lock);
        qCDebug(lcAurenDecode) << "initializeSession decode loop inactive, retiring active session";
        // Only moved out here and destroyed after the block, so that tearing down a stream and
        // decoder does not hold up others who need stateMutex.
        retired = std::move(current);
        // Nothing more happens for the retired track, even if no new session
        // can be installed below: no finalizing, no promotion, and a start
        // the decode thread never took up is answered now.
        m_phase = Phase::Stopped;
        retiredStart = std::move(pendingStart);
    }
    retired.reset();
    if (retiredStart)
        retiredStart->cancel(i18n("Session stopped"));
    retiredStart.reset();

    // After stop() the thread is joined and no longer joinable. A session installed now would
    // never be taken up and its caller would wait for nothing.
    if (!decodeThread.joinable())
        co_return makeCancelledResult(i18n("Full stop"), false);

    qCDebug(lcAurenDecode) << "initializeSession creating new decoder";
    // The stream is not moved, unlike in a session made on a thread that is about to end.
    std::unique_ptr<Session> session = createSession(url, false, std::move(stream));
    if (!session) {
        qCDebug(lcAurenDecode) << "initializeSession decoder creation FAILED";
        co_return makeErrorResult(StreamFactory::isLocalSource(url) ? i18n("Failed to create decoder")
                                                                    : StreamFactory::unsupportedSourceError(url),
                                  false);
    }

    // Before the decode thread can see the session: the decoder applies a
    // seek made before its first chunk, so nothing ahead of it is decoded.
    if (startPosition)
        session->decoder->requestSeek(*startPosition);

    // Made only once there is a start to complete: an unused one would
    // report itself as a cancelled start when it goes.
    auto completion = std::make_shared<Completion>();
    std::unique_ptr<Session> displaced;
    {
        // Start, URL, session and phase change under one lock, so the decode thread cannot see a
        // new session paired with the old phase or completion.
        Lock lock(stateMutex);
        pendingStart = completion;
        currentUrl = url;
        // current was emptied above, but the lock has been released since. Whatever stands there
        // now is taken out and destroyed after the lock, not under it.
        displaced = std::exchange(current, std::move(session));
        m_phase = Phase::Starting;
        finishedEmitted = false;
        qCDebug(lcAurenDecode) << "initializeSession new session installed (phase=Starting), notifying";
    }
    stateCondition.notify_all();
    displaced.reset();

    // The completion is moved in, not copied: a reference kept in this coroutine's frame would
    // keep it alive, and losing its other holders would no longer end the wait.
    co_return co_await Completion::Awaiter(std::move(completion), awaiterContext);
}

// Makes a session from one of three sources: the stream given, one from the factory, or, for a
// local URL without a stream, the path itself. Returns null when a URL that is not local has no
// stream. The session is not installed; that is left to the caller.
std::unique_ptr<DecodePipeline::Session> DecodePipeline::createSession(const QUrl &url,
                                                                       bool moveStreamToPipelineThread,
                                                                       std::shared_ptr<Stream> given)
{
    const bool local = StreamFactory::isLocalSource(url);
    std::shared_ptr<Stream> stream = given ? std::move(given) : StreamFactory::createStream(url);
    if (!stream && !local)
        return nullptr;

    // The serial tells sessions apart in reports that arrive late, when the session they came from
    // may already be destroyed.
    auto session = std::make_unique<Session>(this, stream, ++lastSessionSerial);
    Decoder::ReadFunction read;
    Decoder::SeekFunction seek;
    if (stream) {
        stream->setUrl(url);
        // Qt lets only the thread an object lives in move it elsewhere, so this cannot be put off
        // until the creating thread has ended.
        if (moveStreamToPipelineThread && stream->thread() != thread())
            stream->moveToThread(thread());
        // Connected before start(), so that nothing the stream reports while starting is lost.
        connectStream(*session, url);
        stream->start();
        read = session->makeReadFunction();
        seek = session->makeSeekFunction();
    } else {
        // Without a stream there is nothing to buffer, so progress is reported as complete at
        // once.
        Q_EMIT bufferProgressChanged(1.0);
    }

    // A stream given for a local URL (a local HLS playlist) is what the decoder reads, not the file.
    const QString path = stream ? QString() : url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // The decoder gets one kind of input: with a stream, the two functions, the stream's size and
    // an empty path; without one, empty functions, size -1 and the path.
    const std::int64_t size = stream ? stream->size() : -1;
    session->decoder = std::make_unique<Decoder>(std::move(read), std::move(seek), size, path);
    // The session outlives its decoder, so the stream outlives every call.
    if (stream) {
        session->decoder->setMediaTypeFunction([source = stream.get()] { return source->mediaType(); });
        session->decoder->setTimeSeekFunction(session->makeTimeSeekFunction());
        // Called by the reader, on the reader's thread, as read() is.
        session->decoder->setPartFunction([source = stream.get()] { return source->nextPartFollows(); });
    }
    if (moveStreamToPipelineThread)
        session->decoder->moveToThread(thread()); // created on a thread that is about to end
    // Captures the serial, not the session: an error emitted on another thread is queued to this
    // one, and by the time it runs the session may be gone.
    connect(session->decoder.get(), &Decoder::streamError, this,
            [this, serial = session->serial](const QString &message) { onDecoderError(serial, message); });
    return session;
}

void DecodePipeline::connectStream(Session &session, const QUrl &url)
{
    Stream *stream = session.stream.get();
    connect(stream, &Stream::errorOccurred, this, [this](const QString &message) {
        Q_EMIT sessionError(message.isEmpty() ? i18n("Stream error") : message);
    });
    if (player) {
        // Both ends are given as QMetaMethod because the player's type is unknown here, so a
        // missing signal shows only at run time, through the warning below.
        const QMetaMethod target = metadataSignalOf(player);
        if (target.isValid())
            connect(stream, QMetaMethod::fromSignal(&Stream::metadataReady), player, target);
        else
            qCWarning(lcAurenDecode) << "player has no currentPlayingForRadiosChanged signal, metadata of" << url
                                     << "is not forwarded";
    }
    connect(stream->bufferProgress(), &BufferProgress::progressChanged, this, &DecodePipeline::bufferProgressChanged);
    // Queued even if the stream emits on this thread, so receivers run from the event loop and not
    // inside the stream's own call. The four keep their order among themselves, but may arrive
    // after a direct signal that was emitted later.
    connect(stream, &Stream::streamStalled, this, &DecodePipeline::streamStalled, Qt::QueuedConnection);
    connect(stream, &Stream::streamBuffering, this, &DecodePipeline::streamBuffering, Qt::QueuedConnection);
    connect(stream, &Stream::streamBuffered, this, &DecodePipeline::streamBuffered, Qt::QueuedConnection);
    connect(stream, &Stream::seekableChanged, this, &DecodePipeline::streamSeekableChanged, Qt::QueuedConnection);
    connect(stream, &Stream::metadataPlaced, this, &DecodePipeline::streamMetadataPlaced);
    connect(stream, &Stream::tagsReceived, this, &DecodePipeline::streamTagsReceived);
}

void DecodePipeline::onDecoderError(std::uint64_t serial, const QString &message)
{
    qCDebug(lcAurenDecode) << "Decoder mid-stream error:" << message;
    {
        // A report that arrives after its session was stopped or replaced
        // belongs to nobody; the player must not see it as the current
        // source's error.
        Lock lock(stateMutex);
        if (!current || current->serial != serial || current->stopSource.stop_requested())
            return;
    }
    // Emitted with the lock released, because a receiver may call back into the pipeline, for
    // example stopSession(), which locks stateMutex itself.
    Q_EMIT sessionError(message);
}

void DecodePipeline::stopSession()
{
    {
        Lock lock(stateMutex);
        // Phase and stop requests change under the same lock, so no one can see a stopped phase
        // with a session that has not been asked to stop.
        m_phase = Phase::Stopped;
        requestSessionStops();
    }
    qCDebug(lcAurenDecode) << "stopSession() called requesting decode session stop";
    // Cancelled before the wait below, so the caller of initializeSession() gets this reason
    // without depending on how the decode loop ends. If the start was already answered, this does
    // nothing.
    cancelPendingStart(i18n("Session stopped"));
    if (preWarmThread.joinable()) {
        // Only asked to stop here and joined at the end, so it can wind down while the decode loop
        // does. The returned value is false if a stop had been requested before.
        const bool first = preWarmThread.request_stop();
        qCDebug(lcAurenDecode) << "stopSession() cancelling pre-warm thread" << first;
    }

    // The session goes with its decoder: its destruction stops the stream
    // (a radio stream would go on downloading) and cuts the stream's
    // signals, so nothing it still reports reaches the player.
    std::unique_ptr<Session> retired;
    {
        Lock lock(stateMutex);
        qCDebug(lcAurenDecode) << "stopSession() waiting for decodeLoopActive=false (current=" << bool(current) << ")";
        // The wait gives up the lock while it sleeps and holds it again on return, so the session
        // can be taken with the loop known to be inactive.
        waitForLoopInactive(lock);
        qCDebug(lcAurenDecode) << "stopSession() decode loop finished";
        retired = std::move(current);
    }
    retired.reset();
    if (preWarmThread.joinable()) {
        qCDebug(lcAurenDecode) << "stopSession() joining pre-warm thread";
        // Joined without holding stateMutex, so the thread can still take the lock on its way out.
        preWarmThread.join();
    }
    qCDebug(lcAurenDecode) << "stopSession() complete, thread still alive";
}

// Can be called again, as the destructor does: each step accepts a thread already joined and a
// session already gone. It must not run on the decode thread, which cannot join itself.
void DecodePipeline::stop()
{
    qCDebug(lcAurenDecode) << "stop() called FULL teardown";
    {
        Lock lock(stateMutex);
        requestSessionStops();
    }
    decodeThread.request_stop();
    cancelPendingStart(i18n("Full stop"));
    preWarmThread.request_stop();
    // Wakes a thread sleeping on the condition, which would otherwise not look at the stop request
    // and leave the join below hanging.
    stateCondition.notify_all();
    if (decodeThread.joinable()) {
        qCDebug(lcAurenDecode) << "stop() joining decode thread";
        decodeThread.join();
        qCDebug(lcAurenDecode) << "stop() decode thread joined";
    }
    if (preWarmThread.joinable())
        preWarmThread.join();
    std::unique_ptr<Session> retired;
    std::optional<std::pair<QUrl, std::unique_ptr<Session>>> retiredNext;
    {
        // Emptied only after both joins, so neither thread can install another session behind
        // this.
        Lock lock(stateMutex);
        retired = std::move(current);
        retiredNext = std::exchange(next, std::nullopt);
        m_phase = Phase::Idle;
        loopActive = false;
    }
    retired.reset();
    retiredNext.reset();
    qCDebug(lcAurenDecode) << "stop() full teardown complete";
}

void DecodePipeline::cancelPendingStart(const QString &reason)
{
    std::shared_ptr<Completion> start;
    {
        Lock lock(stateMutex);
        // Copied under the lock and cancelled outside it, since cancel() emits a signal.
        // pendingStart stays set, which does no harm: a Completion accepts only its first result.
        start = pendingStart;
    }
    if (start)
        start->cancel(reason);
}

bool DecodePipeline::requestSeek(std::chrono::milliseconds target)
{
    // The decoder is called with stateMutex released, so afterwards it must
    // still be the current one: a loop that ended in between retired it
    // without seeing the seek, and a promotion in between hands the seek on
    // to the promoted track.
    for (;;) {
        // Waits out a promotion first. The shared pointer keeps the decoder alive during the call
        // below, even if its session is retired meanwhile.
        const std::shared_ptr<Decoder> decoder = currentDecoder(true);
        if (!decoder)
            return false;
        decoder->requestSeek(target);
        Lock lock(stateMutex);
        // If another session took over, the loop repeats the seek on its decoder; if none is left,
        // the next round finds no decoder and returns false.
        if (current && current->decoder == decoder) {
            seekDuringRun = m_phase == Phase::Running;
            return true;
        }
    }
}

bool DecodePipeline::seekRequestedSinceChunk() const
{
    return decoding && decoding->seekRequested();
}

bool DecodePipeline::isActive() const
{
    Lock lock(stateMutex);
    return current && current->decoder;
}

bool DecodePipeline::hasFatalError() const
{
    // Does not wait for a promotion, so this query cannot block on one, and may answer for the
    // track about to be replaced.
    const std::shared_ptr<Decoder> decoder = currentDecoder(false);
    return decoder && decoder->hasFatalError();
}

bool DecodePipeline::decodeLoopActive() const
{
    return loopActive.load();
}

std::int64_t DecodePipeline::streamSize() const
{
    const std::shared_ptr<Stream> stream = currentStream();
    // -1 stands both for having no session and for a session that reads a local path without a
    // stream.
    return stream ? stream->size() : -1;
}

bool DecodePipeline::streamIsSeekable() const
{
    const std::shared_ptr<Stream> stream = currentStream();
    return stream && stream->isSeekable();
}

std::shared_ptr<Decoder> DecodePipeline::currentDecoder(bool afterPromotion) const
{
    Lock lock(stateMutex);
    // Sleeps with stateMutex released until the phase leaves Promoting. The session may have
    // changed by then, so current is read only afterwards.
    if (afterPromotion)
        stateCondition.wait(lock, [this] { return m_phase != Phase::Promoting; });
    return current ? current->decoder : nullptr;
}

std::shared_ptr<Stream> DecodePipeline::currentStream() const
{
    Lock lock(stateMutex);
    return current ? current->stream : nullptr;
}

DecodePipeline::Phase DecodePipeline::phase() const
{
    Lock lock(stateMutex);
    return m_phase;
}

void DecodePipeline::setSamplesCallback(SamplesCallback callback)
{
    // An empty callback is stored as a null pointer, so users need to test only the pointer.
    auto shared = callback ? std::make_shared<const SamplesCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(samplesCallbackMutex);
    // The old callback ends up in shared, which is declared before the lock and so destroyed after
    // it: its destructor runs without the mutex. A caller that fetched it earlier may still be
    // running it when this returns.
    samplesCallback.swap(shared);
}

void DecodePipeline::setBoundaryCallback(BoundaryCallback callback)
{
    auto shared = callback ? std::make_shared<const BoundaryCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(boundaryCallbackMutex);
    // Swapped for the same reason as the samples callback: the old one is destroyed after the
    // mutex is released.
    boundaryCallback.swap(shared);
}

void DecodePipeline::holdStartsForTest(bool held)
{
    {
        Lock lock(stateMutex);
        startsHeld = held;
    }
    stateCondition.notify_all();
}

void DecodePipeline::setAwaiterContext(QObject *context)
{
    // Read when initializeSession() begins to wait, so a change affects later starts and not one
    // already waiting.
    awaiterContext = context;
}

std::shared_ptr<const DecodePipeline::SamplesCallback> DecodePipeline::currentSamplesCallback()
{
    std::lock_guard lock(samplesCallbackMutex);
    // Returns a shared copy, so the callback can be invoked without the mutex and stays alive even
    // if it is replaced during the call.
    return samplesCallback;
}

std::shared_ptr<const DecodePipeline::BoundaryCallback> DecodePipeline::currentBoundaryCallback()
{
    std::lock_guard lock(boundaryCallbackMutex);
    return boundaryCallback;
}

InitResult DecodePipeline::makeSuccessResult(const FormatReady &format, bool isGapless)
{
    InitResult result;
    result.success = true;
    result.sampleRate = format.sampleRate;
    result.channels = format.channels;
    result.duration = format.duration;
    result.metaData = format.metaData;
    result.isGapless = isGapless;
    return result;
}

InitResult DecodePipeline::makeErrorResult(const QString &message, bool isGapless)
{
    InitResult result;
    result.isGapless = isGapless;
    result.errorMessage = message;
    return result;
}

InitResult DecodePipeline::makeCancelledResult(const QString &message, bool isGapless)
{
    // Also carries a message like an error; the cancelled flag is what lets a caller tell a stop
    // from a failure.
    InitResult result = makeErrorResult(message, isGapless);
    result.cancelled = true;
    return result;
}

// Call with stateMutex held, as it reads current and next. It only asks: the sessions stay in
// place until someone takes them out, after waitForLoopInactive() in the case of a running loop.
void DecodePipeline::requestSessionStops()
{
    if (current)
        current->stopSource.request_stop();
    if (next && next->second)
        next->second->stopSource.request_stop();
}

void DecodePipeline::waitForLoopInactive(Lock &lock)
{
    // The predicate is tested before sleeping, so an idle loop costs no wait. Other state under
    // stateMutex may change during the sleep, so do not rely on values read before the call.
    stateCondition.wait(lock, [this] { return !loopActive.load(); });
}

void DecodePipeline::setLoopActive(bool active)
{
    loopActive = active;
    // Only the change to inactive is announced, since waitForLoopInactive() waits for nothing
    // else.
    if (!active)
        stateCondition.notify_all();
}

} // namespace AurenMediaBackend
