/*
 * Drives the playlist side of the stream: it fetches and parses the playlist, resolves a master to
 * one variant, keeps a live list fresh and decides which sequence number is due next. Control runs
 * from start() through fetchPlaylist() and applyPlaylist() to applyMediaPlaylist(), which arms the
 * reload timer for the next round and hands over to fetchNext() for the segments. An empty
 * mediaUrl means the source is not resolved yet, an empty nextSequence that no start position is
 * chosen. An aborted buffer marks a stopped stream, which late callbacks check before acting.
 */
#include "HlsStream.h"

#include "HlsDocumentFetch.h"
#include "HlsPlaylistParser.h"
#include "HlsVariantSelection.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "network/HttpSocket.h"
#include "streams/BufferProgress.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace AurenMediaBackend {

namespace {

// Bits per second, -1 for no cap.
std::atomic<std::int64_t> bandwidthCap{-1};

std::chrono::milliseconds secondsToMs(double seconds)
{
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// With 3 segments from sequence 100 this is 102. An empty list gives mediaSequence - 1, so the
// first segment added later counts as growth.
std::int64_t lastSequenceOf(const HlsMediaPlaylist &media)
{
    return media.mediaSequence + std::int64_t(media.segments.size()) - 1;
}

} // namespace

void HlsStream::setMaximumBandwidth(std::optional<std::int64_t> bitsPerSecond)
{
    // A negative cap is raised to 0, since -1 in the atomic stands for no cap: -5 is stored as 0,
    // which maximumBandwidth() still reports as a cap.
    bandwidthCap.store(bitsPerSecond ? std::max<std::int64_t>(0, *bitsPerSecond) : -1);
}

std::optional<std::int64_t> HlsStream::maximumBandwidth()
{
    const std::int64_t cap = bandwidthCap.load();
    return cap < 0 ? std::nullopt : std::optional<std::int64_t>(cap);
}

HlsStream::HlsStream(QObject *parent)
    : BufferedStream(kBufferOptions, parent)
    , playlistFetch(new HlsDocumentFetch(HlsPlaylistParser::kMaxPlaylistBytes,
                                         i18n("The HLS playlist is too large"), this))
    , keyFetch(new HlsDocumentFetch(kMaxKeyBytes, i18n("The HLS key is not 16 bytes long"), this))
    , segmentSocket(new HttpSocket(this))
{
    for (QTimer *timer : {&reloadTimer, &playlistRetryTimer, &segmentRetryTimer})
        timer->setSingleShot(true);
    playlistRetryTimer.setInterval(kRetryDelay);
    segmentRetryTimer.setInterval(kRetryDelay);
    connect(&reloadTimer, &QTimer::timeout, this, &HlsStream::fetchPlaylist);
    connect(&playlistRetryTimer, &QTimer::timeout, this, &HlsStream::fetchPlaylist);
    connect(&segmentRetryTimer, &QTimer::timeout, this, &HlsStream::retrySegment);

    BufferProgress *progress = buffer.bufferProgress();
    for (HttpSocket *transport : {playlistFetch->transport(), segmentSocket})
        connect(transport, &HttpSocket::tlsEncrypted, progress, [progress] { progress->setTlsHandshakeComplete(true); });
    connect(playlistFetch, &HlsDocumentFetch::fetched, this, &HlsStream::applyPlaylist);
    connect(playlistFetch, &HlsDocumentFetch::failed, this, &HlsStream::handlePlaylistFailed);
    connect(keyFetch, &HlsDocumentFetch::fetched, this, &HlsStream::applyKey);
    connect(keyFetch, &HlsDocumentFetch::failed, this, &HlsStream::handleSegmentFailed);

    connect(segmentSocket, &HttpSocket::headersReceived, this, [this, progress] {
        segmentAttempts = 0;
        progress->setTlsHandshakeComplete(true);
        progress->setHeadersReceived(true);
    });
    // The view points into the transport's read: it must not be queued.
    connect(segmentSocket, &HttpSocket::bodyDataAvailable, this, &HlsStream::ingestSegment, Qt::DirectConnection);
    connect(segmentSocket, &HttpSocket::finished, this, &HlsStream::handleSegmentFinished);
    connect(segmentSocket, &HttpSocket::failed, this, &HlsStream::handleSegmentFailed);
    // The socket holds off reading while the buffer is full; the callback below sets it going
    // again.
    segmentSocket->setBackpressurePredicate([this] { return buffer.isFull(); });
    // Runs on the decode thread: only post, the transport lives here.
    buffer.setBackpressureRelievedCallback([target = segmentSocket] {
        QMetaObject::invokeMethod(target, &HttpSocket::resumeReading, Qt::QueuedConnection);
    });
}

HlsStream::~HlsStream()
{
    stop();
}

void HlsStream::setUrl(const QUrl &newUrl)
{
    url = newUrl;
}

void HlsStream::start()
{
    qCDebug(lcAurenNetwork) << "HLS start" << url.toString(QUrl::RemovePassword);
    // stop() aborts the buffer, and reset() must follow before fetchPlaylist(), which does nothing
    // on an aborted buffer. Clearing mediaUrl and nextSequence makes the source be resolved and
    // the start position be chosen again.
    stop();
    buffer.reset(0);
    buffer.setTotalSize(-1);
    mediaUrl = QUrl();
    playlist.reset();
    nextSequence.reset();
    writtenMap = QUrl();
    writtenMapRange.reset();
    keyUri = QUrl();
    timedId3 = {};
    lastTitles.clear();
    pendingMarker = 0;
    bytesReceived = 0;
    playlistAttempts = 0;
    segmentAttempts = 0;
    stalled = false;
    finishedDuration = -1;
    restartReader();
    setSeekable(false);
    fetchPlaylist();
}

void HlsStream::stop()
{
    // Aborted first, so that a playlist read already queued finds the flag and returns.
    buffer.abort();
    haltTransfers();
}

void HlsStream::haltTransfers()
{
    for (QTimer *timer : {&reloadTimer, &playlistRetryTimer, &segmentRetryTimer})
        timer->stop();
    playlistFetch->close();
    keyFetch->close();
    segmentSocket->close();
    fetching = Fetching::Nothing;
}

std::int64_t HlsStream::seekTime(std::int64_t ms)
{
    // Only a finished playlist makes the stream seekable, and applyMediaPlaylist() refuses one
    // without segments, so index 0 below is valid.
    if (!isSeekable() || !playlist || buffer.isAborted() || buffer.hasError())
        return -1;
    // The last segment whose start is at or before the target; a target
    // past the end lands in the last segment, which then plays to its end.
    double start = 0;
    std::size_t index = 0;
    for (std::size_t i = 1; i < playlist->segments.size(); ++i) {
        const double next = start + playlist->segments[i - 1].duration;
        // With three 10 s segments and a target of 15000, 10000 passes and 20000 stops the loop:
        // index 1, start 10, answer 10000.
        if (std::llround(next * 1000) > ms)
            break;
        start = next;
        index = i;
    }
    qCDebug(lcAurenNetwork) << "HLS seek to" << ms << "ms: segment" << playlist->segments[index].sequence << "at"
                            << start << "s";
    // Transfers end before the reset so that no bytes of the old position land in the emptied
    // buffer.
    haltTransfers();
    buffer.reset(0);
    segmentAttempts = 0;
    pendingMarker = 0;
    lastTitles.clear();
    // The reader starts a new container: an fMP4 one needs its init segment again.
    writtenMap = QUrl();
    writtenMapRange.reset();
    restartReader();
    nextSequence = playlist->segments[index].sequence;
    fetchNext();
    return std::llround(start * 1000);
}

std::optional<std::chrono::milliseconds> HlsStream::mediaDuration() const
{
    const std::int64_t ms = finishedDuration.load();
    return ms < 0 ? std::nullopt : std::optional<std::chrono::milliseconds>(ms);
}

void HlsStream::setRetryDelayForTesting(std::chrono::milliseconds delay)
{
    playlistRetryTimer.setInterval(delay);
    segmentRetryTimer.setInterval(delay);
}

void HlsStream::fetchPlaylist()
{
    if (buffer.isAborted())
        return;
    // The first fetch goes to the source; once mediaUrl is set, reloads go straight to the media
    // playlist and skip the choice of variant.
    const QUrl target = mediaUrl.isEmpty() ? url : mediaUrl;
    // Only the source itself can be a local file: the parser lets no
    // variant or segment be one.
    if (target.isLocalFile()) {
        // Queued, so the outcome comes from the event loop as a network fetch's does, and start()
        // has returned before an error is reported.
        QMetaObject::invokeMethod(this, [this, target] { readLocalPlaylist(target); }, Qt::QueuedConnection);
        return;
    }
    playlistFetch->fetch(target);
}

void HlsStream::readLocalPlaylist(const QUrl &file)
{
    if (buffer.isAborted())
        return;
    QFile playlistFile(file.toLocalFile());
    if (!playlistFile.open(QIODevice::ReadOnly)) {
        reportError(i18n("The HLS playlist cannot be read: %1", file.toDisplayString()));
        return;
    }
    // Read bounded even when the size lies (a file still growing): the parser refuses the excess.
    applyPlaylist(playlistFile.read(HlsPlaylistParser::kMaxPlaylistBytes + 1));
}

void HlsStream::applyPlaylist(const QByteArray &body)
{
    playlistAttempts = 0;
    buffer.bufferProgress()->setTlsHandshakeComplete(true);
    buffer.bufferProgress()->setHeadersReceived(true);
    const QUrl base = mediaUrl.isEmpty() ? url : mediaUrl;
    HlsPlaylist parsed = HlsPlaylistParser::parse(body, base);
    if (const auto *failure = std::get_if<HlsPlaylistError>(&parsed)) {
        reportError(failure->message);
        return;
    }
    if (auto *media = std::get_if<HlsMediaPlaylist>(&parsed)) {
        // Fixes the source as the media playlist, so that a later reload which turns out to be a
        // master is refused below.
        if (mediaUrl.isEmpty())
            mediaUrl = url;
        applyMediaPlaylist(std::move(*media));
        return;
    }
    // A master playlist: only as the source itself, never behind a variant.
    if (!mediaUrl.isEmpty()) {
        reportError(i18n("The HLS variant is a master playlist itself"));
        return;
    }
    const std::optional<QUrl> chosen = HlsVariantSelection::choose(std::get<HlsMasterPlaylist>(parsed),
                                                                   maximumBandwidth());
    if (!chosen) {
        reportError(i18n("The HLS playlist offers no audio this player can decode"));
        return;
    }
    qCDebug(lcAurenNetwork) << "HLS variant" << chosen->toString(QUrl::RemovePassword);
    mediaUrl = *chosen;
    fetchPlaylist();
}

void HlsStream::applyMediaPlaylist(HlsMediaPlaylist media)
{
    if (playlist && media.mediaSequence < playlist->mediaSequence) {
        reportError(i18n("The HLS playlist went back in its media sequence"));
        return;
    }
    if (media.endList && media.segments.empty()) {
        reportError(i18n("The HLS playlist lists no segment"));
        return;
    }
    // Compared before playlist is replaced below. The last number counts and not the length, as a
    // sliding window of 100 to 102 that becomes 101 to 103 has grown too.
    const bool grew = !playlist || lastSequenceOf(media) > lastSequenceOf(*playlist);
    if (!nextSequence)
        positionAt(media);
    else if (*nextSequence < media.mediaSequence) {
        qCWarning(lcAurenNetwork) << "HLS segments" << *nextSequence << "to" << media.mediaSequence - 1
                                  << "left the playlist before they were fetched";
        // With 50 due and a list now starting at 53, 50 to 52 are lost and the fetch goes on at
        // 53.
        nextSequence = media.mediaSequence;
    }
    playlist = std::move(media);
    if (playlist->endList && !isSeekable()) {
        double seconds = 0;
        for (const HlsSegment &segment : playlist->segments)
            seconds += segment.duration;
        // Stored before setSeekable(), so that whoever sees the stream turn seekable finds the
        // duration in place.
        finishedDuration = secondsToMs(seconds).count();
        setSeekable(true);
    }
    // Nothing in flight and the due segment not listed yet: the download has caught up with the
    // live edge.
    const bool drained = fetching == Fetching::Nothing && !segmentAt(*nextSequence);
    // False means the error is already reported and the transfers are halted, so no timer or fetch
    // may start after it.
    if (!checkStale(grew, drained))
        return;
    scheduleReload(grew);
    fetchNext();
    finishIfDone();
}

void HlsStream::positionAt(const HlsMediaPlaylist &media)
{
    // For segments 100 to 109 this is 109 - 2 = 107, leaving three to play. A shorter list would
    // fall before its first entry, hence the max: 100 to 101 gives 99, so 100 is taken.
    const std::int64_t fromEdge = lastSequenceOf(media) - (kLiveStartSegmentsFromEdge - 1);
    nextSequence = media.endList ? media.mediaSequence : std::max(media.mediaSequence, fromEdge);
}

bool HlsStream::checkStale(bool grew, bool drained)
{
    if (playlist->endList)
        return true;
    if (grew || !sinceGrowth.isValid()) {
        sinceGrowth.start();
        return true;
    }
    // At a target of 6 s the bound is 30 s since the last growth, and unchanged lists are reloaded
    // every 3 s meanwhile.
    const auto bound = secondsToMs(playlist->targetDuration * kStaleTargetDurations);
    if (std::chrono::milliseconds(sinceGrowth.elapsed()) >= bound) {
        qCWarning(lcAurenNetwork) << "HLS playlist unchanged for" << sinceGrowth.elapsed() << "ms";
        reportError(i18n("The HLS playlist stopped updating"));
        return false;
    }
    if (drained && !stalled) {
        stalled = true;
        Q_EMIT streamStalled();
    }
    return true;
}

void HlsStream::scheduleReload(bool grew)
{
    if (playlist->endList)
        return;
    // An unchanged playlist is asked for again after half a target duration.
    reloadTimer.start(secondsToMs(grew ? playlist->targetDuration : playlist->targetDuration / 2));
}

void HlsStream::handlePlaylistFailed(QNetworkReply::NetworkError error, const QString &message, bool retryable)
{
    qCDebug(lcAurenNetwork) << "HLS playlist fetch failed" << error << "retryable" << retryable;
    if (buffer.isAborted())
        return;
    if (retryable && scheduleRetry(playlistAttempts, playlistRetryTimer))
        return;
    reportError(i18n("Network error: %1", message));
}

bool HlsStream::scheduleRetry(int &attempts, QTimer &timer)
{
    // The caller's own counter is raised: at 0, 1 and 2 a retry is armed, and the fourth failure
    // in a row gives up.
    if (attempts >= kMaxRetries) {
        qCWarning(lcAurenNetwork) << "giving up on the HLS stream after" << attempts << "retries";
        return false;
    }
    ++attempts;
    timer.start();
    stalled = true;
    Q_EMIT streamStalled();
    // A receiver connected directly may have stopped the stream.
    if (buffer.isAborted())
        timer.stop();
    // Still true when the receiver stopped the stream, as the caller takes false as the cue to
    // report an error.
    return true;
}

void HlsStream::reportError(const QString &message)
{
    // Silent after a stop and after the first error, so listeners hear of one failure per run at
    // most.
    if (buffer.isAborted() || buffer.hasError())
        return;
    haltTransfers();
    buffer.setError({});
    Q_EMIT errorOccurred(message);
}

} // namespace AurenMediaBackend
