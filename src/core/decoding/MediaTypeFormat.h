#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArrayView>

// The FFmpeg demuxer for the media type a network source declares (an HTTP
// Content-Type), so the decoder can open it without probing. Probing a
// radio stream that starts mid-frame scores too low on its first 64 KiB of
// MP3 and waits for 128 KiB, seconds of real-time data.
namespace AurenMediaBackend::MediaTypeFormat {

// The demuxer's short name for av_find_input_format, or null when the type
// is unknown or names no single container (the decoder then probes).
// Parameters (";codecs=...") and case are ignored.
AUREN_EXPORT const char *demuxerFor(QByteArrayView mediaType);

} // namespace AurenMediaBackend::MediaTypeFormat
