/*
 * Sends Qt's process-wide message handler through record(), which keeps matching debug messages
 * for contains() to search and passes the rest on. The handler is a static function with no object
 * to reach, so its state sits in one function-local static, under a mutex because messages can
 * come from more than one thread.
 */
#include "LogWatch.h"

#include <QLoggingCategory>

#include <algorithm>
#include <mutex>

namespace {

struct Watched
{
    std::mutex mutex;
    QByteArray prefix;             // guarded by mutex
    QStringList lines;             // guarded by mutex
    QtMessageHandler next = nullptr; // guarded by mutex
};

Watched &watched()
{
    static Watched instance;
    return instance;
}

} // namespace

LogWatch::LogWatch(const char *prefix)
{
    {
        std::lock_guard lock(watched().mutex);
        // Set before record() is installed, so that the first message it sees meets the new
        // prefix.
        watched().prefix = prefix;
        watched().lines.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("%1*.debug=true").arg(QLatin1String(prefix)));
    m_previous = qInstallMessageHandler(&LogWatch::record);
    std::lock_guard lock(watched().mutex);
    watched().next = m_previous;
}

LogWatch::~LogWatch()
{
    // Goes back before the prefix is cleared, since every category name starts with an empty
    // prefix.
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
    std::lock_guard lock(watched().mutex);
    watched().prefix.clear();
    watched().lines.clear();
    watched().next = nullptr;
}

bool LogWatch::contains(const QString &text) const
{
    std::lock_guard lock(watched().mutex);
    return std::any_of(watched().lines.cbegin(), watched().lines.cend(),
                       [&](const QString &line) { return line.contains(text); });
}

void LogWatch::record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler next = nullptr;
    {
        std::lock_guard lock(watched().mutex);
        if (type == QtDebugMsg && context.category && QByteArray(context.category).startsWith(watched().prefix)) {
            watched().lines.append(message);
            return;
        }
        next = watched().next;
    }
    // Called with the mutex released, so a slow handler does not hold up contains().
    if (next)
        next(type, context, message);
}
