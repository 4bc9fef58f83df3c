/*
 * Decides what a source is before it is played: not a playlist, a list of playable entries, an HLS
 * playlist or a failure. The text comes from a local file or from what a radio stream captured on
 * its own connection, and both ways end in fromText(). There the size is checked, HLS is told
 * apart, and each parsed entry passes through refusal(). Nothing is kept between calls; each
 * result is a fresh value.
 */
#include "PlaylistResolver.h"

#include "PlaylistCapture.h"
#include "PlaylistParser.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "network/RadioStream.h"

#include <QFile>

namespace AurenMediaBackend::PlaylistResolver {

namespace {

// Leaves location and entries empty, so a caller has only the kind and the message to go by. The
// message must already be translated.
PlaylistResolution failed(const QString &message)
{
    PlaylistResolution resolution;
    resolution.kind = PlaylistResolution::Kind::Failed;
    resolution.error = message;
    return resolution;
}

} // namespace

// An empty `{}` is a NotPlaylist resolution, since that is the default kind. The extension is
// tested before the file is opened, so ordinary audio files are not touched here.
PlaylistResolution fromLocalFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    const std::optional<PlaylistFormat::Kind> kind = PlaylistFormat::fromExtension(url);
    if (!kind)
        return {};
    QFile file(url.toLocalFile());
    // One that cannot be read is left to the decoder, whose error says why.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > PlaylistFormat::kMaxBytes)
        return failed(i18n("The playlist is larger than 1 MiB"));
    // Read bounded even when the size lies (a pipe, a file still growing).
    return fromText(*kind, file.read(PlaylistFormat::kMaxBytes + 1), url);
}

// Capture states other than Complete and Failed give none, as does a stream that is not a
// RadioStream. That differs from a Failed resolution, which carries a message of its own.
std::optional<PlaylistResolution> fromStream(const Stream &stream)
{
    const auto *radio = qobject_cast<const RadioStream *>(&stream);
    if (!radio)
        return std::nullopt;
    const PlaylistCapture &capture = radio->playlist();
    switch (capture.state()) {
    case PlaylistCapture::State::Complete:
        return fromText(capture.kind(), capture.text(), capture.location());
    case PlaylistCapture::State::Failed:
        return failed(capture.error());
    default:
        return std::nullopt;
    }
}

PlaylistResolution fromText(PlaylistFormat::Kind kind, QByteArrayView text, const QUrl &location)
{
    // fromLocalFile() reads up to one byte past the limit so that this test can tell a full-sized
    // text from one that goes on: exactly kMaxBytes passes, kMaxBytes + 1 fails.
    if (text.size() > PlaylistFormat::kMaxBytes)
        return failed(i18n("The playlist is larger than 1 MiB"));
    PlaylistResolution resolution;
    resolution.location = location;
    // HLS playlists are written in M3U syntax, so only that kind is tested. It has to come before
    // parsing, or the segments would be taken for stations to try one after the other.
    if (kind == PlaylistFormat::Kind::M3u && PlaylistFormat::isHls(text)) {
        resolution.kind = PlaylistResolution::Kind::Hls;
        return resolution;
    }
    const QString shown = location.toDisplayString();
    // Stays empty when the parser finds no entries at all, which is what selects the general
    // message below.
    std::optional<QString> refused;
    for (const PlaylistEntry &entry : PlaylistParser::parse(kind, text, location)) {
        // An assignment, not a comparison: it stores the reason and is true when there is one.
        if ((refused = refusal(entry.url, location)))
            qCDebug(lcAurenNetwork) << "playlist" << shown << "entry refused:" << *refused;
        else
            resolution.entries.append(entry);
    }
    // When nothing is left, why the last entry was refused says the most.
    if (resolution.entries.isEmpty())
        return failed(refused ? *refused : i18n("The playlist has no entry that can be played: %1", shown));
    resolution.kind = PlaylistResolution::Kind::Entries;
    return resolution;
}

std::optional<QString> refusal(const QUrl &entry, const QUrl &playlist)
{
    const QString scheme = entry.scheme();
    // toDisplayString() leaves out any password.
    const QString shown = entry.toDisplayString();
    if (!entry.userInfo().isEmpty())
        return i18n("A playlist entry carries user information: %1", shown);
    if (entry.isLocalFile()) {
        if (!playlist.isLocalFile())
            return i18n("A playlist from the network may not open a local file: %1", shown);
        return std::nullopt;
    }
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !entry.host().isEmpty())
        return std::nullopt;
    return i18n("A playlist entry is neither http, https nor a file: %1", shown);
}

} // namespace AurenMediaBackend::PlaylistResolver
