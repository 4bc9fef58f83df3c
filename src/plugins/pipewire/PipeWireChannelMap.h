#pragma once

#include <spa/param/audio/raw.h>

namespace AurenMediaBackend::PipeWire {

// Writes the positions of a stream of `channels` channels from the decoder
// into `info`: its speaker layout where the count has one. Other counts stay
// unpositioned (all zero). Without positions the server keeps only as many
// channels, in order, as the device has: a 5.1 stream on stereo speakers
// would lose its centre, LFE and back channels.
void setDecoderPositions(spa_audio_info_raw &info, int channels);

} // namespace AurenMediaBackend::PipeWire
