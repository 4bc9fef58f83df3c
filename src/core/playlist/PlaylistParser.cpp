/*
 * Turns playlist text into a list of entries with absolute URLs. parse() cuts the text to the size
 * limit and hands it to the parser for its kind. The PLS and M3U parsers let forEachLine() split
 * the text and resolveLocation() turn each location into a URL, with the playlist's own URL as
 * base. Both leave out entries without a valid URL and keep at most kMaxEntries.
 */
#include "PlaylistParser.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QString>

namespace AurenMediaBackend::PlaylistParser {

namespace {

// Calls `take` with each line of bounded length, trimmed and without a
// leading byte order mark, until it returns false.
template<typename Take>
void forEachLine(QByteArrayView text, Take take)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    while (!text.isEmpty()) {
        qsizetype end = 0;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        const QByteArrayView line = text.first(end);
        text = text.sliced(end);
        // Swallows a whole run of line ends, so "\r\n" counts as one and blank lines in between
        // are not reported.
        while (!text.isEmpty() && (text.front() == '\n' || text.front() == '\r'))
            text = text.sliced(1);
        // An overlong line is dropped before it is decoded, and parsing goes on with the next one.
        if (line.size() > kMaxLineBytes)
            continue;
        if (!take(QString::fromUtf8(line).trimmed()))
            return;
    }
}

} // namespace

QUrl resolveLocation(const QString &location, const QUrl &base)
{
    // An empty reference would otherwise resolve to the playlist's own URL and make the list an
    // entry of itself.
    if (location.isEmpty())
        return {};
    const QUrl url(location, QUrl::TolerantMode);
    // A path in a local list ("Music/a b#1.flac", "/srv/x.ogg") is a path,
    // not a URL reference: a '#' in it is no fragment.
    if (base.isLocalFile() && url.scheme().size() <= 1) {
        // A scheme of one letter is a drive, as in "C:/Music/a.ogg", so that is a path too. In a
        // list at /srv/lists/a.m3u, "../x.ogg" becomes /srv/x.ogg.
        const QString dir = QFileInfo(base.toLocalFile()).absolutePath();
        return QUrl::fromLocalFile(QDir::cleanPath(QDir(dir).absoluteFilePath(location)));
    }
    const QUrl resolved = base.resolved(url);
    // For a list at /radio/list.m3u, "low.mp3" gives /radio/low.mp3 on the same host, and an
    // absolute location stays as it is. A result that is still relative cannot be opened and is
    // refused.
    return resolved.isValid() && !resolved.isRelative() ? resolved : QUrl();
}

QList<PlaylistEntry> parse(PlaylistFormat::Kind kind, QByteArrayView text, const QUrl &base)
{
    // Text beyond the limit is ignored rather than refused, so the entries before it are still
    // found.
    text = text.first(std::min(text.size(), PlaylistFormat::kMaxBytes));
    switch (kind) {
    case PlaylistFormat::Kind::Pls:
        return parsePls(text, base);
    case PlaylistFormat::Kind::M3u:
        return parseM3u(text, base);
    case PlaylistFormat::Kind::Xspf:
        return parseXspf(text, base);
    }
    return {};
}

QList<PlaylistEntry> parsePls(QByteArrayView text, const QUrl &base)
{
    // Entries are numbered and may come in any order; the numbers decide.
    QMap<int, PlaylistEntry> numbered;
    forEachLine(text, [&](const QString &line) {
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without a key, such as "[playlist]". Splitting at the first '=' leaves those
        // in a URL's query untouched.
        if (equals <= 0)
            return true;
        const QString key = line.first(equals).trimmed();
        const QString value = line.sliced(equals + 1).trimmed();
        const bool isFile = key.startsWith(QLatin1StringView("File"), Qt::CaseInsensitive);
        const bool isTitle = key.startsWith(QLatin1StringView("Title"), Qt::CaseInsensitive);
        if (!isFile && !isTitle)
            return true;
        bool ok = false;
        // "File12" leaves "12" and "Title3" leaves "3"; a key like "Filename" leaves no number and
        // is skipped.
        const int number = key.sliced(isFile ? 4 : 5).toInt(&ok);
        // A number already present passes even when the map is full, so that a title can still
        // join its file.
        if (!ok || number < 1 || (!numbered.contains(number) && numbered.size() >= kMaxEntries))
            return true;
        // Creates the entry at its first mention, so FileN and TitleN may come in either order; a
        // repeated key overwrites the earlier value.
        PlaylistEntry &entry = numbered[number];
        if (isFile)
            entry.url = resolveLocation(value, base);
        else
            entry.title = value;
        return true;
    });
    QList<PlaylistEntry> entries;
    for (const PlaylistEntry &entry : std::as_const(numbered)) {
        // QMap iterates in ascending number order. A number that had just a title has an empty URL
        // and is dropped here.
        if (entry.url.isValid())
            entries.append(entry);
    }
    return entries;
}

QList<PlaylistEntry> parseM3u(QByteArrayView text, const QUrl &base)
{
    QList<PlaylistEntry> entries;
    QString title; // from the #EXTINF line before the location
    forEachLine(text, [&](const QString &line) {
        if (line.isEmpty())
            return true;
        if (line.startsWith(u'#')) {
            if (line.startsWith(QLatin1StringView("#EXTINF:"))) {
                const qsizetype comma = line.indexOf(u',');
                // "#EXTINF:-1,Jazz, Live" gives "Jazz, Live": only the first comma separates.
                title = comma < 0 ? QString() : line.sliced(comma + 1).trimmed();
            }
            return true;
        }
        const QUrl url = resolveLocation(line, base);
        if (url.isValid())
            entries.append({url, std::exchange(title, QString())});
        // Needed when the location was invalid: its title would otherwise pass to the next entry.
        title.clear();
        // Returning false at the limit ends forEachLine(), so the rest of the text is not scanned.
        return entries.size() < kMaxEntries;
    });
    return entries;
}

} // namespace AurenMediaBackend::PlaylistParser
