#pragma once

#include "aurenmediabackend_export.h"

#include "AurenAudioOutput.h"
#include "AurenDuration.h"
#include "AurenIcyMetadata.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class AurenPlayerPrivate;

// One playback channel: a current source (local file, remote file, internet
// radio stream or audio CD track) and an optional next source joined to it
// without a gap.
//
// Every public function must be called on the thread that owns the player;
// none is thread-safe. Reports arrive as signals on that thread.
class AUREN_EXPORT AurenPlayer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "AurenPlayer")
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    Q_PROPERTY(QUrl nextSource READ nextSource WRITE setNextSource NOTIFY nextSourceChanged FINAL)
    Q_PROPERTY(PlaybackState playbackState READ playbackState NOTIFY playbackStateChanged FINAL)
    Q_PROPERTY(MediaStatus status READ status NOTIFY statusChanged FINAL)
    Q_PROPERTY(Error error READ error NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorChanged FINAL)
    Q_PROPERTY(AurenDuration duration READ durationValue NOTIFY durationChanged FINAL)
    Q_PROPERTY(AurenDuration position READ positionValue WRITE setPositionValue NOTIFY positionChanged FINAL)
    Q_PROPERTY(bool seekable READ isSeekable NOTIFY seekableChanged FINAL)
    Q_PROPERTY(double bufferProgress READ bufferProgress NOTIFY bufferProgressChanged FINAL)
    Q_PROPERTY(AurenDuration prefinishMark READ prefinishMarkValue WRITE setPrefinishMarkValue
                   NOTIFY prefinishMarkChanged FINAL)
    Q_PROPERTY(AurenAudioOutput *audioOutput READ audioOutput CONSTANT FINAL)
    Q_PROPERTY(QString streamName READ streamName WRITE setStreamName NOTIFY streamNameChanged FINAL)

public:
    enum class PlaybackState : int {
        StoppedState = 0, // nothing is being rendered
        PlayingState = 1, // the audio device is running
        PausedState = 2,  // the device is open and paused
    };
    Q_ENUM(PlaybackState)

    enum class MediaStatus : int {
        NoMedia = 0,
        LoadingMedia = 1,   // the source's decode session is being opened
        LoadedMedia = 2,    // the session is open and the format is known
        BufferingMedia = 3, // a network source is refilling its buffer
        StalledMedia = 4,   // a network source has stopped delivering data
        BufferedMedia = 5,  // a network source has enough data buffered
        EndOfMedia = 6,     // the last sample of the source has been heard
        InvalidMedia = 7,   // the source could not be opened or decoding failed
    };
    Q_ENUM(MediaStatus)

    enum class Error : int {
        NoError = 0,
        ResourceError = 1, // the audio output device failed
        FormatError = 2,   // a local source failed to open or to decode
        NetworkError = 3,  // a non-local source failed to open or to decode
        AccessDenied = 4,  // for clients; never set by the library
    };
    Q_ENUM(Error)

    explicit AurenPlayer(QObject *parent = nullptr);
    AurenPlayer(AurenAudioOutput::Backend backend, QObject *parent);
    ~AurenPlayer() override;

    QUrl source() const;
    QUrl nextSource() const;
    PlaybackState playbackState() const;
    MediaStatus status() const;
    Error error() const;
    QString errorString() const;
    std::optional<std::chrono::milliseconds> duration() const; // empty while unknown
    std::chrono::milliseconds position() const;
    bool isSeekable() const;
    bool seekable() const;
    double bufferProgress() const; // 1.0 until the pipeline reports a fill
    std::chrono::milliseconds prefinishMark() const;
    AurenAudioOutput *audioOutput() const; // never null
    QString streamName() const;            // empty without a sink

public Q_SLOTS:
    void setSource(const QUrl &source);
    void setNextSource(const QUrl &nextSource);
    void setStreamName(const QString &name);
    void setPosition(std::chrono::milliseconds position);
    void setPrefinishMark(std::chrono::milliseconds msec);
    void play();
    void pause();
    void stop();

Q_SIGNALS:
    void sourceChanged();
    void nextSourceChanged();
    void trackChanged();
    void playbackStateChanged(AurenPlayer::PlaybackState newState, AurenPlayer::PlaybackState oldState);
    void stateChanged(AurenPlayer::PlaybackState newState, AurenPlayer::PlaybackState oldState);
    void statusChanged(AurenPlayer::MediaStatus status);
    void errorChanged(AurenPlayer::Error error);
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    void positionChanged(std::chrono::milliseconds position);
    void seekableChanged(bool seekable);
    void bufferProgressChanged(double progress);
    void prefinishMarkChanged(std::chrono::milliseconds msec);
    void streamNameChanged(const QString &name);
    void aboutToFinish();
    void currentPlayingForRadiosChanged(const AurenIcyMetadata &metadata);

private:
    AurenDuration durationValue() const;
    AurenDuration positionValue() const;
    void setPositionValue(const AurenDuration &position);
    AurenDuration prefinishMarkValue() const;
    void setPrefinishMarkValue(const AurenDuration &mark);

    friend class AurenPlayerPrivate;
    friend class Diagnostics;            // read-only probe into the controller
    friend class AurenSpectrumAnalyzer;  // reaches the sink through the controller

    AurenPlayerPrivate *d; // owned; created in the constructor, deleted in the destructor
};
