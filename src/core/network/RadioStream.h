#pragma once

#include "aurenmediabackend_export.h"

#include "HttpHeaders.h"
#include "IcyDemuxer.h"
#include "playlist/PlaylistCapture.h"
#include "streams/BufferedStream.h"

#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <optional>

namespace AurenMediaBackend {

class HttpSocket;

// The stream of every http and https URL: internet radio first of all, and
// plain files served over HTTP. Drives one HttpSocket, strips ICY metadata
// out of the body into metadataReady, fills a StreamBuffer the decoder reads,
// reconnects after transient failures (three times in a row, 2 s apart,
// from the current byte when the server takes ranges) and seeks by range
// request.
//
// A station playlist (PlaylistCapture) is read on the same connection and
// kept, not buffered: the decoder then finds an empty stream, and the
// player takes the playlist from playlist(). Once an answer was audio, the
// answers of later reconnects to the same URL are not looked at.
//
// A live radio body has no end: when the server closes one (an Icecast
// mount whose source dropped does), that is a dropped connection to
// reconnect to, not the end of the medium; a plain file sent until close
// ends there.
//
// Threads: read() runs on the decode thread and blocks in the buffer;
// everything else, the transport and the timer included, on the stream's
// own thread. isSeekable(), size() and position() read atomics.
class AUREN_EXPORT RadioStream : public BufferedStream
{
    Q_OBJECT

public:
    static constexpr StreamBufferOptions kBufferOptions{0, 16384, 4194304};
    static constexpr std::chrono::milliseconds kReconnectDelay{2000};
    // Reconnects in a row without a good response head in between.
    static constexpr int kMaxReconnects = 3;
    // A server trickling a playlist cannot hold a load up longer than this.
    static constexpr std::chrono::milliseconds kPlaylistDeadline{30000};

    explicit RadioStream(QObject *parent = nullptr);
    ~RadioStream() override;

    void setUrl(const QUrl &url) override;
    void start() override;
    void stop() override;
    qint64 seek(qint64 offset) override;
    QByteArray mediaType() const override;

    // What the answer said the source is; the stream's own thread.
    const PlaylistCapture &playlist() const { return capture; }

    // Tests only: a shorter kPlaylistDeadline.
    void setPlaylistDeadlineForTesting(std::chrono::milliseconds deadline);
    // Tests only: the transport, to shorten its stall interval.
    HttpSocket *transportForTesting() const { return socket; }

private:
    void applyResponseHeaders(const HttpHeaders &headers);
    void reportStationTags(const HttpHeaders &headers);
    void placeMetadata(const AurenIcyMetadata &metadata);
    void ingestBody(QByteArrayView data);
    void demultiplex(QByteArrayView data);
    // After the capture took a part of the answer: ends the stream at a
    // finished or failed playlist, passes on what a sniff let go.
    void followCapture();
    void handleTransportFinished();
    void handleTransportFailed(QNetworkReply::NetworkError error, const QString &message, bool retryable);
    void restart();
    void openRequest(std::optional<qint64> rangeStart);
    void prepareForNewTransport(qint64 position);
    bool isBufferFull() const;
    void reportStreamError(const QString &message);
    void addToAudioBuffer(QByteArrayView data);

    QUrl url;
    HttpSocket *const socket; // child
    QTimer reconnectTimer;
    IcyDemuxer demuxer;
    PlaylistCapture capture;
    QTimer playlistDeadline; // runs while a playlist is being read
    int reconnectAttempts = 0;
    // The marker of the last metadata block, for the audio byte after it; 0 once written.
    std::uint64_t pendingMarker = 0;
    // The last response head carried ICY fields: the body is a live stream.
    bool live = false;
    // streamStalled was reported and data has not come back since: the next
    // fill to the resume mark reports streamBuffered, even though a reset of
    // the buffer cleared its own buffering state.
    bool stalled = false;
    // The last response head's Content-Type; read by the decode thread.
    mutable std::mutex mediaTypeMutex;
    QByteArray declaredMediaType; // guarded by mediaTypeMutex
};

} // namespace AurenMediaBackend
