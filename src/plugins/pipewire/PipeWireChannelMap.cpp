/*
 * Translates the decoder's speaker layout into PipeWire channel positions through a table whose
 * order must match the values of Speaker.
 */
#include "PipeWireChannelMap.h"

#include "SpeakerLayout.h"

#include <array>

namespace AurenMediaBackend::PipeWire {

namespace {

// Indexed by Speaker.
constexpr std::array<spa_audio_channel, kSpeakerCount> kPositions{
    SPA_AUDIO_CHANNEL_MONO,
    SPA_AUDIO_CHANNEL_FL,
    SPA_AUDIO_CHANNEL_FR,
    SPA_AUDIO_CHANNEL_FC,
    SPA_AUDIO_CHANNEL_LFE,
    SPA_AUDIO_CHANNEL_RL,
    SPA_AUDIO_CHANNEL_RR,
    SPA_AUDIO_CHANNEL_RC,
    SPA_AUDIO_CHANNEL_SL,
    SPA_AUDIO_CHANNEL_SR,
};

} // namespace

void setDecoderPositions(spa_audio_info_raw &info, int channels)
{
    // Positions follow the layout's order, one per channel; an empty layout leaves info.position
    // as the caller passed it.
    std::size_t index = 0;
    for (const Speaker speaker : SpeakerLayout::forChannels(channels))
        info.position[index++] = kPositions[std::size_t(speaker)];
}

} // namespace AurenMediaBackend::PipeWire
