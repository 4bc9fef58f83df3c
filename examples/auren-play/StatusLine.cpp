#include "StatusLine.h"

#include "AurenDuration.h"

#include <algorithm>
#include <cmath>

QString StatusLine::format(int barWidth) const
{
    const AurenDuration total(duration);
    int filled = 0;
    if (duration && duration->count() > 0)
        filled = int(std::clamp(double(position.count()) / double(duration->count()), 0.0, 1.0) * barWidth);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.'));

    QString line = QStringLiteral("[%1] %2 [%3] %4 / %5").arg(state, title, bar, AurenDuration(position).formatted(),
                                                              total.formatted());
    if (bufferProgress)
        line += QStringLiteral("  buffer %1%").arg(std::lround(*bufferProgress * 100.0));
    line += QStringLiteral("  vol %1%").arg(std::lround(volume * 100.0));
    return line;
}
