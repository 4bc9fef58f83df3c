#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>

namespace AurenMediaBackend {

class BufferProgress;
class Stream;

// Fill levels, in bytes, that drive the buffering state and back-pressure.
struct StreamBufferOptions {
    // A read that brings the level from above this to this or below starts
    // the buffering state.
    qint64 lowWatermark = 0;
    // A write that brings the level to this or above ends the buffering state.
    qint64 resumeWatermark = 0;
    // From this level on the buffer is full; a read that brings the level
    // from at least this to below it relieves back-pressure.
    qint64 highWatermark = 0;
};

// The bounded byte queue between a network-fed stream and the decoder. The
// stream's thread writes chunks as they arrive; the decode thread reads,
// blocking while nothing is queued. Writes are never refused: keeping the
// level near highWatermark is the producer's job (it checks isFull() before
// it reads more, and resumes when the back-pressure callback tells it to).
//
// Threads: write, reset, abort, setFinished, setError - the stream's thread;
// read/readDetailed - the one reader (decode or pre-warm thread). The queries
// read atomics and may be called from any thread. Signals of the owner and
// the back-pressure callback are raised after the mutex is released, on the
// thread whose call caused them.
class AUREN_EXPORT StreamBuffer
{
public:
    struct WriteResult {
        qint64 depth = 0;            // fill level after the write
        bool bufferingEnded = false; // this write ended the buffering state
        bool full = false;           // level at or above highWatermark
    };
    struct ReadResult {
        qint32 bytes = 0;                  // copied; 0 at the end; -1 on stop, abort or error
        std::uint64_t marker = 0;          // the marker the bytes copied begin with; 0 for none
        bool bufferingStarted = false;     // this read started the buffering state
        bool backpressureRelieved = false; // this read brought the level below highWatermark
    };

    // `owner` (may be null) receives streamBuffering, streamBuffered and
    // errorOccurred.
    StreamBuffer(Stream *owner, const StreamBufferOptions &options);
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer &) = delete;
    StreamBuffer &operator=(const StreamBuffer &) = delete;

    // A non-zero `marker` travels with the first byte of `data`: the read
    // that delivers that byte starts with it and reports the marker. Markers
    // go with the bytes, so reset() and abort() drop them too.
    WriteResult write(QByteArray data, std::uint64_t marker = 0);
    WriteResult write(QByteArrayView data, std::uint64_t marker = 0);

    // Blocks until bytes are queued, the source has finished, the buffer is
    // aborted or in error, or `stop` is requested. Returns what is queued, up
    // to the size of `destination` or up to the next marked byte, without
    // waiting for more.
    ReadResult readDetailed(std::span<char> destination, const std::stop_token &stop);
    qint32 read(std::span<char> destination, const std::stop_token &stop);

    // Empties the buffer and clears every state for a new transfer starting
    // at byte `position`; the progress starts over. Readers are not woken.
    void reset(qint64 position);
    // reset() at the read position, taken under the lock so that no read
    // slips in between: a transfer started again from the returned byte
    // continues exactly where the reader is. The buffer enters the buffering
    // state quietly, so the refill that reaches resumeWatermark reports
    // streamBuffered.
    qint64 restartAtReadPosition();
    // Drops queued data; reads fail at once until reset(). A read blocked
    // at the time fails too, even when a reset() comes before it wakes: it
    // belongs to the transfer that was given up.
    void abort();
    // No more data will come: reads drain what is queued, then return 0.
    void setFinished();
    // Reads fail at once, queued data is not delivered; a non-empty message
    // goes to the owner's errorOccurred.
    void setError(const QString &message);

    // Not synchronised: set it before reading starts.
    void setBackpressureRelievedCallback(std::function<void()> callback);

    bool isAborted() const { return aborted.load(); }
    bool hasError() const { return errored.load(); }
    bool isFinished() const { return finished.load(); }
    bool isBuffering() const { return buffering.load(); }
    // A read is blocked waiting for data.
    bool isReaderWaiting() const { return readerWaiting.load(); }
    bool isEmpty() const { return depthBytes.load() == 0; }
    bool isFull() const { return depthBytes.load() >= bufferOptions.highWatermark; }
    qint64 depth() const { return depthBytes.load(); }
    const StreamBufferOptions &options() const { return bufferOptions; }
    qint64 position() const { return readPosition.load(); }
    void setPosition(qint64 position) { readPosition.store(position); }
    qint64 totalSize() const { return totalBytes.load(); }
    void setTotalSize(qint64 size) { totalBytes.store(size); }
    BufferProgress *bufferProgress() const { return progress; }

private:
    // Expect `mutex` held.
    void dropChunks();
    void clearStates();
    void wakeReaders();

    Stream *const owner;
    const StreamBufferOptions bufferOptions;
    std::mutex mutex;
    // Usable with a stop token, so that a stop request wakes a blocked read.
    std::condition_variable_any dataChanged;
    struct Chunk {
        QByteArray bytes;
        std::uint64_t marker = 0; // carried by the chunk's first byte
    };

    std::deque<Chunk> chunks;      // guarded by mutex
    std::size_t frontOffset = 0;   // guarded by mutex: bytes of the front chunk already read
    quint64 aborts = 0;            // guarded by mutex: abort() calls so far
    std::atomic<qint64> depthBytes{0};
    std::atomic<qint64> readPosition{0};
    std::atomic<qint64> totalBytes{-1};
    std::atomic<bool> buffering{false};
    std::atomic<bool> aborted{false};
    std::atomic<bool> errored{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> readerWaiting{false};
    std::function<void()> backpressureRelievedCallback;
    BufferProgress *const progress; // owned
};

} // namespace AurenMediaBackend
