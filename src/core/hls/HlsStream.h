#pragma once

#include "aurenmediabackend_export.h"

#include "HlsLeadingTag.h"
#include "HlsPlaylist.h"
#include "HlsSegmentCipher.h"
#include "HlsTimedId3.h"
#include "streams/BufferedStream.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace AurenMediaBackend {

class HlsDocumentFetch;
class HttpSocket;

// The stream of an HLS source (an http or https master or media playlist,
// or a local file holding one).
// Fetches the playlist, picks a variant from a master playlist, then the
// segments in sequence order over our own HttpSocket and joins them into
// one continuous byte stream in a StreamBuffer that the decoder reads as a
// single MPEG-TS, packed-audio or fragmented-MP4 stream (an EXT-X-MAP init
// segment is written once before the segments it belongs to, again only
// when it changes). A segment that is a byte range of a larger resource
// (EXT-X-BYTERANGE, an init segment's BYTERANGE) is asked for from its
// offset and cut at its length. AES-128 segments are decrypted on the way
// in. The titles of the ID3 tag a packed-audio segment starts with, and of
// the timed ID3 tags in an MPEG-TS segment, go to metadataReady when they
// change, as the segment arrives, and to metadataPlaced with the marker that
// the bytes after the tag carry to the decoder.
//
// Live playlists are reloaded about every target duration (half of it when
// nothing was added) and followed by EXT-X-MEDIA-SEQUENCE: every listed
// segment after the one played comes once, in order. Playback starts three
// segments before a live edge, at the first segment of a finished playlist.
//
// A failed fetch is tried again as the radio stream reconnects (three times
// in a row, 2 s apart, streamStalled each time), a segment from where its
// bytes stopped; then "Network error: %1". A live segment the server no
// longer has (404) is skipped; a live playlist that stops growing reports
// streamStalled, then fails after kStaleTargetDurations target durations.
//
// A finished playlist (VOD) lasts as long as its segments together and is
// seekable by time: seekTime() restarts the fetch at the segment that holds
// the target, its init segment first, and answers where that segment starts
// (the sum of the EXTINF durations before it). A live one is neither.
//
// A discontinuity, or an init segment that changes, begins a container of
// its own (other timestamps, maybe other audio): read() answers the end
// there once, and nextPartFollows() tells the reader that the next part
// follows, for it to open it afresh.
//
// Threads: read() runs on the decode thread and blocks in the buffer;
// everything else, the transports and timers included, on the stream's own
// thread. isSeekable(), size() and position() read atomics.
class AUREN_EXPORT HlsStream : public BufferedStream
{
    Q_OBJECT

public:
    static constexpr StreamBufferOptions kBufferOptions{0, 16384, 4194304};
    // The most read() hands out at once: what it holds back at a part's start.
    static constexpr qsizetype kMaxReadBytes = 65536;
    static constexpr std::chrono::milliseconds kRetryDelay{2000};
    static constexpr int kMaxRetries = 3;
    static constexpr int kStaleTargetDurations = 5;
    static constexpr int kLiveStartSegmentsFromEdge = 3;
    static constexpr qsizetype kMaxKeyBytes = 16;

    // Process-wide: the highest variant bandwidth (bits per second) a master
    // playlist may be played at; none (the default) for no cap. Any thread.
    static void setMaximumBandwidth(std::optional<std::int64_t> bitsPerSecond);
    static std::optional<std::int64_t> maximumBandwidth();

    explicit HlsStream(QObject *parent = nullptr);
    ~HlsStream() override;

    void setUrl(const QUrl &url) override;
    void start() override;
    void stop() override;
    int read(std::span<char> destination, const std::stop_token &stop) override;
    std::uint64_t lastReadMarker() const override;
    bool nextPartFollows() override;
    std::int64_t seekTime(std::int64_t ms) override;
    // The sum of a finished playlist's segment durations.
    std::optional<std::chrono::milliseconds> mediaDuration() const override;

    // Tests only: shorter retry delays.
    void setRetryDelayForTesting(std::chrono::milliseconds delay);

private:
    enum class Fetching { Nothing, Map, Key, Segment };
    // Set on the marker of a part's first byte; newMarker() never gets that far.
    static constexpr std::uint64_t kPartStartBit = std::uint64_t(1) << 63;

    // Playlists.
    void fetchPlaylist();
    // A source that is a local file (reloaded as a live one is).
    void readLocalPlaylist(const QUrl &file);
    void applyPlaylist(const QByteArray &body);
    void applyMediaPlaylist(HlsMediaPlaylist media);
    void positionAt(const HlsMediaPlaylist &media);
    void scheduleReload(bool grew);
    bool checkStale(bool grew, bool drained);
    void handlePlaylistFailed(QNetworkReply::NetworkError error, const QString &message, bool retryable);

    // Segments (HlsStreamSegments.cpp).
    void fetchNext();
    const HlsSegment *segmentAt(std::int64_t sequence) const;
    // The fetch in `fetching` of `current`, from `from` bytes into it (0: anew).
    void openSegment(qint64 from);
    // The byte range that fetch is, none for a whole resource.
    const std::optional<HlsByteRange> &rangeInUse() const;
    // Ends a ranged fetch once its range has come whole.
    void endCompleteRange();
    void ingestSegment(QByteArrayView data);
    void handleSegmentFinished();
    void handleSegmentFailed(QNetworkReply::NetworkError error, const QString &message, bool retryable);
    void applyKey(const QByteArray &body);
    // The key that the fetch in `fetching` is encrypted with.
    const HlsKey &keyInUse() const;
    // Fetches that key first when it is not the one in `key`; false then.
    bool haveKeyFor(const HlsKey &needed);
    bool beginDecrypting(const HlsKey &with, const HlsSegmentCipher::Iv &iv);
    void retrySegment();
    void finishIfDone();
    void passOn(QByteArrayView plain);
    // False when a receiver connected directly stopped the stream.
    bool announce(const AurenIcyMetadata &titles);
    void addToBuffer(QByteArrayView data);
    // Whether `current` begins a new part (HlsStreamParts.cpp).
    void notePartStart();
    // Forgets, on the reader's side, what it held of the bytes before a restart.
    void restartReader();

    // Retries shared by both kinds of fetch: false when attempts are used up.
    bool scheduleRetry(int &attempts, QTimer &timer);
    void reportError(const QString &message);
    // Stops every fetch and timer, silently.
    void haltTransfers();

    QUrl url;
    QUrl mediaUrl; // the media playlist: url itself or the chosen variant
    HlsDocumentFetch *const playlistFetch; // child
    HlsDocumentFetch *const keyFetch;      // child
    HttpSocket *const segmentSocket;       // child
    QTimer reloadTimer;
    QTimer playlistRetryTimer;
    QTimer segmentRetryTimer;
    HlsSegmentCipher cipher;
    HlsLeadingTag leadingTag;
    HlsTimedId3 timedId3;
    AurenIcyMetadata lastTitles; // the titles last reported
    // The marker of the titles last found, for the next bytes written; 0 once written.
    std::uint64_t pendingMarker = 0;

    std::optional<HlsMediaPlaylist> playlist; // the last one applied
    std::optional<std::int64_t> nextSequence; // none until the start is chosen
    Fetching fetching = Fetching::Nothing;
    HlsSegment current;                   // the segment (or its map) in flight
    qint64 segmentBytes = 0;              // body bytes of `current` received so far
    qint64 bytesReceived = 0;             // all segment bytes, for the progress
    QUrl writtenMap;                      // init segment last written into the buffer
    std::optional<HlsByteRange> writtenMapRange; // and its range
    QUrl keyUri;                          // key in `key`, empty for none
    QUrl keyFetchUri;                     // key being fetched
    HlsSegmentCipher::Key key{};
    int playlistAttempts = 0;
    int segmentAttempts = 0;
    QElapsedTimer sinceGrowth; // since the live playlist last grew
    bool stalled = false;      // streamStalled reported, data not back yet

    // Parts. The stream's thread: whether bytes went in since the start or
    // seek, the sequence last looked at, and whether the next byte written
    // starts a part.
    bool wroteAny = false;
    std::int64_t partCheckedFor = -1;
    bool partStartPending = false;
    // Set by a start or seek, taken by the reader.
    std::atomic<bool> readerRestarted{false};
    // The reader's thread only: the first bytes of a part, read and held
    // back while read() answered the end of the part before.
    std::vector<char> held = std::vector<char>(std::size_t(kMaxReadBytes));
    qsizetype heldFrom = 0;
    qsizetype heldBytes = 0;
    bool partEnded = false;
    bool lastReadWasHeld = false;
    std::atomic<std::int64_t> finishedDuration{-1}; // ms, of that playlist; -1 for none
};

} // namespace AurenMediaBackend
