#include "HlsRoute.h"

#include "framework/I18n.h"
#include "hls/HlsStream.h"

namespace AurenMediaBackend::HlsRoute {

std::shared_ptr<Stream> createStream(const QUrl &)
{
    // The same stream StreamFactory gives a URL ending in ".m3u8": the
    // playlist's content found it out for any other URL.
    return std::make_shared<HlsStream>();
}

QString unsupportedError(const QUrl &url)
{
    // toDisplayString() leaves out any password the URL carries.
    return i18n("HLS streams are not supported: %1", url.toDisplayString());
}

} // namespace AurenMediaBackend::HlsRoute
