#pragma once

#include "aurenmediabackend_export.h"

#include "AurenAudioOutput.h"
#include "AurenDuration.h"
#include "AurenIcyMetadata.h"
#include "AurenMetaData.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class AurenPlayerPrivate;

/// One playback channel: a current source (local file, remote file, internet
/// radio stream or audio CD track) and an optional next source joined to it
/// without a gap.
///
/// A source that is a station playlist (by the server's "Content-Type", or
/// by its extension for local files and "text/plain" answers) plays its
/// first entry that opens; the error of the last entry tried is reported
/// only when none opens. Playlists may name playlists three levels deep; a
/// playlist from the network may name only http and https entries.
///
/// Every public function must be called on the thread that owns the player;
/// none is thread-safe. Reports arrive as signals on that thread.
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
    Q_PROPERTY(AurenIcyMetadata nowPlaying READ nowPlaying NOTIFY nowPlayingChanged FINAL)
    Q_PROPERTY(AurenMetaData metaData READ metaData NOTIFY metaDataChanged FINAL)
    Q_PROPERTY(ReplayGainMode replayGainMode READ replayGainMode WRITE setReplayGainMode
                   NOTIFY replayGainModeChanged FINAL)
    Q_PROPERTY(double replayGainPreamp READ replayGainPreamp WRITE setReplayGainPreamp
                   NOTIFY replayGainPreampChanged FINAL)
    Q_PROPERTY(bool replayGainPreventClipping READ replayGainPreventClipping WRITE setReplayGainPreventClipping
                   NOTIFY replayGainPreventClippingChanged FINAL)
    Q_PROPERTY(double replayGainFallback READ replayGainFallback WRITE setReplayGainFallback
                   NOTIFY replayGainFallbackChanged FINAL)
    Q_PROPERTY(QString entryTitle READ entryTitle NOTIFY entryTitleChanged FINAL)

public:
    /// Whether audio is being rendered.
    enum class PlaybackState : int {
        StoppedState = 0, ///< nothing is being rendered; the initial state
        PlayingState = 1, ///< the audio device is running
        PausedState = 2,  ///< the device is open and paused
    };
    Q_ENUM(PlaybackState)

    /// How far the current source has got.
    enum class MediaStatus : int {
        NoMedia = 0,        ///< no source: the initial status, or the empty source was set
        LoadingMedia = 1,   ///< the source's decode session is being opened
        LoadedMedia = 2,    ///< the session is open and the format is known
        BufferingMedia = 3, ///< a network source is refilling its buffer
        StalledMedia = 4,   ///< a network source has stopped delivering data
        BufferedMedia = 5,  ///< a network source has enough data buffered
        EndOfMedia = 6,     ///< the last sample of the source has been heard
        InvalidMedia = 7,   ///< the source could not be opened or decoding failed
    };
    Q_ENUM(MediaStatus)

    /// What went wrong last; errorString() has the translated text.
    enum class Error : int {
        NoError = 0,       ///< cleared by a new source and by a successful load
        ResourceError = 1, ///< the audio output device failed
        FormatError = 2,   ///< a local source failed to open or to decode
        NetworkError = 3,  ///< a non-local source failed to open or to decode
        AccessDenied = 4,  ///< for clients; never set by the library
    };
    Q_ENUM(Error)

    /// Which loudness tag levels the tracks. The gain switches at the exact
    /// first sample of a gaplessly joined track and stays through seeks.
    enum class ReplayGainMode : int {
        Off = 0,   ///< no levelling; the initial value
        Track = 1, ///< each track's own gain (its album gain when it has no track gain)
        Album = 2, ///< the album's gain (the track gain when there is no album gain)
        /// Album gain for a track joined gaplessly to a track with the same
        /// album tag, track gain otherwise (the first track of a run, a track
        /// after another album). Decided per track, so that the level never
        /// changes in the middle of one.
        Auto = 3,
    };
    Q_ENUM(ReplayGainMode)

    /// A player on the automatic output backend (AurenAudioOutput::Backend::Auto).
    /// Starts the "auren-decode" thread and opens nothing until a source plays.
    explicit AurenPlayer(QObject *parent = nullptr);
    /// A player that asks for `backend` first; the output selection decides
    /// what is really opened (see AurenAudioOutput::backend()).
    AurenPlayer(AurenAudioOutput::Backend backend, QObject *parent);
    /// Stops any load or playback, joins the engine's threads and closes the device.
    ~AurenPlayer() override;

    /// The current source; empty when none was set.
    QUrl source() const;
    /// The source armed to follow the current one without a gap.
    QUrl nextSource() const;
    /// The playback state; changes are announced by playbackStateChanged().
    PlaybackState playbackState() const;
    /// The media status; changes are announced by statusChanged().
    MediaStatus status() const;
    /// The last error; NoError after a new source or a successful load.
    Error error() const;
    /// The translated text of the last error; empty when there is none.
    QString errorString() const;
    /// The current source's length; empty while unknown (for radio, always).
    std::optional<std::chrono::milliseconds> duration() const;
    /// The played position, advancing smoothly between the device's reports
    /// and emitted every 50 ms while playing through positionChanged().
    std::chrono::milliseconds position() const;
    /// Whether setPosition() can move within the current source.
    bool isSeekable() const;
    /// The same as isSeekable().
    bool seekable() const;
    /// The network buffer's fill, 0 to 1; 1.0 until the pipeline reports a fill.
    double bufferProgress() const;
    /// How long before the end of a track aboutToFinish() is emitted; 2000 ms by default.
    std::chrono::milliseconds prefinishMark() const;
    /// Volume, mute and the chosen backend; never null, owned by the player.
    AurenAudioOutput *audioOutput() const;
    /// The name the sound server shows for this player's stream; empty without a sink.
    QString streamName() const;
    /// The radio metadata of what is being heard: it changes when the first
    /// sample decoded from the bytes after a metadata block is rendered, not
    /// when the block arrives (see currentPlayingForRadiosChanged()). Empty
    /// for sources that are no radio streams, and after a new source or stop().
    AurenIcyMetadata nowPlaying() const;
    /// The tags of the track being heard (for radio, the station's headers);
    /// empty while unknown. For a track joined without a gap it changes when
    /// that track is heard, together with trackChanged().
    AurenMetaData metaData() const;
    /// Which loudness tag levels the tracks; Off by default.
    ReplayGainMode replayGainMode() const;
    /// dB added to every tagged gain, -15 to +15; 0 by default.
    double replayGainPreamp() const;
    /// Whether a gain is lowered so that the tagged peak times the gain stays
    /// at or below full scale; true by default. Without a peak tag nothing
    /// is lowered.
    bool replayGainPreventClipping() const;
    /// dB applied (without the preamp) to sources that carry no gain, -15 to
    /// +15; 0 by default.
    double replayGainFallback() const;
    /// When the source is a station playlist (.pls, .m3u, .m3u8, .xspf), the
    /// title the playlist gives the entry that is playing; empty otherwise.
    /// Show it until currentPlayingForRadiosChanged() brings the stream's own.
    QString entryTitle() const;

public Q_SLOTS:
    /// Stops what plays, clears the error, position, duration and next source,
    /// sets LoadingMedia (NoMedia for an empty URL) and starts loading in the
    /// background. Emits nextSourceChanged() and sourceChanged(); the result
    /// arrives as statusChanged() (LoadedMedia or InvalidMedia with errorChanged()).
    void setSource(const QUrl &source);
    /// Arms the source to follow the current one. Local files and CD tracks
    /// are decoded ahead and joined without a gap; other sources start once
    /// the current one has played out. Emits nextSourceChanged().
    void setNextSource(const QUrl &nextSource);
    /// Names this player's stream on the sound server; emits streamNameChanged().
    void setStreamName(const QString &name);
    /// Seeks within a seekable source; emits positionChanged() with the new position.
    void setPosition(std::chrono::milliseconds position);
    /// Sets when aboutToFinish() comes; emits prefinishMarkChanged() when it changes.
    void setPrefinishMark(std::chrono::milliseconds msec);
    /// Plays the current source, opening or resuming the device; while the
    /// source is still loading it plays as soon as it is loaded. After
    /// EndOfMedia it starts the source again.
    void play();
    /// Pauses the device, keeping what it holds; emits playbackStateChanged().
    void pause();
    /// Stops playback and rewinds to the start; the source stays loaded.
    void stop();
    /// Applies from the next rendered sample on; emits replayGainModeChanged().
    void setReplayGainMode(AurenPlayer::ReplayGainMode mode);
    /// Clamped to -15..+15 dB; NaN is ignored. Applies from the next rendered
    /// sample; emits replayGainPreampChanged() when the value changes.
    void setReplayGainPreamp(double db);
    /// Applies from the next rendered sample; emits replayGainPreventClippingChanged().
    void setReplayGainPreventClipping(bool prevent);
    /// Clamped to -15..+15 dB; NaN is ignored. Applies from the next rendered
    /// sample; emits replayGainFallbackChanged() when the value changes.
    void setReplayGainFallback(double db);

Q_SIGNALS:
    /// A new source was accepted by setSource(), or a gapless switch made the
    /// next source current.
    void sourceChanged();
    /// The next source was set, cleared, or consumed by a gapless switch.
    void nextSourceChanged();
    /// A gapless switch: the next source's first sample is being heard.
    void trackChanged();
    /// The playback state changed from `oldState` to `newState`.
    void playbackStateChanged(AurenPlayer::PlaybackState newState, AurenPlayer::PlaybackState oldState);
    /// Emitted right after every playbackStateChanged(), with the same arguments.
    void stateChanged(AurenPlayer::PlaybackState newState, AurenPlayer::PlaybackState oldState);
    /// The media status changed.
    void statusChanged(AurenPlayer::MediaStatus status);
    /// The error or its text changed, and after every failed load or decode error.
    void errorChanged(AurenPlayer::Error error);
    /// A duration became known (after a load or a gapless switch); never empty.
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    /// The position moved: every 50 ms while playing, and at seeks, stops and ends.
    void positionChanged(std::chrono::milliseconds position);
    /// Whether the current source can be seeked changed.
    void seekableChanged(bool seekable);
    /// The network buffer's fill changed.
    void bufferProgressChanged(double progress);
    /// setPrefinishMark() changed the mark.
    void prefinishMarkChanged(std::chrono::milliseconds msec);
    /// The stream name was set, or reset to empty by a new source or a gapless switch.
    void streamNameChanged(const QString &name);
    /// Once per track, when the time left falls within prefinishMark(): the
    /// moment to call setNextSource().
    void aboutToFinish();
    /// An internet radio stream reported new now-playing metadata, as its
    /// block arrived: seconds before its song is heard (see nowPlayingChanged()).
    void currentPlayingForRadiosChanged(const AurenIcyMetadata &metadata);
    /// nowPlaying() changed: the song of `metadata` is being heard now.
    void nowPlayingChanged(const AurenIcyMetadata &metadata);
    /// metaData() changed.
    void metaDataChanged(const AurenMetaData &metaData);
    /// setReplayGainMode() changed the mode.
    void replayGainModeChanged(AurenPlayer::ReplayGainMode mode);
    /// setReplayGainPreamp() changed the preamp.
    void replayGainPreampChanged(double db);
    /// setReplayGainPreventClipping() changed the clipping guard.
    void replayGainPreventClippingChanged(bool prevent);
    /// setReplayGainFallback() changed the fallback gain.
    void replayGainFallbackChanged(double db);
    /// entryTitle() changed: a playlist entry opened, or a new source or a
    /// gapless switch cleared it.
    void entryTitleChanged(const QString &title);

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
