/*
 * Builds a PulseAudio channel map from the decoder's speaker layout, through a table that must
 * keep the order of Speaker.
 */
#include "PulseAudioChannelMap.h"

#include "SpeakerLayout.h"

#include <array>

namespace AurenMediaBackend::PulseAudio {

namespace {

// Indexed by Speaker.
constexpr std::array<pa_channel_position_t, kSpeakerCount> kPositions{
    PA_CHANNEL_POSITION_MONO,
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
};

} // namespace

bool decoderChannelMap(pa_channel_map *map, int channels)
{
    // Must come before the casts to unsigned below, where -1 would turn into a huge count.
    if (channels < 1 || channels > int(PA_CHANNELS_MAX))
        return false;
    const auto speakers = SpeakerLayout::forChannels(channels);
    if (speakers.empty())
        return pa_channel_map_init_auto(map, unsigned(channels), PA_CHANNEL_MAP_AUX) != nullptr;
    // Sets channels to 0, so the loop can use it as both write index and running count: two
    // speakers leave it at 2.
    pa_channel_map_init(map);
    for (const Speaker speaker : speakers)
        map->map[map->channels++] = kPositions[std::size_t(speaker)];
    return true;
}

} // namespace AurenMediaBackend::PulseAudio
