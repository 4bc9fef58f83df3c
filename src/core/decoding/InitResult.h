#pragma once

#include "aurenmediabackend_export.h"

#include "AurenMetaData.h"

#include <QMetaType>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace AurenMediaBackend {

// The complete answer to a start request. Travels by value, also through
// queued signals (registered as "AurenMediaBackend::InitResult").
struct AUREN_EXPORT InitResult
{
    bool success = false;   // the source is open and decoding can begin
    bool cancelled = false; // the start was cancelled before it finished
    std::int32_t sampleRate = 0;                       // valid on success
    std::int32_t channels = 0;                         // valid on success
    std::optional<std::chrono::milliseconds> duration; // valid on success; empty when unknown
    AurenMetaData metaData;                            // valid on success: the source's tags and cover
    bool isGapless = false; // echo of the flag given to the result builders
    QString errorMessage;   // reason on failure or cancellation (already translated)
};

} // namespace AurenMediaBackend

Q_DECLARE_METATYPE(AurenMediaBackend::InitResult)

namespace AurenMediaBackend {
// Every binary that includes this header registers the name at start-up,
// before any connection or lookup by name can need it.
inline const int kInitResultMetaTypeId = qRegisterMetaType<InitResult>("AurenMediaBackend::InitResult");
} // namespace AurenMediaBackend
