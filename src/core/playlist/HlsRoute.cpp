#include "HlsRoute.h"

#include "framework/I18n.h"
#include "streams/Stream.h"

namespace AurenMediaBackend::HlsRoute {

std::shared_ptr<Stream> createStream(const QUrl &)
{
    return {};
}

QString unsupportedError(const QUrl &url)
{
    // toDisplayString() leaves out any password the URL carries.
    return i18n("HLS streams are not supported: %1", url.toDisplayString());
}

} // namespace AurenMediaBackend::HlsRoute
