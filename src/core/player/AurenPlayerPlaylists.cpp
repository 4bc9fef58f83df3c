#include "player/AurenPlayerPrivate.h"

#include "framework/I18n.h"
#include "framework/Logging.h"
#include "playlist/HlsRoute.h"
#include "playlist/PlaylistFormat.h"
#include "playlist/PlaylistResolver.h"
#include "streams/Stream.h"
#include "streams/StreamFactory.h"

#include <QCoreApplication>

using namespace AurenMediaBackend;

namespace {

InitResult failure(const QString &message)
{
    return DecodePipeline::makeErrorResult(message, false);
}

} // namespace

bool AurenPlayerPrivate::loadIsCurrent(const AliveGuard &guard, std::uint64_t generation) const
{
    // The guard first: once it is down, `this` is gone.
    return guard.alive.load() && loadGeneration == generation;
}

QCoro::Task<AurenPlayerPrivate::OpenedSource>
AurenPlayerPrivate::openSource(QUrl url, std::uint64_t generation, std::shared_ptr<AliveGuard> guard,
                               AurenMediaBackend::PlaylistWalk &walk, int depth, QString title)
{
    PlaylistResolution resolution = PlaylistResolver::fromLocalFile(url);
    if (resolution.kind == PlaylistResolution::Kind::NotPlaylist) {
        // A server's playlist arrives on the connection the stream opens
        // for audio, and the decoder, finding no audio, gives up on it: no
        // request is made ahead of the stream.
        std::shared_ptr<Stream> stream = StreamFactory::createStream(url);
        // Each awaited result is named before it goes into a record: GCC 12
        // mishandles temporaries of a co_await inside a braced initializer.
        InitResult result = co_await pipeline.initializeSession(url, false, loadStartPosition, stream);
        std::optional<PlaylistResolution> found;
        if (!result.success && !result.cancelled && stream)
            found = PlaylistResolver::fromStream(*stream);
        if (!found)
            co_return OpenedSource{std::move(result), url, title};
        resolution = std::move(*found);
    }
    if (!loadIsCurrent(*guard, generation))
        co_return OpenedSource{DecodePipeline::makeCancelledResult(i18n("Session stopped"), false), url, title};
    if (resolution.kind == PlaylistResolution::Kind::Failed)
        co_return OpenedSource{failure(resolution.error), url, title};
    if (resolution.kind == PlaylistResolution::Kind::Hls) {
        std::shared_ptr<Stream> stream = HlsRoute::createStream(resolution.location);
        if (!stream)
            co_return OpenedSource{failure(HlsRoute::unsupportedError(url)), url, title};
        // A seek made while the playlist was on its way is where this start goes.
        InitResult result = co_await pipeline.initializeSession(url, false, loadStartPosition, std::move(stream));
        co_return OpenedSource{std::move(result), url, title};
    }

    std::optional<QString> refused = walk.enter(url, depth);
    if (!refused && resolution.location.isValid() && resolution.location != url)
        refused = walk.enter(resolution.location, depth);
    if (refused)
        co_return OpenedSource{failure(*refused), url, title};
    OpenedSource opened = co_await openEntries(resolution.entries, generation, guard, walk, depth, url, title);
    co_return opened;
}

QCoro::Task<AurenPlayerPrivate::OpenedSource>
AurenPlayerPrivate::openEntries(QList<AurenMediaBackend::PlaylistEntry> entries, std::uint64_t generation,
                                std::shared_ptr<AliveGuard> guard, AurenMediaBackend::PlaylistWalk &walk, int depth,
                                QUrl playlist, QString title)
{
    OpenedSource last{failure(i18n("No entry of the playlist could be opened: %1", playlist.toDisplayString())),
                      playlist, title};
    for (const PlaylistEntry &entry : std::as_const(entries)) {
        if (walk.visited(entry.url)) {
            last = OpenedSource{failure(i18n("The playlist refers back to itself: %1", entry.url.toDisplayString())),
                                entry.url, entry.title};
            continue;
        }
        if (std::optional<QString> late = walk.outOfTime())
            co_return OpenedSource{failure(*late), playlist, title};
        if (!walk.takeAttempt()) {
            qCWarning(lcAurenPlayer) << "playlist entries tried:" << PlaylistWalk::kMaxAttempts
                                     << ", trying no more";
            break;
        }
        holdingStreamErrors = generation;
        heldStreamError.reset();
        OpenedSource opened = co_await openSource(entry.url, generation, guard, walk, depth + 1,
                                                  entry.title.isEmpty() ? title : entry.title);
        if (!loadIsCurrent(*guard, generation))
            co_return opened;
        // A stream reports its failure before its decoder can see it, but
        // both reach this thread queued, in either order: whatever of this
        // attempt is still queued for the controller is taken in now, while
        // it is still held as this attempt's.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (!loadIsCurrent(*guard, generation))
            co_return opened;
        holdingStreamErrors = 0;
        if (opened.result.success || opened.result.cancelled)
            co_return opened;
        // What the stream said is the cause; the decoder's only its consequence.
        if (std::optional<QString> held = std::exchange(heldStreamError, std::nullopt))
            opened.result.errorMessage = *held;
        // Only the last failure is reported, once every entry has failed.
        qCDebug(lcAurenPlayer) << "playlist entry" << entry.url.toDisplayString() << "failed:"
                               << opened.result.errorMessage;
        last = std::move(opened);
    }
    co_return last;
}

// A playlist opened ahead would be read by the decoder, with FFmpeg's own
// playlist readers and past this engine's rules for entries and segments
// (never a local file from the network, http and https segments only): it
// starts as an ordinary source once the current one has played out, and is
// resolved then.
QUrl AurenPlayerPrivate::openedAhead(const QUrl &next)
{
    return next.isLocalFile() && PlaylistFormat::fromExtension(next) ? QUrl() : next;
}

void AurenPlayerPrivate::setEntryTitle(const QString &title)
{
    if (entryTitle == title)
        return;
    entryTitle = title;
    Q_EMIT q->entryTitleChanged(title);
}
