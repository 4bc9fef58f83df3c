#pragma once

#include "aurenmediabackend_export.h"

#include "Stream.h"
#include "StreamBuffer.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <stop_token>

namespace AurenMediaBackend {

// A stream that a transfer on its own thread fills through a StreamBuffer
// and the decoder drains. The buffer answers read(), its marker, size(),
// position() and bufferProgress(), and raises streamBuffering,
// streamBuffered and errorOccurred on this stream; a subclass only feeds it
// and drives its states.
//
// Threads: read() and lastReadMarker() - the one reader (decode or pre-warm
// thread); size(), position() and bufferProgress() read the buffer's atomics
// and may be called from any thread; `buffer` is written on the stream's
// own thread (see StreamBuffer).
class AUREN_EXPORT BufferedStream : public Stream
{
    Q_OBJECT

public:
    ~BufferedStream() override;

    int read(std::span<char> destination, const std::stop_token &stop) override;
    std::uint64_t lastReadMarker() const override;
    qint64 size() const override;
    qint64 position() const override;
    BufferProgress *bufferProgress() const override;
    // What the transfer has learnt so far; a stream that knows from the
    // start answers on its own.
    bool isSeekable() override;

    // Tests only: the buffer, to watch its fill level.
    const StreamBuffer &bufferForTesting() const { return buffer; }

protected:
    BufferedStream(const StreamBufferOptions &options, QObject *parent);

    // The stream's own thread: records whether it can seek and reports a
    // change with seekableChanged; true when it changed.
    bool setSeekable(bool canSeek);

    StreamBuffer buffer;

private:
    std::atomic<bool> seekable{false};
    std::uint64_t readMarker = 0; // the reader's thread only: the marker of its last read
};

} // namespace AurenMediaBackend
