#include "decoding/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>

Q_LOGGING_CATEGORY(lcAurenFfmpeg, "org.orvik.aurenmediabackend.ffmpeg", QtWarningMsg)

namespace AurenMediaBackend::FfmpegLog {

namespace {

// Longer lines are cut; FFmpeg's own default callback uses the same size.
constexpr int kLineSize = 1024;

// Runs on whichever thread FFmpeg logs from, the decode thread and the
// codec's own threads among them: a line that the category filters out
// costs one enablement check, nothing is formatted or allocated for it.
void forward(void *context, int level, const char *format, va_list args)
{
    if (level < 0) // AV_LOG_QUIET
        return;
    level &= 0xff; // FFmpeg may carry a colour in the bits above
    const QtMsgType type = messageType(level);
    const QLoggingCategory &category = lcAurenFfmpeg();
    if (!category.isEnabled(type))
        return;

    // FFmpeg writes some lines in pieces; the prefix goes before the first
    // piece of each line only, which is per thread state.
    thread_local int printPrefix = 1;
    char line[kLineSize];
    av_log_format_line2(context, level, format, args, line, kLineSize, &printPrefix);
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    if (length == 0)
        return;

    switch (type) {
    case QtCriticalMsg:
        qCCritical(category, "%s", line);
        break;
    case QtWarningMsg:
        qCWarning(category, "%s", line);
        break;
    default:
        qCDebug(category, "%s", line);
        break;
    }
}

} // namespace

void install()
{
    static const bool installed = [] {
        av_log_set_callback(&forward);
        return true;
    }();
    Q_UNUSED(installed);
    av_log_set_level(lcAurenFfmpeg().isDebugEnabled() ? AV_LOG_TRACE : AV_LOG_WARNING);
}

QtMsgType messageType(int avLevel)
{
    if (avLevel <= AV_LOG_FATAL)
        return QtCriticalMsg;
    if (avLevel <= AV_LOG_WARNING)
        return QtWarningMsg;
    return QtDebugMsg;
}

} // namespace AurenMediaBackend::FfmpegLog
