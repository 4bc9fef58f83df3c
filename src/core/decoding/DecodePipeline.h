#pragma once

#include "aurenmediabackend_export.h"

#include "AurenIcyMetadata.h"
#include "decoding/FormatReady.h"
#include "decoding/InitResult.h"

#include "TrackGain.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>

namespace AurenMediaBackend {

class Completion;
class Decoder;
class Stream;

// Owns the decode thread ("auren-decode") and the decode sessions of one
// player: the current session and, for gapless playback, a pre-opened next
// one. A start is awaited as a task whose result arrives through a one-shot
// Completion; decoded samples go to the samples callback on the decode
// thread; the end of a track, fatal errors and stream state are reported
// through queued signals and the boundary callback.
//
// Threads:
//   owner thread  - construction, initializeSession and its await,
//                   stopSession, stop, requestSeek, the next-source calls,
//                   the queries and the callback setters; receives signals.
//   decode thread - decodeThreadMain and everything it calls: the decoder's
//                   initialize and decode loop, the samples and boundary
//                   callbacks, sessionFinished, Completion::setResult.
//   pre-warm      - ("auren-prewarm", one at a time) creates and initializes
//                   the announced next session; touches only `next`, under
//                   stateMutex.
// stateMutex is never held while calling a decoder, a callback, a stream or
// emitting a signal. initializeSession and stopSession block the owner
// thread until the decode thread has left its loop; every blocking wait on
// the decode thread wakes on the session's stop token, which both request
// first.
class AUREN_EXPORT DecodePipeline : public QObject
{
    Q_OBJECT

public:
    // What the decode thread tells the player at a track boundary.
    struct BoundaryEvent
    {
        enum Kind : int { TrackStart = 0, EndOfStream = 1 };

        Kind kind = EndOfStream;
        QUrl source;                   // the next track (TrackStart); empty otherwise
        std::int32_t sampleRate = 0;   // the next track's (TrackStart); 0 otherwise
        std::int32_t channels = 0;     // the next track's (TrackStart); 0 otherwise
        // TrackStart: the next track's, when known. EndOfStream: where the
        // decoded audio of the track that ended stopped, when known.
        std::optional<std::chrono::milliseconds> duration;
        bool seekable = false;         // the next track can seek (TrackStart)
        AurenMetaData metaData;        // the next track's tags (TrackStart)
        // The next track's loudness tags, albumContinues set when it carries
        // the album of the track it follows (TrackStart).
        TrackGain gain;
    };

    // Decode thread: once per non-empty chunk, in decode order; may block
    // (that pacing is wanted) but must wake on the stop token.
    using SamplesCallback = std::function<void(std::span<const float> samples, const std::stop_token &stop)>;
    // Decode thread, no pipeline lock held: for TrackStart true accepts the
    // hand-over; the answer to EndOfStream is ignored. Must not call
    // initializeSession, stopSession or stop.
    using BoundaryCallback = std::function<bool(const BoundaryEvent &event)>;

    enum class Phase { Idle = 0, Starting = 1, Running = 2, Finished = 3, Promoting = 4, Stopped = 5 };
    enum class NextAction { Wait = 0, RunSession = 1, PromoteNext = 2, Finalize = 3 };

    struct Session;

    // Starts the decode thread at once. player is the QObject parent and the
    // receiver of the streams' metadata (its currentPlayingForRadiosChanged
    // signal); it may be null.
    explicit DecodePipeline(QObject *player);
    ~DecodePipeline() override;

    // Stops the running session (no sessionFinished for it), installs a new
    // one for url and resolves once the decode thread has opened it. With a
    // start position the new decoder seeks there before its first chunk.
    // A given stream (not started, no URL set) is read instead of the one
    // StreamFactory would make for url: for sources that only a look at
    // their content tells apart.
    QCoro::Task<InitResult> initializeSession(QUrl url, bool isGapless,
                                              std::optional<std::chrono::milliseconds> startPosition = std::nullopt,
                                              std::shared_ptr<Stream> stream = {});
    // A session for url (stream started, decoder created, not initialized),
    // or null when the URL's source is not available here.
    std::unique_ptr<Session> createSession(const QUrl &url, bool moveStreamToPipelineThread,
                                           std::shared_ptr<Stream> stream = {});

    // Stops the current session and waits for the decode loop; the thread stays.
    void stopSession();
    // Full teardown, also of the decode thread; the pipeline cannot decode again.
    void stop();
    // Cancels the start in progress with reason (an already finished one stays as it is).
    void cancelPendingStart(const QString &reason);
    // Waits while a promotion is in progress, so that the seek lands on the
    // promoted session. False when there is no decoder to take the seek (the
    // track was decoded to its end, or stopped): nothing will be decoded.
    bool requestSeek(std::chrono::milliseconds target);
    // Decode thread, from the samples callback only: a seek was requested
    // after the decoder let the chunk being handed over through, so the
    // chunk belongs to the old position (the decoder applies the seek as
    // soon as the callback returns). Lock-free.
    bool seekRequestedSinceChunk() const;
    // Decode thread, from the samples callback only: the stream marker
    // (Stream::metadataPlaced) whose bytes the chunk being handed over is the
    // first decoded from; 0 for none.
    std::uint64_t chunkMarker() const { return decodingMarker; }
    // Decode thread, from the samples callback only: the loudness tags of
    // the track being decoded (a promoted track's once its TrackStart has
    // been accepted).
    const TrackGain &decodingTrackGain() const { return decodingGain; }

    // Gapless hand-over. Only sources StreamFactory::supportsGaplessPreWarm
    // accepts are kept (and opened ahead on the pre-warm thread); announcing
    // any other, or an empty URL, forgets the next source so the current
    // track finalizes normally.
    void setNextSource(const QUrl &url);
    void clearNextSource();
    // Stops and joins the pre-warm, drops a pre-opened session, keeps the URL.
    void cancelPreWarm();
    // Forgets the next source if it is still url.
    void dropFailedPreWarm(const QUrl &url);

    // Test seam: while held, the decode thread leaves a newly installed
    // session untaken and a pre-warm waits before it opens its session, as
    // a busy machine may make them do; a test then acts inside that window
    // instead of racing for it.
    void holdStartsForTest(bool held);

    bool isActive() const;
    bool hasFatalError() const;
    bool decodeLoopActive() const;
    std::int64_t streamSize() const;
    bool streamIsSeekable() const;
    Phase phase() const;

    void setSamplesCallback(SamplesCallback callback);
    void setBoundaryCallback(BoundaryCallback callback);
    // Owner thread, before the first start: the receiver through which
    // initializeSession's awaiters are resumed (Completion::Awaiter's
    // context), so that its owner can deliver the resumes still queued at
    // its teardown. It must outlive every start; null: one per await.
    void setAwaiterContext(QObject *context);

    static InitResult makeSuccessResult(const FormatReady &format, bool isGapless);
    static InitResult makeErrorResult(const QString &message, bool isGapless);
    static InitResult makeCancelledResult(const QString &message, bool isGapless);

Q_SIGNALS:
    void sessionError(const QString &message);
    void sessionFinished(const QUrl &source, bool hadFatalError);
    void bufferProgressChanged(double progress);
    void streamStalled();
    void streamBuffering();
    void streamBuffered();
    void streamSeekableChanged(bool seekable);
    // A session's stream placed metadata at a marker / gave tags of its own
    // (owner thread, as the stream reports them; a session's stream is cut
    // off when the session ends).
    void streamMetadataPlaced(std::uint64_t marker, const AurenIcyMetadata &metadata);
    void streamTagsReceived(const AurenMetaData &tags);

private:
    using Lock = std::unique_lock<std::mutex>;

    // Decode thread; entered and left with stateMutex held through lock.
    void decodeThreadMain(std::stop_token stop);
    void runCurrentSession(Lock &lock);
    void decode(Decoder &decoder, const std::stop_token &stop); // no lock held
    void finalizeSession(Lock &lock);
    bool promoteNext(Lock &lock);
    void preWarmMain(const std::stop_token &stop, const QUrl &url); // pre-warm thread
    std::unique_ptr<Session> takeNextSession(); // stateMutex held
    NextAction nextAction() const; // stateMutex held

    void requestSessionStops(); // stateMutex held
    void waitForLoopInactive(Lock &lock);
    void setLoopActive(bool active); // stateMutex held; notifies on false
    void connectStream(Session &session, const QUrl &url);
    // Taken under stateMutex and used after releasing it. afterPromotion
    // waits while a promotion is in progress, so the promoted track's
    // decoder is returned.
    std::shared_ptr<Decoder> currentDecoder(bool afterPromotion) const;
    std::shared_ptr<Stream> currentStream() const;
    void onDecoderError(std::uint64_t serial, const QString &message);
    std::shared_ptr<const SamplesCallback> currentSamplesCallback();
    std::shared_ptr<const BoundaryCallback> currentBoundaryCallback();

    // Shared so that the decode thread takes a reference under the mutex
    // instead of copying (and maybe allocating) the callable per chunk.
    std::mutex samplesCallbackMutex;
    std::shared_ptr<const SamplesCallback> samplesCallback; // guarded by samplesCallbackMutex
    std::mutex boundaryCallbackMutex;
    std::shared_ptr<const BoundaryCallback> boundaryCallback; // guarded by boundaryCallbackMutex

    QObject *const player; // owner thread; may be null
    QObject *awaiterContext = nullptr; // owner thread

    mutable std::mutex stateMutex;
    mutable std::condition_variable_any stateCondition; // notify_all on every change a waiter cares about
    // Guarded by stateMutex (loopActive is written under it, read without it too):
    std::atomic<bool> loopActive{false};
    Phase m_phase = Phase::Idle;
    QUrl currentUrl;
    std::unique_ptr<Session> current;
    // The announced next source and, once pre-warmed, its ready session.
    std::optional<std::pair<QUrl, std::unique_ptr<Session>>> next;
    bool finishedEmitted = false;
    bool seekDuringRun = false; // a seek reached the current decoder while its loop ran
    bool startsHeld = false;    // holdStartsForTest
    std::shared_ptr<Completion> pendingStart;
    const Decoder *decoding = nullptr; // decode thread only: the decoder whose loop runs
    std::uint64_t decodingMarker = 0;  // decode thread only: the marker of the chunk handed over
    TrackGain decodingGain;            // decode thread only: the tags of the track decoded now

    std::atomic<std::uint64_t> lastSessionSerial{0};
    std::jthread preWarmThread; // started, stopped and joined on the owner thread
    std::jthread decodeThread;  // started last, joined first
};

} // namespace AurenMediaBackend
