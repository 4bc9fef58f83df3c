#pragma once

#include "aurenmediabackend_export.h"

#include <QFlags>
#include <QLocale>
#include <QString>

// Formats values for display in a given locale (the default one unless told
// otherwise).
//
//   OrvikFormat().formatDuration(125000, OrvikFormat::FoldHours)  // "2:05"
//   OrvikFormat().formatDuration(5025000)                          // "1:23:45"
class AUREN_EXPORT OrvikFormat
{
public:
    enum DurationFormatOption {
        DefaultDuration = 0x0, // "h:mm:ss"
        FoldHours = 0x8,       // "m:ss", the hours counted into the minutes
    };
    Q_DECLARE_FLAGS(DurationFormatOptions, DurationFormatOption)

    explicit OrvikFormat(const QLocale &locale = QLocale());

    // Clock-style text of a length in milliseconds, cut to whole seconds as a
    // clock shows them; digits are the locale's, without group separators.
    // Negative lengths are shown as zero.
    QString formatDuration(qint64 msecs, DurationFormatOptions options = DefaultDuration) const;

private:
    QString number(qint64 value, int width) const;

    QLocale m_locale;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(OrvikFormat::DurationFormatOptions)
