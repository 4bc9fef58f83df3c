/*
 * Runs a state machine over one HTTP answer. takeHead() picks the state from the media type or the
 * extension, takeBody() appends to a single buffer and, while undecided, examines that buffer
 * again from its start, and takeEnd() closes the state. The buffer becomes either the playlist's
 * text or the held bytes handed back to the stream, so sniffing loses nothing. reset() must come
 * before the next answer.
 */
#include "PlaylistCapture.h"

#include "framework/I18n.h"
#include "network/HttpHeaders.h"
#include "network/HttpNumbers.h"

#include <optional>

namespace AurenMediaBackend {

namespace {

struct Opening {
    QByteArrayView text;
    PlaylistFormat::Kind kind;
};

// How the station playlists a server sends as "text/plain" begin.
constexpr Opening kOpenings[] = {
    {"#EXTM3U", PlaylistFormat::Kind::M3u}, {"[playlist]", PlaylistFormat::Kind::Pls},
    {"<?xml", PlaylistFormat::Kind::Xspf},  {"<playlist", PlaylistFormat::Kind::Xspf},
    {"http://", PlaylistFormat::Kind::M3u}, {"https://", PlaylistFormat::Kind::M3u},
};

// The result is a view into the caller's bytes, valid only as long as those stay unchanged.
QByteArrayView withoutLeadingBlanks(QByteArrayView text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    qsizetype at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return text.sliced(at);
}

bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && HttpHeaders::namesEqual(text.first(prefix.size()), prefix);
}

} // namespace

void PlaylistCapture::reset()
{
    current = State::AwaitingHead;
    kept.clear();
    answered.clear();
    failure.clear();
}

void PlaylistCapture::takeHead(const HttpHeaders &headers, const QUrl &location)
{
    answered = location;
    const QByteArrayView type = headers.value("Content-Type");
    std::optional<PlaylistFormat::Kind> kind = PlaylistFormat::fromContentType(type);
    const bool plainText = PlaylistFormat::isPlainText(type);
    // The extension counts for plain text alone: "audio/mpeg" from a path ending in ".m3u" is
    // still the stream's own.
    if (!kind && plainText)
        kind = PlaylistFormat::fromExtension(location);
    if (!kind) {
        current = plainText ? State::Sniffing : State::NotPlaylist;
        return;
    }
    found = *kind;
    current = State::Reading;
    const std::optional<qint64> length = HttpProtocol::parseInteger<qint64>(headers.value("Content-Length"));
    // A missing or unreadable length passes, because keep() checks the limit again as the bytes
    // arrive.
    if (length && *length > PlaylistFormat::kMaxBytes) {
        current = State::Failed;
        failure = i18n("The playlist is larger than 1 MiB");
    }
}

void PlaylistCapture::takeBody(QByteArrayView data)
{
    if (!holdsBody())
        return;
    keep(data);
    if (current == State::Sniffing)
        sniff();
}

void PlaylistCapture::takeEnd()
{
    if (current == State::Reading) {
        kept.squeeze();
        current = State::Complete;
    } else if (current == State::Sniffing) {
        current = State::NotPlaylist; // too short to tell: what there is goes to the decoder
    }
}

void PlaylistCapture::giveUp(const QString &reason)
{
    // While Sniffing, the held bytes may still belong to the stream, so they are not thrown away
    // here.
    if (current != State::Reading)
        return;
    kept.clear();
    current = State::Failed;
    failure = reason;
}

void PlaylistCapture::keep(QByteArrayView data)
{
    // Checked before appending; exactly kMaxBytes is still accepted.
    if (current == State::Reading && kept.size() + data.size() > PlaylistFormat::kMaxBytes) {
        giveUp(i18n("The playlist is larger than 1 MiB"));
        return;
    }
    kept.append(data);
}

void PlaylistCapture::sniff()
{
    const QByteArrayView start = withoutLeadingBlanks(kept);
    bool stillPossible = false;
    for (const Opening &opening : kOpenings) {
        if (startsWithIgnoringCase(start, opening.text)) {
            found = opening.kind;
            current = State::Reading;
            return;
        }
        // The comparison turned round: "#EXT" may still grow into "#EXTM3U", so sniffing goes on,
        // while "ID3" can become none of the openings. An empty start fits them all.
        if (start.size() < opening.text.size() && startsWithIgnoringCase(opening.text, start))
            stillPossible = true;
    }
    // The difference is what was skipped in front, blanks and byte order mark, so endless blanks
    // cannot keep the body held.
    if (!stillPossible || kept.size() - start.size() > kMaxSniffBytes)
        current = State::NotPlaylist;
}

} // namespace AurenMediaBackend
