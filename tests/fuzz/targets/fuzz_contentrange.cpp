// "Content-Range" values: any result keeps 0 <= first <= last and total >= -1.
#include "network/HttpResponse.h"

#include <cstdint>
#include <cstdlib>

using namespace AurenMediaBackend;

// Hands the raw input to the parser as a header value and aborts on a range that breaks these
// bounds; a rejected value passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto range = HttpProtocol::parseContentRange(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (range && (range->first < 0 || range->last < range->first || range->total < -1))
        std::abort();
    return 0;
}
