/*
 * Classifies a source by comparing its normalised media type, by the suffix of its URL's path, and
 * by searching its text for two HLS tags. The functions share no state, and nullopt means
 * undecided, so a caller can try the media type first and the extension next.
 */
#include "PlaylistFormat.h"

namespace AurenMediaBackend::PlaylistFormat {

namespace {

// The media type without parameters, trimmed and in lower case.
QByteArray mediaType(QByteArrayView contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    // " Audio/X-Scpls ; charset=utf-8" becomes "audio/x-scpls".
    return (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed().toByteArray().toLower();
}

bool startsLine(QByteArrayView text, QByteArrayView tag)
{
    // A hit inside a line does not end the search: in "x#TAG\n#TAG" the one at 1 is passed over
    // and the one at 6 counts.
    for (qsizetype at = text.indexOf(tag); at >= 0; at = text.indexOf(tag, at + 1)) {
        if (at == 0 || text.at(at - 1) == '\n' || text.at(at - 1) == '\r')
            return true;
    }
    return false;
}

} // namespace

std::optional<Kind> fromContentType(QByteArrayView contentType)
{
    const QByteArray type = mediaType(contentType);
    if (type == "audio/x-scpls")
        return Kind::Pls;
    if (type == "audio/x-mpegurl" || type == "audio/mpegurl" || type == "application/x-mpegurl"
        || type == "application/vnd.apple.mpegurl")
        return Kind::M3u;
    if (type == "application/xspf+xml")
        return Kind::Xspf;
    return std::nullopt;
}

bool isPlainText(QByteArrayView contentType)
{
    return mediaType(contentType) == "text/plain";
}

std::optional<Kind> fromExtension(const QUrl &url)
{
    // The path excludes query and fragment: "/list.pls?id=3" matches, "/play?file=a.pls" does not.
    const QString path = url.path();
    const auto endsWith = [&path](QLatin1StringView suffix) { return path.endsWith(suffix, Qt::CaseInsensitive); };
    if (endsWith(QLatin1StringView(".pls")))
        return Kind::Pls;
    if (endsWith(QLatin1StringView(".m3u")) || endsWith(QLatin1StringView(".m3u8")))
        return Kind::M3u;
    if (endsWith(QLatin1StringView(".xspf")))
        return Kind::Xspf;
    return std::nullopt;
}

bool isHls(QByteArrayView text)
{
    return startsLine(text, "#EXT-X-TARGETDURATION") || startsLine(text, "#EXT-X-STREAM-INF");
}

} // namespace AurenMediaBackend::PlaylistFormat
