#pragma once

#include "aurenmediabackend_export.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace AurenMediaBackend {

class Stream;

// Decides from the URL alone which kind of source a URL is and creates the
// matching stream. Pure functions of the URL: no I/O, no logging. Schemes are
// compared exactly, as QUrl reports them (already in lower case).
namespace StreamFactory {

enum class StreamKind {
    Local,  // local files and "content" URLs: FFmpeg opens them, no Stream
    Radio,  // "http", "https": RadioStream, HlsStream for a path ending ".m3u8"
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

// For tests only; the library registers nothing. From this call on, every
// URL with `scheme` that is not local gets its stream from `maker` instead
// of the kind it routes to (an empty maker removes the scheme again). The
// URL keeps its kind for everything else: a scheme of its own is remote,
// never pre-warmed. Lets a test put a scripted stream behind the player or
// the pipeline. Thread-safe: createStream may run on the pre-warm thread.
using StreamMaker = std::function<std::shared_ptr<Stream>(const QUrl &url)>;
AUREN_EXPORT void registerTestScheme(const QString &scheme, StreamMaker maker);
// Whether a test took the URL's scheme over: no server stands behind it.
AUREN_EXPORT bool isScriptedForTesting(const QUrl &url);

} // namespace StreamFactory

} // namespace AurenMediaBackend
