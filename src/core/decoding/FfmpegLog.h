#pragma once

#include "aurenmediabackend_export.h"

#include <QLoggingCategory>
#include <QtGlobal>

// FFmpeg's own log lines ("[mp3 @ 0x…] Failed to read frame size…"), which
// would otherwise go straight to the host's stderr. Warnings and above show
// by default; enabling the category's debug lines shows everything.
AUREN_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAurenFfmpeg)

namespace AurenMediaBackend::FfmpegLog {

// Points FFmpeg's process-wide log callback at lcAurenFfmpeg (once; any
// thread) and sets FFmpeg's own level to what the category shows now, so
// that FFmpeg skips the work of lines nobody would see. Called before each
// source is opened, so a change of the logging rules counts from the next.
AUREN_EXPORT void install();

// The Qt message type an FFmpeg level (AV_LOG_*) is shown at. Levels finer
// than a warning are all debug lines.
AUREN_EXPORT QtMsgType messageType(int avLevel);

} // namespace AurenMediaBackend::FfmpegLog
