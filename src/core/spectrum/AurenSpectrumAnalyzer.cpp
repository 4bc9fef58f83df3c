/*
 * Ties a player's audio to a spectrum worker and hands the frames out as signals on the analyser's
 * own thread. The player's active sink writes PCM blocks into the pipe, the controller's worker
 * reads them, and each frame comes back through a queued call. Mode and playback state together
 * decide when the worker runs and what activeChanged() reports. The pipe is lent to the sink as a
 * raw pointer, so it has to be taken back before the analyser goes.
 */
#include "AurenSpectrumAnalyzer.h"

#include "AudioSink.h"
#include "FftController.h"
#include "player/AurenPlayerPrivate.h"

#include <QPointer>

using AurenMediaBackend::FftController;
using AurenMediaBackend::PcmBlock;
using AurenMediaBackend::Pipe;

class alignas(64) AurenSpectrumAnalyzerPrivate
{
public:
    static constexpr std::uint64_t kPipeCapacity = 256;

    explicit AurenSpectrumAnalyzerPrivate(AurenPlayer *p)
        : player(p)
    {
    }

    // Becomes null by itself when the player is deleted; the methods that reach for the player
    // test it first.
    QPointer<AurenPlayer> player;
    Pipe<PcmBlock> pipe{kPipeCapacity};
    // Must stay declared after `pipe`: it takes the pipe's address, and members are destroyed in
    // reverse order, so the worker is joined before the pipe goes.
    FftController controller{&pipe};
    AurenSpectrumAnalyzer::Mode mode = AurenSpectrumAnalyzer::Mode::Off;
    int frameRate = 60;
    bool announcedActive = false; // what activeChanged() said last
};

// The frame callback is set here, ahead of any setMode(), because the controller connects it to
// the processor only when it builds that processor.
AurenSpectrumAnalyzer::AurenSpectrumAnalyzer(AurenPlayer *player, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<AurenSpectrumAnalyzerPrivate>(player))
{
    // Runs on the worker; the frame reaches the analyser's thread queued, in
    // production order, and is dropped if the analyser is gone by then.
    d->controller.setFrameCallback([this](AurenFftFrame frame) {
        QMetaObject::invokeMethod(
            this, [this, frame = std::move(frame)]() { Q_EMIT frameReady(frame); }, Qt::QueuedConnection);
    });
    if (player) {
        connect(player, &AurenPlayer::trackChanged, this, &AurenSpectrumAnalyzer::onTrackChanged);
        connect(player, &AurenPlayer::playbackStateChanged, this,
                [this](AurenPlayer::PlaybackState newState) { onPlaybackStateChanged(newState); });
        // A player that goes while it plays says nothing about it first.
        connect(player, &QObject::destroyed, this, [this] {
            if (d->announcedActive)
                announceActive(false);
        });
    }
}

// With the mode Off, setMode() has already stopped the worker and detached the pipe. Otherwise
// both are done here, while `d` and the pipe inside it still exist.
AurenSpectrumAnalyzer::~AurenSpectrumAnalyzer()
{
    if (d->mode != Mode::Off) {
        d->controller.stopThread();
        attachPipe(false);
    }
}

AurenSpectrumAnalyzer::Mode AurenSpectrumAnalyzer::mode() const
{
    return d->mode;
}

int AurenSpectrumAnalyzer::frameRate() const
{
    return d->frameRate;
}

bool AurenSpectrumAnalyzer::isActive() const
{
    return d->mode != Mode::Off && d->player && d->player->playbackState() == AurenPlayer::PlaybackState::PlayingState;
}

std::uint64_t AurenSpectrumAnalyzer::fftPipeReady() const
{
    return d->pipe.consumer().ready();
}

// Changing between two modes that are both on leaves thread and history alone. Only a change from
// or to Off attaches or detaches the pipe.
void AurenSpectrumAnalyzer::setMode(Mode mode)
{
    if (mode == d->mode)
        return;
    const Mode previous = std::exchange(d->mode, mode);
    if (mode != Mode::Off && previous != Mode::Off) {
        d->controller.setMode(mode);
    } else if (mode != Mode::Off) {
        copyFormatFromPlayer();
        attachPipe(true);
        d->controller.setMode(mode);
        // Switching off does not pass Off to the controller, so at a later switch-on its setMode()
        // merely stores the new mode. This restart is then what starts the worker.
        if (d->player && d->player->playbackState() == AurenPlayer::PlaybackState::PlayingState)
            d->controller.restartThread();
    } else {
        d->controller.stopThread();
        attachPipe(false);
    }
    Q_EMIT modeChanged(mode);
    announceActive(isActive());
}

void AurenSpectrumAnalyzer::setFrameRate(int framesPerSecond)
{
    // Zero and negative rates become 1, and the signal reports the corrected value.
    const int rate = framesPerSecond < 2 ? 1 : framesPerSecond;
    if (rate == d->frameRate)
        return;
    d->frameRate = rate;
    d->controller.setFrameRate(rate);
    Q_EMIT frameRateChanged(rate);
}

void AurenSpectrumAnalyzer::onTrackChanged()
{
    if (d->mode == Mode::Off)
        return;
    copyFormatFromPlayer();
    // A fresh history: the new track's levels never mix with the last one's.
    d->controller.restartThread();
}

void AurenSpectrumAnalyzer::onPlaybackStateChanged(AurenPlayer::PlaybackState newState)
{
    if (d->mode == Mode::Off)
        return;
    // The pipe is attached again on each start because the active sink is looked up afresh.
    // Resuming from pause takes this path too, so the history starts empty then as well.
    if (newState == AurenPlayer::PlaybackState::PlayingState) {
        copyFormatFromPlayer();
        attachPipe(true);
        d->controller.restartThread();
        announceActive(true);
    } else if (newState == AurenPlayer::PlaybackState::StoppedState) {
        d->controller.stopThread();
        announceActive(false);
    } else if (d->announcedActive) {
        // Paused: the worker idles on an empty queue, but isActive() is false.
        announceActive(false);
    }
}

// Emits without comparing with the last value; a caller that must not repeat itself tests
// announcedActive first.
void AurenSpectrumAnalyzer::announceActive(bool active)
{
    d->announcedActive = active;
    Q_EMIT activeChanged(active);
}

void AurenSpectrumAnalyzer::copyFormatFromPlayer()
{
    if (!d->player)
        return;
    d->controller.setSampleRate(d->player->d->sampleRate);
    d->controller.setChannelCount(d->player->d->channels);
}

// Does nothing while the player has no active sink.
void AurenSpectrumAnalyzer::attachPipe(bool attach)
{
    if (!d->player)
        return;
    if (AudioSink *sink = d->player->d->activeSink())
        sink->setFftPipe(attach ? &d->pipe : nullptr);
}
