#pragma once

#include "aurenmediabackend_export.h"

#include "AurenIcyMetadata.h"

#include <QByteArrayView>

#include <optional>

namespace AurenMediaBackend::HlsId3Tag {

// Larger tags are not read: HLS radio sends a title or two, not pictures.
inline constexpr qsizetype kMaxTagBytes = 65536;

// The full size of the ID3v2 tag `data` starts with (header, frames and
// footer); none when it does not start with one, or before its 10-byte
// header is complete.
AUREN_EXPORT std::optional<qsizetype> tagSize(QByteArrayView data);

// The titles of a complete ID3v2.3 or 2.4 tag, as a radio's now-playing:
// TPE1 " - " TIT2, or whichever of them is there, in streamTitle. None when
// the tag names neither or is malformed. Pure function of its bytes.
AUREN_EXPORT std::optional<AurenIcyMetadata> parse(QByteArrayView tag);

} // namespace AurenMediaBackend::HlsId3Tag
