#pragma once

#include "aurenmediabackend_export.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace AurenMediaBackend {

class Stream;

// Decides from the URL alone which kind of source a URL is and creates the
// matching stream. Pure functions of the URL: no I/O, no logging. Schemes are
// compared exactly, as QUrl reports them (already in lower case).
namespace StreamFactory {

enum class StreamKind {
    Local,  // local files and "content" URLs: FFmpeg opens them, no Stream
    Radio,  // "http", "https": RadioStream
    Cd,     // "audiocd": CdStream
    Remote, // any other scheme, none included: OrvikIoStream
};

AUREN_EXPORT StreamKind streamKind(const QUrl &url);

// Local files (QUrl::isLocalFile) and the scheme "content".
AUREN_EXPORT bool isLocalSource(const QUrl &url);
// Sources whose next track may be opened ahead of time: local ones and CD tracks.
AUREN_EXPORT bool supportsGaplessPreWarm(const QUrl &url);

// A new stream without parent and without URL (the caller sets it), owned by
// the returned handle. None for local sources, and none when the kind the
// URL routes to is not part of this build: a caller that gets none for a URL
// that is not local must fail the source with unsupportedSourceError(url)
// instead of handing the URL to the decoder.
AUREN_EXPORT std::shared_ptr<Stream> createStream(const QUrl &url);

// The translated text for a URL that is not local and got no stream.
AUREN_EXPORT QString unsupportedSourceError(const QUrl &url);

} // namespace StreamFactory

} // namespace AurenMediaBackend
