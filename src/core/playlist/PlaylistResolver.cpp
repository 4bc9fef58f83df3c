#include "PlaylistResolver.h"

#include "PlaylistFetcher.h"
#include "PlaylistParser.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/StreamFactory.h"

#include <QFile>

#include <memory>

namespace AurenMediaBackend::PlaylistResolver {

namespace {

PlaylistResolution failed(const QString &message)
{
    PlaylistResolution resolution;
    resolution.kind = PlaylistResolution::Kind::Failed;
    resolution.error = message;
    return resolution;
}

PlaylistResolution fromLocalFile(const QUrl &url)
{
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

QCoro::Task<PlaylistResolution> fromServer(QUrl url, QObject *context)
{
    // Owned by this frame, and a child of the context only so that its
    // owner can give it up (abandonChildrenOf). It ends by its deadline at
    // the latest.
    const std::unique_ptr<PlaylistFetcher> fetcher(new PlaylistFetcher(context));
    fetcher->fetch(url);
    co_await PlaylistFetcher::Awaiter(*fetcher, context);
    const PlaylistFetcher::Result &fetched = fetcher->result();
    switch (fetched.outcome) {
    case PlaylistFetcher::Outcome::NotPlaylist:
        co_return PlaylistResolution{};
    case PlaylistFetcher::Outcome::Playlist:
        co_return fromText(fetched.kind, fetched.text, fetched.location);
    case PlaylistFetcher::Outcome::Failed:
        break;
    }
    if (fetched.retryable) {
        qCDebug(lcAurenNetwork) << "playlist check failed, opening the source as a stream:" << fetched.message;
        co_return PlaylistResolution{};
    }
    co_return failed(fetched.message);
}

} // namespace

PlaylistResolution fromText(PlaylistFormat::Kind kind, QByteArrayView text, const QUrl &location)
{
    if (text.size() > PlaylistFormat::kMaxBytes)
        return failed(i18n("The playlist is larger than 1 MiB"));
    PlaylistResolution resolution;
    resolution.location = location;
    if (kind == PlaylistFormat::Kind::M3u && PlaylistFormat::isHls(text)) {
        resolution.kind = PlaylistResolution::Kind::Hls;
        return resolution;
    }
    const QString shown = location.toDisplayString();
    std::optional<QString> refused;
    for (const PlaylistEntry &entry : PlaylistParser::parse(kind, text, location)) {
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

QCoro::Task<PlaylistResolution> resolve(QUrl url, QObject *context)
{
    if (url.isLocalFile())
        co_return fromLocalFile(url);
    // A scheme a test has taken over has no server behind it to ask.
    if (StreamFactory::streamKind(url) != StreamFactory::StreamKind::Radio || StreamFactory::isScriptedForTesting(url))
        co_return PlaylistResolution{};
    PlaylistResolution resolution = co_await fromServer(url, context);
    co_return resolution;
}

} // namespace AurenMediaBackend::PlaylistResolver
