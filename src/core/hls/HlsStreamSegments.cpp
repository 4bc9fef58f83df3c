#include "HlsStream.h"

#include "HlsDocumentFetch.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "network/HttpSocket.h"
#include "streams/BufferProgress.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace AurenMediaBackend {

const HlsSegment *HlsStream::segmentAt(std::int64_t sequence) const
{
    if (!playlist || sequence < playlist->mediaSequence)
        return nullptr;
    const std::int64_t index = sequence - playlist->mediaSequence;
    if (index >= std::int64_t(playlist->segments.size()))
        return nullptr;
    return &playlist->segments[std::size_t(index)];
}

// One fetch at a time, in stream order: the init segment when it changes
// (after its key when that changes), then the segment's key when it
// changes, then the segment.
void HlsStream::fetchNext()
{
    if (fetching != Fetching::Nothing || buffer.isAborted() || buffer.hasError() || !nextSequence)
        return;
    const HlsSegment *segment = segmentAt(*nextSequence);
    if (!segment)
        return;
    current = *segment;
    notePartStart();
    if (!current.map.isEmpty() && (current.map != writtenMap || current.mapRange != writtenMapRange)) {
        if (!haveKeyFor(current.mapKey))
            return;
        fetching = Fetching::Map;
        if (current.mapKey.encrypted() && !beginDecrypting(current.mapKey, *current.mapKey.iv))
            return;
        openSegment(0);
        return;
    }
    if (!haveKeyFor(current.key))
        return;
    fetching = Fetching::Segment;
    if (current.key.encrypted()
        && !beginDecrypting(current.key, current.key.iv.value_or(HlsSegmentCipher::ivForSequence(current.sequence))))
        return;
    openSegment(0);
}

bool HlsStream::haveKeyFor(const HlsKey &needed)
{
    if (!needed.encrypted() || needed.uri == keyUri)
        return true;
    fetching = Fetching::Key;
    keyFetchUri = needed.uri;
    keyFetch->fetch(keyFetchUri);
    return false;
}

bool HlsStream::beginDecrypting(const HlsKey &with, const HlsSegmentCipher::Iv &iv)
{
    Q_ASSERT(with.uri == keyUri);
    if (cipher.begin(key, iv))
        return true;
    reportError(i18n("The HLS segment cannot be decrypted"));
    return false;
}

const HlsKey &HlsStream::keyInUse() const
{
    return fetching == Fetching::Map ? current.mapKey : current.key;
}

void HlsStream::openSegment(qint64 from)
{
    if (from == 0) {
        segmentBytes = 0;
        leadingTag.begin();
        timedId3.begin();
    }
    const std::optional<HlsByteRange> &range = rangeInUse();
    const qint64 start = (range ? range->offset : 0) + from;
    segmentSocket->open(fetching == Fetching::Map ? current.map : current.uri,
                        range || from > 0 ? std::optional<qint64>(start) : std::nullopt);
}

const std::optional<HlsByteRange> &HlsStream::rangeInUse() const
{
    return fetching == Fetching::Map ? current.mapRange : current.range;
}

void HlsStream::endCompleteRange()
{
    if (buffer.isAborted() || (fetching != Fetching::Map && fetching != Fetching::Segment))
        return;
    const std::optional<HlsByteRange> &range = rangeInUse();
    if (!range || segmentBytes < range->length)
        return;
    segmentSocket->close();
    handleSegmentFinished();
}

void HlsStream::retrySegment()
{
    if (buffer.isAborted() || fetching == Fetching::Nothing)
        return;
    if (fetching == Fetching::Key) {
        keyFetch->fetch(keyFetchUri);
        return;
    }
    // From where the bytes stopped: what was written stays written once.
    openSegment(segmentBytes);
}

void HlsStream::applyKey(const QByteArray &body)
{
    segmentAttempts = 0;
    if (body.size() != qsizetype(key.size())) {
        reportError(i18n("The HLS key is not 16 bytes long"));
        return;
    }
    std::memcpy(key.data(), body.constData(), key.size());
    keyUri = keyFetchUri;
    fetching = Fetching::Nothing;
    fetchNext();
}

void HlsStream::ingestSegment(QByteArrayView data)
{
    // The server sends the resource to its end: what lies past the range is
    // not this segment's. The transport is closed from the event loop, not
    // inside its own report.
    if (const std::optional<HlsByteRange> &range = rangeInUse()) {
        const qint64 left = range->length - segmentBytes;
        if (left <= 0)
            return;
        if (data.size() >= left) {
            data = data.first(left);
            QMetaObject::invokeMethod(this, &HlsStream::endCompleteRange, Qt::QueuedConnection);
        }
    }
    segmentBytes += data.size();
    bytesReceived += data.size();
    buffer.bufferProgress()->setBytesReceived(bytesReceived);
    if (!keyInUse().encrypted()) {
        passOn(data);
        return;
    }
    const std::optional<QByteArray> plain = cipher.update(data);
    if (!plain) {
        reportError(i18n("The HLS segment cannot be decrypted"));
        return;
    }
    passOn(*plain);
}

void HlsStream::passOn(QByteArrayView plain)
{
    if (fetching != Fetching::Segment) {
        addToBuffer(plain);
        return;
    }
    // The marker of a leading tag goes with the segment's first bytes.
    if (const std::optional<AurenIcyMetadata> titles = leadingTag.feed(plain); titles && !announce(*titles))
        return;
    // A timed tag's marker goes with the bytes after it.
    while (!plain.isEmpty()) {
        const HlsTimedId3::Step step = timedId3.feed(plain);
        addToBuffer(plain.first(step.consumed));
        plain = plain.sliced(step.consumed);
        if (step.titles && !announce(*step.titles))
            return;
    }
}

bool HlsStream::announce(const AurenIcyMetadata &titles)
{
    if (titles == lastTitles)
        return true;
    lastTitles = titles;
    // Placed before the reports: a receiver connected directly may stop the
    // stream, and the stop must find the marker to drop.
    pendingMarker = newMarker();
    const std::uint64_t marker = pendingMarker;
    Q_EMIT metadataReady(titles);
    Q_EMIT metadataPlaced(marker, titles);
    return !buffer.isAborted();
}

void HlsStream::addToBuffer(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    wroteAny = true;
    // The part's first byte alone carries the part's marker (titles found
    // there go with the next byte).
    if (std::exchange(partStartPending, false)) {
        buffer.write(data.first(1), newMarker() | kPartStartBit);
        data = data.sliced(1);
        if (data.isEmpty())
            return;
    }
    // The full answer is no concern here: back-pressure stops the transport
    // through its predicate.
    const StreamBuffer::WriteResult written = buffer.write(data, std::exchange(pendingMarker, 0));
    if (stalled && written.depth >= kBufferOptions.resumeWatermark) {
        stalled = false;
        if (!written.bufferingEnded)
            Q_EMIT streamBuffered();
    }
}

void HlsStream::handleSegmentFinished()
{
    if (buffer.isAborted())
        return;
    if (keyInUse().encrypted()) {
        const std::optional<QByteArray> tail = cipher.finish();
        if (!tail) {
            reportError(i18n("The HLS segment cannot be decrypted"));
            return;
        }
        passOn(*tail);
    }
    if (fetching == Fetching::Map) {
        writtenMap = current.map;
        writtenMapRange = current.mapRange;
    } else
        nextSequence = current.sequence + 1;
    fetching = Fetching::Nothing;
    fetchNext();
    finishIfDone();
}

void HlsStream::handleSegmentFailed(QNetworkReply::NetworkError error, const QString &message, bool retryable)
{
    qCDebug(lcAurenNetwork) << "HLS segment fetch failed" << error << "retryable" << retryable;
    if (buffer.isAborted() || fetching == Fetching::Nothing)
        return;
    // A live server drops segments as its window slides: one that is gone
    // before any of it arrived is skipped, the playlist goes on.
    const bool live = playlist && !playlist->endList;
    if (live && fetching == Fetching::Segment && error == QNetworkReply::ContentNotFoundError && segmentBytes == 0) {
        qCWarning(lcAurenNetwork) << "HLS segment" << current.sequence << "is gone from the server, skipped";
        nextSequence = current.sequence + 1;
        fetching = Fetching::Nothing;
        fetchNext();
        return;
    }
    if (retryable && scheduleRetry(segmentAttempts, segmentRetryTimer))
        return;
    reportError(i18n("Network error: %1", message));
}

void HlsStream::finishIfDone()
{
    if (playlist && playlist->endList && fetching == Fetching::Nothing && nextSequence
        && *nextSequence > playlist->mediaSequence + std::int64_t(playlist->segments.size()) - 1
        && !buffer.isAborted() && !buffer.hasError()) {
        qCDebug(lcAurenNetwork) << "HLS playlist played to its end";
        buffer.setFinished();
    }
}

} // namespace AurenMediaBackend
