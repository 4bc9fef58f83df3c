#pragma once

#include "aurenmediabackend_export.h"

#include "AurenFftFrame.h"
#include "AurenPlayer.h"

#include <QObject>

#include <cstdint>
#include <memory>

class AurenSpectrumAnalyzerPrivate;

/// Frequency frames (bars and detailed levels) of what a player renders. While its mode is not Off, the
/// player's sink copies every rendered buffer into the analyser's queue and a
/// worker thread ("auren-fft") turns it into frames at about frameRate per
/// second of audio, while the player plays. Frames arrive as frameReady on
/// the analyser's thread, in the order they were computed.
///
/// All functions are called on the thread of the player's signals.
class AUREN_EXPORT AurenSpectrumAnalyzer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "AurenSpectrumAnalyzer")
    Q_CLASSINFO("QML.Creatable", "false")
    Q_CLASSINFO("QML.UncreatableReason", "Construct it in C++ with a AurenPlayer")
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged FINAL)
    Q_PROPERTY(int frameRate READ frameRate WRITE setFrameRate NOTIFY frameRateChanged FINAL)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged FINAL)

public:
    /// Which frequency levels the frames carry.
    enum class Mode : int {
        Off = 0,          ///< no analysis: nothing is copied, no worker runs
        BarsOnly = 1,     ///< the 24 bars only
        DetailedOnly = 2, ///< the 512 detailed levels only
        Both = 3,         ///< bars and detailed levels
    };
    Q_ENUM(Mode)

    /// An analyser of what `player` renders, in mode Off; the player must
    /// live on the analyser's thread. The analyser does not own the player.
    AurenSpectrumAnalyzer(AurenPlayer *player, QObject *parent = nullptr);
    ~AurenSpectrumAnalyzer() override;

    /// The current mode; Off at first.
    Mode mode() const;
    /// Frames per second of audio; 60 at first.
    int frameRate() const;
    /// The mode is not Off, the player still exists and it is playing.
    bool isActive() const;
    /// Blocks waiting in the analyser's queue.
    std::uint64_t fftPipeReady() const;

public Q_SLOTS:
    /// Starts (from Off), changes or stops the analysis; emits modeChanged()
    /// and activeChanged() when the mode changes.
    void setMode(AurenSpectrumAnalyzer::Mode mode);
    /// Frames per second of audio; values below 2 become 1.
    void setFrameRate(int framesPerSecond);

Q_SIGNALS:
    /// setMode() changed the mode.
    void modeChanged(AurenSpectrumAnalyzer::Mode mode);
    /// setFrameRate() changed the rate.
    void frameRateChanged(int rate);
    /// Carries isActive(); emitted by every setMode(), and when the player
    /// starts, pauses or stops playing or is destroyed.
    void activeChanged(bool active);
    /// A new frame, computed on "auren-fft" and delivered on the analyser's thread.
    void frameReady(AurenFftFrame frame);

private:
    void onTrackChanged();
    void onPlaybackStateChanged(AurenPlayer::PlaybackState newState);
    void announceActive(bool active);
    void copyFormatFromPlayer();
    void attachPipe(bool attach);

    std::unique_ptr<AurenSpectrumAnalyzerPrivate> d;
};
