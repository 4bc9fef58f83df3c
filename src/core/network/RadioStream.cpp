/*
 * Connects the HTTP transport to the buffer the decoder reads, with playlist detection and ICY
 * demultiplexing in between. A response head sets size, seekability and metadata interval; body
 * bytes then pass the playlist capture, the demuxer and finally the buffer. A dropped connection
 * starts a timer that asks again, from the buffer's position if the server takes ranges. Start,
 * seek and reconnect all prepare buffer and demuxer before they open the request. An aborted
 * buffer marks a stopped stream, and the handlers for ends, failures and timers check it before
 * they act.
 */
#include "RadioStream.h"

#include "HttpNumbers.h"
#include "HttpResponse.h"
#include "HttpSocket.h"
#include "framework/I18n.h"
#include "framework/Logging.h"
#include "streams/BufferProgress.h"

namespace AurenMediaBackend {

namespace {

constexpr const char *kStationHeaders[] = {"icy-name", "icy-genre", "icy-url", "icy-description"};

bool carriesIcyFields(const HttpHeaders &headers)
{
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const QByteArrayView name = headers.nameAt(i);
        // A field needs a name beyond the prefix, so a bare "icy-" does not make the stream live.
        if (name.size() > 4 && HttpHeaders::namesEqual(name.first(4), "icy-"))
            return true;
    }
    return false;
}

} // namespace

RadioStream::RadioStream(QObject *parent)
    : BufferedStream(kBufferOptions, parent)
    , socket(new HttpSocket(this))
{
    reconnectTimer.setSingleShot(true);
    reconnectTimer.setInterval(kReconnectDelay);

    BufferProgress *progress = buffer.bufferProgress();
    connect(socket, &HttpSocket::tlsEncrypted, progress, [progress] { progress->setTlsHandshakeComplete(true); });
    connect(socket, &HttpSocket::rawBytesReceived, progress, &BufferProgress::setBytesReceived);
    connect(socket, &HttpSocket::headersReceived, this, &RadioStream::applyResponseHeaders);
    // The view points into the transport's read: it must not be queued.
    connect(socket, &HttpSocket::bodyDataAvailable, this, &RadioStream::ingestBody, Qt::DirectConnection);
    connect(socket, &HttpSocket::finished, this, &RadioStream::handleTransportFinished);
    connect(socket, &HttpSocket::failed, this, &RadioStream::handleTransportFailed);
    connect(&reconnectTimer, &QTimer::timeout, this, [this] {
        // The stream may have been stopped since the timer was started; a stopped stream must not
        // come back by itself.
        if (!buffer.isAborted())
            restart();
    });
    playlistDeadline.setSingleShot(true);
    playlistDeadline.setInterval(kPlaylistDeadline);
    connect(&playlistDeadline, &QTimer::timeout, this, [this] {
        capture.giveUp(i18n("The playlist took too long to arrive"));
        followCapture();
    });
    socket->setBackpressurePredicate([this] { return isBufferFull(); });
    // Runs on the decode thread: only post, the transport lives here.
    buffer.setBackpressureRelievedCallback([target = socket] {
        QMetaObject::invokeMethod(target, &HttpSocket::resumeReading, Qt::QueuedConnection);
    });
}

RadioStream::~RadioStream()
{
    stop();
}

void RadioStream::setUrl(const QUrl &newUrl)
{
    if (newUrl == url)
        return;
    // Must run before url is replaced by a different one, and only then: setting the same URL
    // again returns above and keeps the session and all that was learned about the source.
    socket->forgetTlsSessionUnlessFor(newUrl);
    url = newUrl;
    // What the old source showed must not carry over: live would turn a plain file's end into a
    // reconnect, and an old verdict would keep the new answer from being checked for a playlist.
    live = false;
    capture.reset();
}

void RadioStream::start()
{
    qCDebug(lcAurenNetwork) << "start" << url.toString(QUrl::RemovePassword);
    prepareForNewTransport(0);
    // Goes further than the clearing in prepareForNewTransport(): it also forgets the last title,
    // so the first one is reported even if it is the same as before.
    demuxer.reset(0);
    pendingMarker = 0;
    buffer.setTotalSize(-1);
    // A fresh start of a source already found to be audio is not asked again.
    if (capture.state() != PlaylistCapture::State::NotPlaylist)
        capture.reset();
    setSeekable(false);
    openRequest(std::nullopt);
}

void RadioStream::stop()
{
    playlistDeadline.stop();
    // Aborted before the socket is closed, so a handler that still runs sees a stopped stream and
    // starts no reconnect.
    buffer.abort();
    reconnectTimer.stop();
    socket->close();
}

// Returns as soon as the request is opened, not when the server has agreed; a refusal arrives
// later through handleTransportFailed(). Unlike start(), it keeps the size, the seekable flag and
// the last title, since the source is the same.
qint64 RadioStream::seek(qint64 offset)
{
    if (!isSeekable())
        return -1;
    qCDebug(lcAurenNetwork) << "seek to byte offset" << offset;
    stop();
    prepareForNewTransport(offset);
    pendingMarker = 0; // its block lies behind the new position
    openRequest(offset);
    return offset;
}

QByteArray RadioStream::mediaType() const
{
    std::lock_guard lock(mediaTypeMutex);
    return declaredMediaType;
}

void RadioStream::applyResponseHeaders(const HttpHeaders &headers)
{
    {
        // The lock ends with this block, before any signal goes out: a receiver that calls
        // mediaType() from its handler would otherwise block on a mutex its own thread holds.
        std::lock_guard lock(mediaTypeMutex);
        declaredMediaType = headers.value("Content-Type").toByteArray();
    }
    // A good head ends the row of failures, so a station that drops now and then gets the full
    // number of attempts each time.
    reconnectAttempts = 0;
    live = carriesIcyFields(headers);
    BufferProgress *progress = buffer.bufferProgress();
    progress->setTlsHandshakeComplete(true);
    progress->setHeadersReceived(true);

    const std::optional<qint64> metaInt = HttpProtocol::parseInteger<qint64>(headers.value("icy-metaint"));
    // Without a positive interval the demuxer stays off, as prepareForNewTransport() left it, and
    // the whole body is audio.
    if (metaInt && *metaInt > 0) {
        qCDebug(lcAurenNetwork) << "ICY metadata interval:" << *metaInt;
        demuxer.setIcyMetaInt(*metaInt);
    }

    const std::optional<HttpProtocol::ContentRange> range = HttpProtocol::parseContentRange(headers.value("Content-Range"));
    const std::optional<qint64> length = HttpProtocol::parseInteger<qint64>(headers.value("Content-Length"));
    // The total from Content-Range comes first because Content-Length counts only the part sent.
    // For "bytes 600-999/1000" the length is 400, but the medium has 1000 bytes.
    if (range && range->total > 0) {
        qCDebug(lcAurenNetwork) << "Total size from Content-Range:" << range->total;
        buffer.setTotalSize(range->total);
    } else if (length && *length >= 1) {
        qCDebug(lcAurenNetwork) << "Total size from Content-Length:" << *length;
        buffer.setTotalSize(*length);
    }

    // The flag is only ever raised here. A later head without the field leaves it as it was, and
    // start() clears it.
    if (HttpHeaders::namesEqual(headers.value("Accept-Ranges"), "bytes") && setSeekable(true))
        qCDebug(lcAurenNetwork) << "Server supports Range requests";
    reportStationTags(headers);
    // After a reconnect to a source known to be audio the state is NotPlaylist, so the new head is
    // not examined.
    if (capture.state() == PlaylistCapture::State::AwaitingHead) {
        capture.takeHead(headers, socket->location());
        followCapture();
    }
}

void RadioStream::reportStationTags(const HttpHeaders &headers)
{
    QVariantMap values;
    for (const char *name : kStationHeaders) {
        const QByteArrayView value = headers.value(name);
        // Fields that are blank after trimming are left out, and a head with no filled field sends
        // no signal at all.
        if (!value.trimmed().isEmpty())
            values.insert(QLatin1String(name), QString::fromUtf8(value.trimmed()));
    }
    if (!values.isEmpty())
        Q_EMIT tagsReceived(AurenMetaData(values, {}, {}));
}

// The capture stands in front of the demuxer, so it sees the body as the server sent it. Bytes it
// takes while sniffing come back through followCapture() if they turn out to be audio.
void RadioStream::ingestBody(QByteArrayView data)
{
    switch (capture.state()) {
    case PlaylistCapture::State::AwaitingHead:
    case PlaylistCapture::State::NotPlaylist:
        demultiplex(data);
        return;
    case PlaylistCapture::State::Sniffing:
    case PlaylistCapture::State::Reading:
        capture.takeBody(data);
        followCapture();
        return;
    case PlaylistCapture::State::Complete:
    case PlaylistCapture::State::Failed:
        return; // nothing of a playlist reaches the decoder
    }
}

void RadioStream::setPlaylistDeadlineForTesting(std::chrono::milliseconds deadline)
{
    playlistDeadline.setInterval(deadline);
}

void RadioStream::followCapture()
{
    // The timer is started once and not restarted by further data, so it limits the whole reading
    // of a playlist and not the gap between two pieces.
    if (capture.state() != PlaylistCapture::State::Reading)
        playlistDeadline.stop();
    else if (!playlistDeadline.isActive())
        playlistDeadline.start();
    switch (capture.state()) {
    case PlaylistCapture::State::NotPlaylist:
        // The held bytes are the first of the body and must go through the demuxer like the rest,
        // or its count to the first metadata block would be off.
        if (const QByteArray held = capture.takeHeld(); !held.isEmpty())
            demultiplex(held);
        return;
    case PlaylistCapture::State::Complete:
        qCDebug(lcAurenNetwork) << "playlist read:" << capture.text().size() << "bytes";
        buffer.setFinished();
        return;
    case PlaylistCapture::State::Failed:
        qCDebug(lcAurenNetwork) << "playlist refused:" << capture.error();
        // The timer and the socket are stopped first, so neither a reconnect nor further data can
        // follow the error.
        reconnectTimer.stop();
        socket->close();
        // The player reports the capture's error, not the decoder's.
        buffer.setError({});
        return;
    case PlaylistCapture::State::AwaitingHead:
    case PlaylistCapture::State::Sniffing:
    case PlaylistCapture::State::Reading:
        return;
    }
}

void RadioStream::demultiplex(QByteArrayView data)
{
    demuxer.demultiplex(
        data, [this](QByteArrayView audio) { addToAudioBuffer(audio); },
        [this](const AurenIcyMetadata &metadata) { placeMetadata(metadata); });
}

void RadioStream::placeMetadata(const AurenIcyMetadata &metadata)
{
    // Placed before the report: a receiver connected directly may stop the
    // stream, and the stop must find the marker to drop.
    pendingMarker = newMarker();
    const std::uint64_t marker = pendingMarker;
    Q_EMIT metadataReady(metadata);
    Q_EMIT metadataPlaced(marker, metadata);
}

void RadioStream::addToAudioBuffer(QByteArrayView data)
{
    // The full answer is no concern here: back-pressure stops the transport
    // through its predicate.
    const StreamBuffer::WriteResult written = buffer.write(data, std::exchange(pendingMarker, 0));
    // Reports the recovery after a reconnect once. If the write says that it ended buffering
    // itself, only the flag is cleared and no second report is sent from here.
    if (stalled && written.depth >= kBufferOptions.resumeWatermark) {
        stalled = false;
        if (!written.bufferingEnded)
            Q_EMIT streamBuffered();
    }
}

void RadioStream::handleTransportFinished()
{
    if (buffer.isAborted())
        return;
    if (capture.holdsBody()) {
        // The capture must hear of the end before the buffer is marked finished: a short body may
        // still be held for sniffing, and if it is audio, followCapture() writes it now.
        capture.takeEnd();
        followCapture();
        if (capture.state() == PlaylistCapture::State::Complete)
            return;
    }
    if (live) {
        // Passed as retryable, so a station's close takes the same path as a lost connection, with
        // the same limit on attempts.
        handleTransportFailed(QNetworkReply::RemoteHostClosedError, i18n("Connection closed"), true);
        return;
    }
    qCDebug(lcAurenNetwork) << "stream ended by the server";
    buffer.setFinished();
}

// Either plans a reconnect or gives up with an error. Say a live station drops and then answers
// 404: the drop raises reconnectAttempts to 1, two 404s raise it to 3, and the third 404 finds the
// limit reached and is reported. A 404 with no failure before it is reported at once.
void RadioStream::handleTransportFailed(QNetworkReply::NetworkError error, const QString &message, bool retryable)
{
    // A station between two sources answers 404 for its mount for a moment.
    const bool retry = retryable || (live && reconnectAttempts > 0 && error == QNetworkReply::ContentNotFoundError);
    qCDebug(lcAurenNetwork) << "transport failed" << error << "retryable" << (retry ? "true" : "false");
    if (retry && reconnectAttempts < kMaxReconnects) {
        ++reconnectAttempts;
        if (buffer.isAborted())
            return;
        // Timer and flag are set before the signal, so a receiver that stops the stream in its
        // handler finds a timer to stop.
        reconnectTimer.start();
        stalled = true;
        Q_EMIT streamStalled();
        // A receiver connected directly may have stopped the stream.
        if (buffer.isAborted())
            reconnectTimer.stop();
        else
            qCDebug(lcAurenNetwork) << "connection failed, will reconnect";
        return;
    }
    if (retry)
        qCDebug(lcAurenNetwork) << "giving up on the stream after" << reconnectAttempts << "reconnects";
    reportStreamError(message);
}

void RadioStream::restart()
{
    const qint64 position = buffer.position();
    // Without a position or range support the source is asked again from its beginning, which is
    // the normal case for live radio. Otherwise the request continues at the buffer's position,
    // and size and seekability are kept.
    if (position <= 0 || !isSeekable()) {
        start();
        return;
    }
    prepareForNewTransport(position);
    openRequest(position);
}

void RadioStream::openRequest(std::optional<qint64> rangeStart)
{
    // A reconnect still waiting would otherwise replace this request when its timer fires.
    reconnectTimer.stop();
    socket->open(url, rangeStart);
}

// Must come before openRequest(). The demuxer is switched off here because the interval belongs to
// one response, and the next head has to announce its own.
void RadioStream::prepareForNewTransport(qint64 position)
{
    buffer.reset(position);
    demuxer.clearPendingBytes();
}

// The socket asks this before it reads more of a body; the buffer's relieved callback later wakes
// it through resumeReading().
bool RadioStream::isBufferFull() const
{
    return buffer.isFull();
}

// A failure that arrives after a stop is kept quiet. The buffer gets an empty error to end the
// decoder's reading, while the text goes out with the signal.
void RadioStream::reportStreamError(const QString &message)
{
    if (buffer.isAborted())
        return;
    buffer.setError({});
    Q_EMIT errorOccurred(i18n("Network error: %1", message));
}

} // namespace AurenMediaBackend
