#pragma once

#include "aurenmediabackend_export.h"

#include <QLoggingCategory>

// The engine's logging categories. All are created with the info threshold:
// debug lines stay off unless enabled through the usual Qt logging rules.
// The audio category is exported separately as aurenMediaBackendAudio().
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenPlayer)
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenDecoder)
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenDecode)
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenNetwork)
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenFft)
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenFactory)
