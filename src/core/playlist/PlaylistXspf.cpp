#include "PlaylistParser.h"

#include <QXmlStreamReader>

namespace AurenMediaBackend::PlaylistParser {

QList<PlaylistEntry> parseXspf(QByteArrayView text, const QUrl &base)
{
    // QXmlStreamReader resolves no external entity and caps the expansion
    // of internal ones, so a hostile document cannot grow past its size.
    QXmlStreamReader xml(text.toByteArray());
    QList<PlaylistEntry> entries;
    std::optional<PlaylistEntry> track; // inside <track>
    while (!xml.atEnd() && entries.size() < kMaxEntries) {
        if (xml.readNext() == QXmlStreamReader::EndElement && xml.name() == QLatin1StringView("track")) {
            if (track && track->url.isValid())
                entries.append(*track);
            track.reset();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1StringView("track")) {
            track = PlaylistEntry{};
        } else if (track && name == QLatin1StringView("location") && !track->url.isValid()) {
            track->url = resolveLocation(xml.readElementText().trimmed(), base);
        } else if (track && name == QLatin1StringView("title") && track->title.isEmpty()) {
            const QString title = xml.readElementText().trimmed();
            track->title = title.size() <= kMaxLineBytes ? title : QString();
        }
    }
    // A document broken half way keeps the tracks read before the fault.
    return entries;
}

} // namespace AurenMediaBackend::PlaylistParser
