#pragma once

#include <QByteArrayView>

#include <charconv>
#include <concepts>
#include <optional>

namespace AurenMediaBackend::HttpProtocol {

// The whole of `text` as an integer of type T: an optional "-" and digits of
// `base`, nothing else (no "+", no blanks, no "0x"), and no value outside T.
template<std::integral T>
std::optional<T> parseInteger(QByteArrayView text, int base = 10)
{
    T value{};
    const char *const end = text.data() + text.size();
    if (text.isEmpty())
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace AurenMediaBackend::HttpProtocol
