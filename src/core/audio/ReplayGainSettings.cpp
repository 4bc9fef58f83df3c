#include "ReplayGainSettings.h"

#include <algorithm>
#include <cmath>

namespace AurenMediaBackend {

namespace {

float decibelsToFactor(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// NaN never gets here (the setters refuse it), but a clamp of NaN is NaN.
float clampAdjustment(float db)
{
    return std::isfinite(db) ? std::clamp(db, -ReplayGainSettings::kMaxAdjustmentDb, ReplayGainSettings::kMaxAdjustmentDb)
                             : 0.0f;
}

} // namespace

float ReplayGainSettings::factor(const TrackGain &gain) const
{
    if (mode == Mode::Off)
        return 1.0f;
    const bool album = mode == Mode::Album || (mode == Mode::Auto && gain.albumContinues);
    // A track tagged with only one of the two gains is still levelled.
    const bool useAlbum = album ? gain.albumGainDb.has_value() : !gain.trackGainDb.has_value();
    const std::optional<float> db = useAlbum ? gain.albumGainDb : gain.trackGainDb;
    if (!db)
        return decibelsToFactor(clampAdjustment(fallbackDb));
    float result = decibelsToFactor(*db + clampAdjustment(preampDb));
    const std::optional<float> peak = useAlbum ? gain.albumPeak : gain.trackPeak;
    if (preventClipping && peak && *peak > 0.0f)
        result = std::min(result, 1.0f / *peak);
    return result;
}

} // namespace AurenMediaBackend
