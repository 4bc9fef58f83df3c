#include "LogWatch.h"

#include <QLoggingCategory>

#include <algorithm>
#include <mutex>

namespace {

struct Watched
{
    std::mutex mutex;
    QByteArray category;           // guarded by mutex
    QStringList lines;             // guarded by mutex
    QtMessageHandler next = nullptr; // guarded by mutex
};

Watched &watched()
{
    static Watched instance;
    return instance;
}

} // namespace

LogWatch::LogWatch(const char *category)
{
    {
        std::lock_guard lock(watched().mutex);
        watched().category = category;
        watched().lines.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true").arg(QLatin1String(category)));
    m_previous = qInstallMessageHandler(&LogWatch::record);
    std::lock_guard lock(watched().mutex);
    watched().next = m_previous;
}

LogWatch::~LogWatch()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
    std::lock_guard lock(watched().mutex);
    watched().category.clear();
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
        if (type == QtDebugMsg && watched().category == context.category) {
            watched().lines.append(message);
            return;
        }
        next = watched().next;
    }
    if (next)
        next(type, context, message);
}
