/*
 * Builds audiocd track URLs and reads them back. makeTrackUrl() writes the track number twice, as
 * a query item and in the file name; resolveTrackNumber() trusts the item and guesses from the
 * name only when the item is absent or no number. The device travels in the query alone, so a name
 * by itself cannot tell which drive it came from.
 */
#include "CdUrl.h"

#include <QUrlQuery>

#include <limits>

namespace AurenMediaBackend::CdUrl {

namespace {

const QString kTrackItem = QStringLiteral("track");
const QString kDeviceItem = QStringLiteral("device");

bool isDigit(QChar c)
{
    // Decimal digits of other scripts count too, such as Arabic-Indic ones; a superscript two
    // belongs to another category and does not.
    return (c >= u'0' && c <= u'9') || (c.unicode() >= 0x80 && c.category() == QChar::Number_DecimalDigit);
}

// The run as a base-10 number; QString::toInt only takes ASCII digits.
std::optional<int> runValue(QStringView run)
{
    qint64 value = 0;
    for (const QChar c : run) {
        value = value * 10 + c.digitValue();
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // cannot overflow 64 bits, however long the run.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(value);
}

} // namespace

QUrl makeTrackUrl(int track, const QString &device)
{
    QUrl url;
    url.setScheme(QStringLiteral("audiocd"));
    // Padded to two digits, so track 3 gives "Track 03.wav", the form trackNumberFromName()
    // prefers.
    url.setPath(QStringLiteral("/Track %1.wav").arg(track, 2, 10, QLatin1Char('0')), QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(kTrackItem, QString::number(track));
    if (!device.isEmpty()) {
        // QUrlQuery takes items in its own encoded form: a literal "%", "&",
        // "=" or "+" in a path must be escaped so that it reads back as such.
        QString encoded = device;
        // The percent sign goes first, or the escapes added by the later replacements would be
        // escaped again: "a%b+c" becomes "a%25b%2Bc".
        encoded.replace(u'%', QLatin1String("%25")).replace(u'&', QLatin1String("%26"));
        encoded.replace(u'=', QLatin1String("%3D")).replace(u'+', QLatin1String("%2B"));
        encoded.replace(u'#', QLatin1String("%23"));
        query.addQueryItem(kDeviceItem, encoded);
    }
    url.setQuery(query);
    return url;
}

QString deviceFromUrl(const QUrl &url)
{
    const QUrlQuery query(url);
    if (!query.hasQueryItem(kDeviceItem))
        return QString();
    return query.queryItemValue(kDeviceItem, QUrl::FullyDecoded);
}

std::optional<int> trackNumberFromName(const QString &name, int first, int last)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QStringView stem = dot >= 0 ? QStringView(name).left(dot) : QStringView(name);

    std::optional<int> firstInRange;
    qsizetype i = 0;
    // With a range of 1 to 12, "7 - 03.flac" remembers 7 but returns 3; in "2024 - 5.flac" 2024 is
    // out of range and 5 is the fallback.
    while (i < stem.size()) {
        if (!isDigit(stem[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < stem.size() && isDigit(stem[end]))
            ++end;
        const QStringView run = stem.mid(i, end - i);
        i = end;
        const std::optional<int> value = runValue(run);
        if (!value || *value < first || *value > last)
            continue;
        if (run.size() == 2)
            return value;
        if (!firstInRange)
            firstInRange = value;
    }
    return firstInRange;
}

std::optional<int> resolveTrackNumber(const QUrl &url, int first, int last)
{
    const QUrlQuery query(url);
    if (query.hasQueryItem(kTrackItem)) {
        bool ok = false;
        const int track = query.queryItemValue(kTrackItem, QUrl::FullyDecoded).toInt(&ok, 10);
        if (ok)
            return track;
    }
    return trackNumberFromName(url.fileName(QUrl::FullyDecoded), first, last);
}

} // namespace AurenMediaBackend::CdUrl
