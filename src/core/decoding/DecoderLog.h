#pragma once

#include <QDebug>

#include <chrono>
#include <cstdint>

namespace AurenMediaBackend {

// A millisecond value as the decoder's log lines print it: "1500ms".
struct DecoderLogMs
{
    std::int64_t value;
};

inline QDebug operator<<(QDebug debug, DecoderLogMs ms)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << ms.value << "ms";
    return debug;
}

} // namespace AurenMediaBackend
