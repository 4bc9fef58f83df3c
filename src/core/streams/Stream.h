#pragma once

#include "aurenmediabackend_export.h"

#include "AurenIcyMetadata.h"
#include "AurenMetaData.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

namespace AurenMediaBackend {

class BufferProgress;

// The byte source the decoder reads a non-local medium from (radio and HTTP
// files, CD tracks, URLs fetched through transfer jobs). Local files have
// none: FFmpeg opens them itself.
//
// A stream is created without parent by StreamFactory, shared between the
// decode session and the decoder's read and seek callables, and lives on the
// pipeline's (owner) thread, where its network or device work happens.
//
// Threads:
//   setUrl, start    - the thread creating the session (owner or pre-warm),
//                      setUrl once, then start once the signals are connected
//   read             - the decode (or pre-warm) thread; blocks
//   seek, stop and the remaining queries - the stream's own thread
// Signals are emitted on the stream's thread.
class AUREN_EXPORT Stream : public QObject
{
    Q_OBJECT

public:
    explicit Stream(QObject *parent = nullptr);
    ~Stream() override;

    virtual void setUrl(const QUrl &url) = 0;
    virtual void start() = 0;
    // Stops fetching and wakes a blocked read(); called when the session ends.
    virtual void stop() = 0;

    // Blocks until at least one byte can be copied into `buffer`, the source
    // ends, fails or `stop` is requested. Returns the bytes copied (> 0), 0 at
    // the end, a negative value on failure or stop.
    virtual int read(std::span<char> buffer, const std::stop_token &stop) = 0;
    // The reader's thread, right after read(): the marker (see metadataPlaced)
    // that the bytes the last read() returned begin with; 0 for none. A read
    // never reaches past the start of the next marked byte, so each marker
    // begins a read of its own.
    virtual std::uint64_t lastReadMarker() const;
    // Any thread: a marker no stream of this process has used.
    static std::uint64_t newMarker();

    // Makes the next read() deliver data from the absolute byte `offset`;
    // returns the new position or a negative value when the stream cannot seek.
    virtual qint64 seek(qint64 offset);
    virtual bool isSeekable();
    // Streams whose bytes cannot be addressed but whose media can (a
    // segmented playlist): makes the next read() deliver a fresh stream that
    // starts at or before `ms` into the medium, as if from its beginning (a
    // container header again first). Returns where that stream starts, in
    // ms into the medium, or -1 when the stream cannot seek by time. The
    // stream's own thread.
    virtual std::int64_t seekTime(std::int64_t ms);
    // Total size in bytes, -1 when unknown.
    virtual qint64 size() const;
    // Byte position of the next read(), -1 when unknown.
    virtual qint64 position() const;
    // Any thread. The media type the source declared for its bytes (an
    // HTTP Content-Type as sent), empty when it declared none; known once
    // read() has delivered a byte.
    virtual QByteArray mediaType() const;
    // Any thread. How long the medium is, for a stream that knows it where
    // its bytes do not tell (a finished segmented playlist); none otherwise.
    // Known once read() has delivered a byte.
    virtual std::optional<std::chrono::milliseconds> mediaDuration() const;
    // The reader's thread, after read() answered 0: true when that was the
    // end of one part of the medium, and read() goes on with the next, a
    // container of its own that may carry other audio (an HLS stream after a
    // discontinuity). False for the end of the medium.
    virtual bool nextPartFollows();
    // The stream's loading estimate; owned by the stream, never null.
    virtual BufferProgress *bufferProgress() const = 0;

Q_SIGNALS:
    void errorOccurred(const QString &message);
    // New in-band metadata (radio titles).
    void metadataReady(const AurenIcyMetadata &metadata);
    // The same metadata, with the marker that the first audio byte after
    // its block carries through read() (lastReadMarker). Markers are unique
    // in the process and grow, so one of a stream let go matches nothing later.
    void metadataPlaced(std::uint64_t marker, const AurenIcyMetadata &metadata);
    // Tags the source gives outside the media data (a radio's ICY station headers).
    void tagsReceived(const AurenMetaData &tags);
    // No data arrives.
    void streamStalled();
    // The buffer ran dry; playback should wait.
    void streamBuffering();
    // Enough data is buffered again.
    void streamBuffered();
    void seekableChanged(bool seekable);
};

} // namespace AurenMediaBackend
