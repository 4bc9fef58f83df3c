/*
 * Holds a span of time as a millisecond count plus a validity flag, so that an unknown duration
 * stays distinct from zero: conversions give 0 for it, formatting gives a placeholder.
 */
#include "AurenDuration.h"

#include "framework/OrvikFormat.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 kOneHourMs = 3600000;
} // namespace

AurenDuration::AurenDuration(std::chrono::milliseconds value)
    : m_milliseconds(value.count())
    , m_valid(true)
{
}

AurenDuration::AurenDuration(std::optional<std::chrono::milliseconds> value)
    : m_milliseconds(value ? value->count() : 0)
    , m_valid(value.has_value())
{
}

qint64 AurenDuration::toMilliseconds() const
{
    return m_valid ? m_milliseconds : 0;
}

void AurenDuration::setMilliseconds(qint64 milliseconds)
{
    m_milliseconds = milliseconds;
    m_valid = true;
}

double AurenDuration::toSeconds() const
{
    return m_valid ? double(m_milliseconds) / 1000.0 : 0.0;
}

void AurenDuration::setSeconds(double seconds)
{
    // The cast drops the fraction instead of rounding: 1.2345 s becomes 1234 ms.
    m_milliseconds = static_cast<qint64>(seconds * 1000.0);
    m_valid = true;
}

AurenDuration::operator std::chrono::milliseconds() const
{
    return std::chrono::milliseconds(toMilliseconds());
}

QString AurenDuration::formatted() const
{
    if (!m_valid)
        return u"--:--"_s;
    // 3599999 ms still takes FoldHours; 3600000 ms, exactly one hour, takes DefaultDuration.
    const auto options = m_milliseconds < kOneHourMs ? OrvikFormat::FoldHours : OrvikFormat::DefaultDuration;
    return OrvikFormat(QLocale()).formatDuration(m_milliseconds, options);
}
