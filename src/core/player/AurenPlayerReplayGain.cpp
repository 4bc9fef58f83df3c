// AurenPlayer, loudness levelling: the settings live in the controller and
// go to the sink, whose render callback applies them from its next sample.

#include "AurenPlayer.h"

#include "AudioSink.h"
#include "framework/Logging.h"
#include "player/AurenPlayerPrivate.h"

#include <algorithm>
#include <cmath>

using namespace AurenMediaBackend;

namespace {

// NaN says nothing about the level wanted; anything else is kept in range.
// The value to store, or none when nothing changes.
std::optional<float> changedAdjustment(float current, double db, const char *what)
{
    if (std::isnan(db)) {
        qCDebug(lcAurenPlayer) << "ignoring a ReplayGain" << what << "that is not a number";
        return std::nullopt;
    }
    const double limit = ReplayGainSettings::kMaxAdjustmentDb;
    // Infinities get past the NaN test and are clamped here like other oversized requests, ending
    // at plus or minus the limit.
    if (std::abs(db) > limit)
        qCDebug(lcAurenPlayer) << "clamping the ReplayGain" << what << "of" << db << "dB to" << limit << "dB";
    const auto value = float(std::clamp(db, -limit, limit));
    // The comparison comes after clamping and narrowing to float. Setting 0.1 twice therefore
    // counts as unchanged the second time, whereas the double 0.1 would never equal the stored
    // float. A request beyond the limit is also unchanged once the limit is stored.
    return value == current ? std::nullopt : std::optional<float>(value);
}

} // namespace

AurenPlayer::ReplayGainMode AurenPlayer::replayGainMode() const
{
    return ReplayGainMode(int(d->replayGain.mode));
}

double AurenPlayer::replayGainPreamp() const
{
    return d->replayGain.preampDb;
}

bool AurenPlayer::replayGainPreventClipping() const
{
    return d->replayGain.preventClipping;
}

double AurenPlayer::replayGainFallback() const
{
    return d->replayGain.fallbackDb;
}

void AurenPlayer::setReplayGainMode(ReplayGainMode mode)
{
    // A cast can put other integers into the enum; this test relies on Off and Auto being its
    // lowest and highest values.
    if (mode < ReplayGainMode::Off || mode > ReplayGainMode::Auto) {
        qCDebug(lcAurenPlayer) << "ignoring an unknown ReplayGain mode" << int(mode);
        return;
    }
    // Converted by number, as the getter does in reverse, so both enums must keep matching values.
    const auto value = ReplayGainSettings::Mode(int(mode));
    if (value == d->replayGain.mode)
        return;
    d->replayGain.mode = value;
    // Must follow the store, because the sink is handed the whole settings struct. The signal goes
    // last, so a slot reading the property back sees the new mode.
    d->applyReplayGain();
    Q_EMIT replayGainModeChanged(mode);
}

void AurenPlayer::setReplayGainPreamp(double db)
{
    const std::optional<float> value = changedAdjustment(d->replayGain.preampDb, db, "preamp");
    if (!value)
        return;
    d->replayGain.preampDb = *value;
    d->applyReplayGain();
    // Reports the stored value, clamped and rounded to float, which can differ from the argument.
    Q_EMIT replayGainPreampChanged(*value);
}

void AurenPlayer::setReplayGainPreventClipping(bool prevent)
{
    if (prevent == d->replayGain.preventClipping)
        return;
    d->replayGain.preventClipping = prevent;
    d->applyReplayGain();
    Q_EMIT replayGainPreventClippingChanged(prevent);
}

void AurenPlayer::setReplayGainFallback(double db)
{
    const std::optional<float> value = changedAdjustment(d->replayGain.fallbackDb, db, "fallback");
    if (!value)
        return;
    d->replayGain.fallbackDb = *value;
    d->applyReplayGain();
    Q_EMIT replayGainFallbackChanged(*value);
}

void AurenPlayerPrivate::applyReplayGain()
{
    // Without an active sink nothing is sent, and the setters still store and signal.
    if (AudioSink *sink = activeSink())
        sink->setReplayGain(replayGain);
}
