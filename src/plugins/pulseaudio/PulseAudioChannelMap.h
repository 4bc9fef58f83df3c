#pragma once

#include <pulse/channelmap.h>

namespace AurenMediaBackend::PulseAudio {

// The channel map of a stream of `channels` channels from the decoder: its
// speaker layout where the count has one, auxiliary positions beyond. False
// only for counts the library cannot describe at all. (The library's own
// default map for a count is the AIFF one, which would send a 5.1 stream's
// LFE to the front right speaker.)
bool decoderChannelMap(pa_channel_map *map, int channels);

} // namespace AurenMediaBackend::PulseAudio
