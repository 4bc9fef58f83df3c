// A response head from a hostile server: parsed, never trusted.
#include "network/HttpResponse.h"

#include <cstdint>
#include <cstdlib>

using namespace AurenMediaBackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto result = HttpProtocol::parseIcyResponse(head);
    if (const auto *response = std::get_if<HttpProtocol::IcyResponse>(&result)) {
        // Every field kept is one the container accepts, and no more fields
        // than lines.
        if (response->headers.size() > head.count('\n'))
            std::abort();
        for (qsizetype i = 0; i < response->headers.size(); ++i) {
            if (!HttpHeaders::isValidName(response->headers.nameAt(i))
                || !HttpHeaders::isValidValue(response->headers.valueAt(i)))
                std::abort();
        }
        (void)HttpProtocol::parseContentRange(response->headers.value("Content-Range"));
    } else if (std::get<HttpProtocol::IcyParseFailure>(result).statusLine.size() > head.size()) {
        std::abort();
    }
    return 0;
}
