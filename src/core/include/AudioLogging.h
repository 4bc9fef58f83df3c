#pragma once

#include "aurenmediabackend_export.h"

#include <QLoggingCategory>

/// "org.orvik.aurenmediabackend.audio": the one category of the audio sink and
/// of every output plug-in, so that all backend logging is switched together.
/// Created on first use with the info threshold; safe to call from any thread,
/// including a render thread (the category itself is built once).
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(aurenMediaBackendAudio)
