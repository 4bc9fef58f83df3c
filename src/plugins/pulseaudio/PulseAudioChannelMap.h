#pragma once

#include <pulse/channelmap.h>

namespace AurenMediaBackend::PulseAudio {

// The speaker positions of `channels` interleaved channels in the order the
// decoder delivers them. The decoder passes each codec's channel layout
// through in FFmpeg's native order (front left, front right, front centre,
// LFE, back left, back right, ..., side left, side right), and that is the
// order the layouts of multichannel FLAC, Vorbis and Opus files take; the
// library's own default map for a count is a different (AIFF) one that would
// send a 5.1 file's LFE to the front right speaker. Counts beyond the
// common layouts get auxiliary positions. False only for counts the library
// cannot describe at all.
bool decoderChannelMap(pa_channel_map *map, int channels);

} // namespace AurenMediaBackend::PulseAudio
