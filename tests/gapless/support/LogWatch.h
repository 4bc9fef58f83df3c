#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Turns on the debug lines of the logging categories whose names begin with
// `prefix` and keeps them, so that a test can wait for a step that leaves no
// other trace. Other messages go on to the handler that was installed before
// (QtTest's, which keeps failOnWarning and ignoreMessage working). One at a
// time.
class LogWatch
{
public:
    explicit LogWatch(const char *prefix);
    ~LogWatch();
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;

    bool contains(const QString &text) const;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous = nullptr;
};
