#pragma once

#include "aurenmediabackend_export.h"

#include "AurenIcyMetadata.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace AurenMediaBackend {

// Picks the ID3 tag that a packed-audio HLS segment starts with (how HLS
// radio sends its titles) out of the segment's bytes as they arrive, and
// reads its titles. Copies at most the tag, never the audio after it.
//
// Threads: the stream's thread.
class AUREN_EXPORT HlsLeadingTag
{
public:
    // A new segment starts.
    void begin();
    // The next bytes of the segment, in the clear. Answers the titles once,
    // when the tag is complete; none before, after, or without a tag.
    std::optional<AurenIcyMetadata> feed(QByteArrayView data);

private:
    QByteArray head;
    bool done = true;
};

} // namespace AurenMediaBackend
