/*
 * Turns a millisecond count into clock text by integer division, writing each field in the
 * locale's digits.
 */
#include "OrvikFormat.h"

#include <algorithm>

OrvikFormat::OrvikFormat(const QLocale &locale)
    : m_locale(locale)
{
    // A folded minute count can reach 1000, where toString() might otherwise insert a separator.
    m_locale.setNumberOptions(QLocale::OmitGroupSeparator);
}

QString OrvikFormat::formatDuration(qint64 msecs, DurationFormatOptions options) const
{
    // Clamping comes first, so -500 gives 0. 5025999 gives 5025 s, then 83 min and 45 s:
    // "1:23:45", or "83:45" with FoldHours.
    const qint64 totalSeconds = std::max<qint64>(msecs, 0) / 1000;
    const qint64 seconds = totalSeconds % 60;
    const qint64 totalMinutes = totalSeconds / 60;
    const QChar colon(QLatin1Char(':'));
    if (options & FoldHours)
        return number(totalMinutes, 1) + colon + number(seconds, 2);
    return number(totalMinutes / 60, 1) + colon + number(totalMinutes % 60, 2) + colon + number(seconds, 2);
}

QString OrvikFormat::number(qint64 value, int width) const
{
    // Padding counts decimal digits, not QChars: some locales' digits are
    // surrogate pairs.
    const auto digits = QString::number(value).size();
    QString padding;
    for (auto i = digits; i < width; ++i)
        padding += m_locale.zeroDigit();
    return padding + m_locale.toString(value);
}
