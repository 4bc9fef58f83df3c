/*
 * Builds one line of text from state, title, progress bar, times and volume, shortening the title
 * first when the terminal is narrow.
 */
#include "StatusLine.h"

#include "AurenDuration.h"

#include <algorithm>
#include <cmath>

QString StatusLine::format(int barWidth) const
{
    const AurenDuration total(duration);
    int filled = 0;
    // A missing or zero duration leaves the bar empty and avoids a division by zero.
    if (duration && duration->count() > 0)
        filled = int(std::clamp(double(position.count()) / double(duration->count()), 0.0, 1.0) * barWidth);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.'));

    QString tail = QStringLiteral(" [%1] %2 / %3").arg(bar, AurenDuration(position).formatted(), total.formatted());
    if (bufferProgress)
        tail += QStringLiteral("  buffer %1%").arg(std::lround(*bufferProgress * 100.0));
    tail += QStringLiteral("  vol %1%").arg(std::lround(volume * 100.0));

    const QString head = QStringLiteral("[%1] ").arg(state);
    QString shown = title;
    // With 80 columns, a 10-character head and a 40-character tail, room is 29, so a longer title
    // keeps 28 characters plus the ellipsis.
    const qsizetype room = columns - 1 - head.size() - tail.size();
    if (columns > 0 && shown.size() > room) {
        shown.truncate(std::max<qsizetype>(room - 1, 0));
        if (!shown.isEmpty() && shown.back().isHighSurrogate())
            shown.chop(1); // half a character would show as garbage
        shown += QChar(0x2026); // …
    }
    const QString line = head + shown + tail;
    // The cut matters when head and tail alone are too wide.
    return columns > 0 ? line.left(columns - 1) : line;
}
