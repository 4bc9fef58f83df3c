#pragma once

#include "aurenmediabackend_export.h"

#include "AurenMetaData.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace AurenMediaBackend {

// What an opened source delivers. Plain value, copied freely between threads.
struct AUREN_EXPORT FormatReady
{
    std::int32_t sampleRate = 0; // Hz
    std::int32_t channels = 0;
    std::optional<std::chrono::milliseconds> duration; // empty when the container does not know it
    AurenMetaData metaData; // the source's tags and cover
};

} // namespace AurenMediaBackend
