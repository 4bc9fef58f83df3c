#pragma once

#include "aurenmediabackend_export.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace AurenMediaBackend {

class Stream;

// Where a source goes once its playlist has turned out to be HLS
// (PlaylistFormat::isHls): not to its entries, which are segments or
// variants of one stream, but to a stream that plays them as one. The
// player opens what createStream() gives through the decode pipeline, in
// place of the stream StreamFactory would make for the URL.
namespace HlsRoute {

// A new stream for the HLS playlist at `url`, without parent, not started
// and without URL (the pipeline sets it); none for a build without an HLS
// stream, and the player then fails the source with unsupportedError(url).
AUREN_EXPORT std::shared_ptr<Stream> createStream(const QUrl &url);

AUREN_EXPORT QString unsupportedError(const QUrl &url);

} // namespace HlsRoute

} // namespace AurenMediaBackend
