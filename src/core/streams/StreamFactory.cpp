/*
 * Picks the stream class for a URL from its scheme, and for web URLs from the ending of the path
 * too. streamKind() makes the basic decision, and createStream() and the other queries build on
 * it. A mutex-guarded registry of makers, keyed by scheme, can replace the class createStream()
 * would choose, but not the kind.
 */
#include "StreamFactory.h"

#include "OrvikIoStream.h"
#include "Stream.h"
#include "cd/CdStream.h"
#include "framework/I18n.h"
#include "hls/HlsStream.h"
#include "network/RadioStream.h"

#include <QHash>

#include <mutex>

namespace AurenMediaBackend::StreamFactory {

namespace {

bool isContentUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("content");
}

struct TestSchemes
{
    std::mutex mutex;
    QHash<QString, StreamMaker> makers; // guarded by mutex
};

TestSchemes &testSchemes()
{
    // Created on first use; the language makes this initialisation thread-safe.
    static TestSchemes schemes;
    return schemes;
}

// The maker registered for the URL's scheme, if any.
StreamMaker testMakerFor(const QUrl &url)
{
    TestSchemes &schemes = testSchemes();
    std::lock_guard lock(schemes.mutex);
    // Returns a copy, empty for an unknown scheme. The caller runs it after the lock is gone, so a
    // maker may itself use the registry.
    return schemes.makers.value(url.scheme());
}

} // namespace

StreamKind streamKind(const QUrl &url)
{
    if (url.isLocalFile() || isContentUrl(url))
        return StreamKind::Local;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return StreamKind::Radio;
    if (scheme == QLatin1String("audiocd"))
        return StreamKind::Cd;
    return StreamKind::Remote;
}

bool isLocalSource(const QUrl &url)
{
    return streamKind(url) == StreamKind::Local;
}

bool supportsGaplessPreWarm(const QUrl &url)
{
    const StreamKind kind = streamKind(url);
    return kind == StreamKind::Local || kind == StreamKind::Cd;
}

std::shared_ptr<Stream> createStream(const QUrl &url)
{
    const StreamKind kind = streamKind(url);
    // Comes before the registry lookup, so a maker registered for a local scheme is not used.
    if (kind == StreamKind::Local)
        return {};
    if (const StreamMaker maker = testMakerFor(url))
        return maker(url);
    switch (kind) {
    case StreamKind::Radio:
        // path() leaves out the query, so "/live.M3U8" followed by "?id=1" still gets an
        // HlsStream.
        if (url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
            return std::make_shared<HlsStream>();
        return std::make_shared<RadioStream>();
    case StreamKind::Cd:
        return std::make_shared<CdStream>();
    case StreamKind::Remote:
        return std::make_shared<OrvikIoStream>();
    case StreamKind::Local:
        return {};
    }
    return {};
}

QString unsupportedSourceError(const QUrl &url)
{
    // toDisplayString() leaves out any password the URL carries.
    return i18n("This kind of source is not supported: %1", url.toDisplayString());
}

void registerTestScheme(const QString &scheme, StreamMaker maker)
{
    TestSchemes &schemes = testSchemes();
    std::lock_guard lock(schemes.mutex);
    if (maker)
        schemes.makers.insert(scheme, std::move(maker));
    else
        schemes.makers.remove(scheme);
}

bool isScriptedForTesting(const QUrl &url)
{
    return !isLocalSource(url) && bool(testMakerFor(url));
}

} // namespace AurenMediaBackend::StreamFactory
