#pragma once

#include "AurenMetaData.h"

struct AVFormatContext;
struct AVStream;

namespace AurenMediaBackend::DecoderTags {

// The tags of an opened source: the container's, then those of its audio
// stream where the container has no such key (Ogg keeps its comments on the
// stream), and the first attached picture as the cover.
AurenMetaData read(const AVFormatContext &format, const AVStream &audio);

} // namespace AurenMediaBackend::DecoderTags
