#pragma once

#include "aurenmediabackend_export.h"

#include "AudioSink.h"
#include "AurenAudioOutput.h"
#include "AurenPlayer.h"
#include "Pipe.h"
#include "decoding/DecodePipeline.h"
#include "playlist/PlaylistEntry.h"
#include "playlist/PlaylistWalk.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

class PositionEstimator;

// The controller behind AurenPlayer: turns the public calls and the
// asynchronous reports of the pipeline and the sink into the player's state
// model. Lives on the player's thread, where all its slots run; only
// writeToQueues and handleBoundaryEvent run on the decode thread.
class AUREN_EXPORT AurenPlayerPrivate : public QObject
{
    Q_OBJECT

public:
    using PlaybackState = AurenPlayer::PlaybackState;
    using MediaStatus = AurenPlayer::MediaStatus;
    using Error = AurenPlayer::Error;

    // A gapless track handed to the sink but not yet heard.
    struct PendingTrack
    {
        QUrl source;
        int sampleRate = 0;
        int channels = 0;
        std::optional<std::chrono::milliseconds> duration;
        bool seekable = false;
        AurenMetaData metaData;
    };

    // Outlives the controller while a load is suspended, so the load can tell
    // on resumption that its player is gone.
    struct AliveGuard
    {
        std::atomic<bool> alive{true};
    };

    AurenPlayerPrivate(AurenPlayer *player, AurenAudioOutput::Backend backend);

    void init();

    // Public operations of the player.
    void setSource(const QUrl &url);
    void setNextSource(const QUrl &url);
    void setStreamName(const QString &name);
    void setPosition(std::chrono::milliseconds position);
    void setPrefinishMark(std::chrono::milliseconds mark);
    void play();
    void pause();
    void stop();
    void stopPipeline();

    AudioSink *activeSink() const;
    // Hands the ReplayGain settings to the sink; the render thread takes them
    // at its next callback.
    void applyReplayGain();

    AurenPlayer *const q;
    AurenAudioOutput *audioOutput = nullptr; // written once in init(), before decoding can start

    // Decode thread (boundary callback) and player thread; the only lock here.
    QHash<std::uint32_t, PendingTrack> pendingTracks;
    std::mutex pendingTracksMutex;
    std::atomic<std::uint32_t> nextTrackId{0};
    std::uint64_t lastWriteGeneration = 0; // decode thread only
    // Where the audio of the last track decoded to its end stopped, in ms
    // (-1: none since the source was set, or unknown): stored by the
    // boundary callback at each end of stream.
    std::atomic<std::int64_t> decodedEnd{-1};

    // Receives the resumes of loads waiting for their start (declared before
    // the pipeline, so it outlives every start the pipeline holds).
    QObject loadAwaiters;
    AurenMediaBackend::DecodePipeline pipeline;
    AurenMediaBackend::Pipe<float> audioPipe{kAudioPipeCapacity};

    // Player thread only from here on, except the atomics.
    QUrl source;
    QUrl nextSource;
    PlaybackState playbackState = PlaybackState::StoppedState;
    MediaStatus status = MediaStatus::NoMedia;
    Error error = Error::NoError;
    QString errorString;
    PlaybackState playIntent = PlaybackState::StoppedState;
    std::optional<std::chrono::milliseconds> duration;
    bool seekable = false;
    bool sourceIsLocal = false;
    int sampleRate = 0;
    int channels = 0;
    double bufferProgress = 1.0;
    AurenAudioOutput::Backend requestedBackend;
    std::shared_ptr<AliveGuard> aliveGuard = std::make_shared<AliveGuard>();
    PositionEstimator *estimator = nullptr;
    bool internalReload = false;
    std::uint64_t loadGeneration = 0;
    std::chrono::milliseconds prefinishMark{2000};
    bool aboutToFinishEmitted = false;
    // Where the next load starts decoding: a seek that found no decoder to
    // take it, or one made while the load was under way (read by each start
    // the load makes, cleared when it completes).
    std::optional<std::chrono::milliseconds> loadStartPosition;
    // What is being heard: the tags (the decoder's of the track heard, with
    // the stream's own), and the radio title reached last; the titles whose
    // markers are on their way to the device, by marker.
    AurenMetaData metaData;
    AurenMetaData trackTags;
    AurenMetaData streamTags;
    AurenIcyMetadata nowPlaying;
    QHash<std::uint64_t, AurenIcyMetadata> placedTitles;
    // What the sink applies; kept here too so that it reads back without a sink.
    AurenMediaBackend::ReplayGainSettings replayGain;
    // The title a playlist gave the entry being played; empty otherwise.
    QString entryTitle;
    // The load whose playlist entry is being opened (0: none): the stream
    // errors of that attempt are held in heldStreamError, not reported.
    std::uint64_t holdingStreamErrors = 0;
    std::optional<QString> heldStreamError;

    static constexpr std::uint64_t kAudioPipeCapacity = 65536;

private Q_SLOTS:
    void onDecodeError(const QString &message);
    void onStreamStalled();
    void onStreamBuffering();
    void onStreamBuffered();
    void onStreamSeekable(bool seekable);
    void onDecodeFinished(const QUrl &source, bool hadFatalError);
    void onSinkTrackStarted(std::uint32_t trackId, std::optional<std::chrono::milliseconds> duration);
    void onSinkFormatChangeRequired(int sampleRate, int channels);
    void onStreamMetadataPlaced(std::uint64_t marker, const AurenIcyMetadata &metadata);
    void onStreamTags(const AurenMetaData &tags);
    void onSinkMarkerReached(std::uint64_t marker);

private:
    void setStatus(MediaStatus s);
    void setStatusDirect(MediaStatus s);
    bool hasLoadedStatus() const;
    bool takesStreamStatus() const;
    void setPlaybackState(PlaybackState s);
    void raiseError(Error code, const QString &message);
    void clearError();
    void reportAudioDeviceFailure();
    void openSinkForIntent(int sampleRate, int channels, PlaybackState intent);
    void closeSink();
    void rewindEstimator();
    void clearStreamName();
    void clearPendingTracks();
    // What is being heard (AurenPlayerHeard.cpp).
    void setTrackTags(const AurenMetaData &tags);
    void updateMetaData();
    void forgetHeard();
    // setSource, step by step.
    bool handledAsSameSource(const QUrl &url);
    void retireSource(std::chrono::milliseconds start, AudioSink::PositionResetMode mode);
    void stopForNewSource();
    void resetForSource(const QUrl &url, std::chrono::milliseconds start);
    bool announceSource(const QUrl &url, bool internal); // false when there is nothing to load
    void beginLoad();
    QCoro::Task<void> startLoad(QUrl source, std::uint64_t generation);
    // What a load opened: the source itself or, for a playlist, the entry
    // that opened (or the last one tried), with the title it goes by.
    struct OpenedSource
    {
        AurenMediaBackend::InitResult result;
        QUrl url;
        QString title;
    };
    // Opens url, or the first entry of its playlist that opens, through
    // nested playlists within the bounds of walk; depth counts the levels
    // of playlist above url. Touches the controller only while guard is
    // alive and generation is the current load.
    QCoro::Task<OpenedSource> openSource(QUrl url, std::uint64_t generation, std::shared_ptr<AliveGuard> guard,
                                         AurenMediaBackend::PlaylistWalk &walk, int depth, QString title);
    QCoro::Task<OpenedSource> openEntries(QList<AurenMediaBackend::PlaylistEntry> entries, std::uint64_t generation,
                                          std::shared_ptr<AliveGuard> guard, AurenMediaBackend::PlaylistWalk &walk,
                                          int depth, QUrl playlist, QString title);
    bool loadIsCurrent(const AliveGuard &guard, std::uint64_t generation) const;
    // What of the next source the pipeline may open ahead: the source, or
    // nothing for a local playlist.
    static QUrl openedAhead(const QUrl &next);
    void setEntryTitle(const QString &title);
    // setPosition, step by step. seekTo does every seek that is made, also
    // the one a load makes to a target asked before its stream was known.
    void seekTo(std::chrono::milliseconds position);
    std::chrono::milliseconds clampToDuration(std::chrono::milliseconds position) const;
    std::chrono::milliseconds seekTarget(std::chrono::milliseconds position) const;
    bool flushSinkForSeek(AudioSink &sink, std::chrono::milliseconds target);
    void rearmTrackEnd(std::chrono::milliseconds target);
    void decodeAfreshFrom(std::chrono::milliseconds target);
    // Decode thread.
    void writeToQueues(std::span<const float> samples, const std::stop_token &stop);
    bool waitForQueueReady(AudioSink &sink, const std::stop_token &stop) const;
    void placeChunkMarker(AudioSink &sink, std::uint64_t generation);
    bool handleBoundaryEvent(const AurenMediaBackend::DecodePipeline::BoundaryEvent &event);
    void resolvePendingTrackAtSeek();
    void applyPendingTrack(const PendingTrack &track);
    void onBufferProgress(double progress);
    void checkPrefinish(std::chrono::milliseconds position);
    void adoptDecodedEnd();
    void onSinkDrained();
    void startNextAfterDrain(const QUrl &url);
    void closeDrainedSink();
    void reload(const char *reason);
};
