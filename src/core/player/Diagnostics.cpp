/*
 * Answers queries about a player by forwarding them to the objects that hold the values.
 * controller() gives access to the player's private state, and sink() goes through it to the sink
 * active at that moment. The getters look these up afresh on each call, so no reading is cached
 * and a change of sink shows at the next query. When a link is missing, a getter returns a
 * fallback value.
 */
#include "Diagnostics.h"

#include "AudioSink.h"
#include "AurenSpectrumAnalyzer.h"
#include "player/AurenPlayerPrivate.h"

#include <QPointer>

class DiagnosticsPrivate
{
public:
    explicit DiagnosticsPrivate(AurenPlayer *p)
        : player(p)
    {
    }

    AurenPlayer *const player; // the parent; not guarded
    // Turns null by itself when the analyzer is destroyed; fftQueueSize() then reports 0.
    QPointer<AurenSpectrumAnalyzer> analyzer;
};

Diagnostics::Diagnostics(AurenPlayer *player)
    : QObject(player)
    , d(std::make_unique<DiagnosticsPrivate>(player))
{
}

Diagnostics::~Diagnostics() = default;

AurenPlayerPrivate *Diagnostics::controller() const
{
    return d->player ? d->player->d : nullptr;
}

AudioSink *Diagnostics::sink() const
{
    const AurenPlayerPrivate *c = controller();
    return c ? c->activeSink() : nullptr;
}

void Diagnostics::setSpectrumAnalyzer(AurenSpectrumAnalyzer *analyzer)
{
    d->analyzer = analyzer;
}

std::optional<std::chrono::microseconds> Diagnostics::audioBufferDuration() const
{
    const AudioSink *s = sink();
    return s ? s->audioBufferDuration() : std::nullopt;
}

std::int32_t Diagnostics::audioBufferFrames() const
{
    const AudioSink *s = sink();
    // -1 tells a missing sink apart from a count of 0 frames.
    return s ? s->audioBufferFrames() : -1;
}

std::uint64_t Diagnostics::decodeQueueSize() const
{
    AurenPlayerPrivate *c = controller();
    return c ? c->audioPipe.consumer().ready() : 0;
}

std::uint64_t Diagnostics::audioSamplesRead() const
{
    const AudioSink *s = sink();
    // Without a sink this is the largest 64-bit value, so 0 can still mean that nothing was
    // consumed yet.
    return s ? s->samplesConsumed() : ~std::uint64_t(0);
}

std::uint64_t Diagnostics::fftQueueSize() const
{
    return d->analyzer ? d->analyzer->fftPipeReady() : 0;
}

bool Diagnostics::decodeLoopActive() const
{
    const AurenPlayerPrivate *c = controller();
    return c && c->pipeline.decodeLoopActive();
}

bool Diagnostics::hasActiveDecoder() const
{
    const AurenPlayerPrivate *c = controller();
    return c && c->pipeline.isActive();
}

bool Diagnostics::isAudioActive() const
{
    const AudioSink *s = sink();
    // A sink can be had only through a player, so d->player needs no check of its own after `s`.
    return s && s->isDeviceOpen() && d->player->playbackState() != AurenPlayer::PlaybackState::StoppedState;
}

std::int32_t Diagnostics::audioUnderrunCount() const
{
    const AudioSink *s = sink();
    return s ? s->underrunCount() : 0;
}

std::chrono::milliseconds Diagnostics::audioPosition() const
{
    const AudioSink *s = sink();
    return s ? s->position() : std::chrono::milliseconds(0);
}

bool Diagnostics::isQueueReady() const
{
    const AudioSink *s = sink();
    return s && s->isQueueReady();
}

bool Diagnostics::isFlushPending() const
{
    const AudioSink *s = sink();
    return s && s->isFlushPending();
}

AudioSink *Diagnostics::audioSink() const
{
    return sink();
}
