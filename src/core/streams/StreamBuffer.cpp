/*
 * Queues byte chunks under one mutex and lets a single reader block on a condition variable until
 * there is something to act on. write() moves a chunk in and raises the fill level; readDetailed()
 * copies chunks out and lowers it. Where the level crosses a watermark, the buffering state or the
 * back-pressure report follows. The changes a waiting reader looks for are made under the mutex,
 * so a reader about to wait cannot miss them; wake-ups and signals come after the unlock.
 */
#include "StreamBuffer.h"

#include "BufferProgress.h"
#include "Stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace AurenMediaBackend {

StreamBuffer::StreamBuffer(Stream *owner, const StreamBufferOptions &options)
    : owner(owner)
    , bufferOptions(options)
    , progress(new BufferProgress)
{
}

StreamBuffer::~StreamBuffer()
{
    delete progress;
}

StreamBuffer::WriteResult StreamBuffer::write(QByteArray data, std::uint64_t marker)
{
    // An empty chunk must not enter the queue: a read that found only that chunk would copy
    // nothing and return 0, which means the end of the data.
    if (data.isEmpty()) {
        const qint64 level = depthBytes.load();
        return {level, false, level >= bufferOptions.highWatermark};
    }
    qint64 level = 0;
    bool bufferingEnded = false;
    {
        std::lock_guard lock(mutex);
        // Taken before the move, which leaves `data` without its bytes.
        const qint64 size = data.size();
        chunks.push_back(Chunk{std::move(data), marker});
        level = depthBytes.fetch_add(size) + size;
        // exchange() returns the old state, so only the write that really ends the buffering state
        // reports it.
        if (level >= bufferOptions.resumeWatermark)
            bufferingEnded = buffering.exchange(false);
    }
    wakeReaders();
    // After the unlock: a receiver connected directly may call back into us.
    if (bufferingEnded && owner)
        Q_EMIT owner->streamBuffered();
    return {level, bufferingEnded, level >= bufferOptions.highWatermark};
}

StreamBuffer::WriteResult StreamBuffer::write(QByteArrayView data, std::uint64_t marker)
{
    return write(data.toByteArray(), marker);
}

StreamBuffer::ReadResult StreamBuffer::readDetailed(std::span<char> destination, const std::stop_token &stop)
{
    if (destination.empty())
        return {};
    // A read's count is an int: never copy more than that in one go.
    const std::size_t room = std::min<std::size_t>(destination.size(), INT_MAX);
    std::size_t copied = 0;
    bool bufferingStarted = false;
    bool relieved = false;
    std::uint64_t marker = 0;
    {
        std::unique_lock lock(mutex);
        const quint64 abortsBefore = aborts;
        readerWaiting.store(true);
        // Returns at once when a stop is already requested.
        dataChanged.wait(lock, stop, [this, abortsBefore] {
            return !chunks.empty() || aborted.load() || errored.load() || finished.load() || aborts != abortsBefore;
        });
        readerWaiting.store(false);
        // Failure is tested before the queue, so it wins over bytes still queued. `finished` is
        // not tested here: it counts only once the queue is empty.
        if (stop.stop_requested() || aborted.load() || errored.load() || aborts != abortsBefore)
            return {-1, 0, false, false};
        if (chunks.empty())
            return {0, 0, false, false};
        while (copied < room && !chunks.empty()) {
            const QByteArray &front = chunks.front().bytes;
            // The offset test limits the marker to the chunk's first byte. A read that continues
            // inside a marked chunk reports none.
            if (frontOffset == 0 && chunks.front().marker != 0) {
                // A marked byte begins a read: the reader learns exactly where it is.
                if (copied > 0)
                    break;
                marker = chunks.front().marker;
            }
            // With room for 10 bytes and unmarked chunks of 6 and 8, the first pass copies 6 and
            // the second 4. The second chunk then stays in front with frontOffset at 4.
            const std::size_t n = std::min(room - copied, std::size_t(front.size()) - frontOffset);
            std::memcpy(destination.data() + copied, front.constData() + frontOffset, n);
            copied += n;
            frontOffset += n;
            if (frontOffset == std::size_t(front.size())) {
                chunks.pop_front();
                frontOffset = 0;
            }
        }
        const qint64 count = qint64(copied);
        readPosition.fetch_add(count);
        const qint64 old = depthBytes.fetch_sub(count);
        // With lowWatermark at 100, a read of 60 from level 150 leaves 90 and starts buffering.
        // The next read starts at 90, fails the first test and reports nothing.
        if (old > bufferOptions.lowWatermark && old - count <= bufferOptions.lowWatermark)
            bufferingStarted = !buffering.exchange(true);
        relieved = old >= bufferOptions.highWatermark && old - count < bufferOptions.highWatermark;
    }
    if (bufferingStarted && owner)
        Q_EMIT owner->streamBuffering();
    if (relieved && backpressureRelievedCallback)
        backpressureRelievedCallback();
    return {qint32(copied), marker, bufferingStarted, relieved};
}

qint32 StreamBuffer::read(std::span<char> destination, const std::stop_token &stop)
{
    return readDetailed(destination, stop).bytes;
}

void StreamBuffer::reset(qint64 position)
{
    {
        std::lock_guard lock(mutex);
        clearStates();
        buffering.store(false);
        readPosition.store(position);
    }
    progress->reset();
}

qint64 StreamBuffer::restartAtReadPosition()
{
    qint64 position = 0;
    {
        std::lock_guard lock(mutex);
        clearStates();
        buffering.store(true);
        position = readPosition.load();
    }
    progress->reset();
    return position;
}

void StreamBuffer::abort()
{
    {
        std::lock_guard lock(mutex);
        aborted.store(true);
        ++aborts;
        dropChunks();
    }
    wakeReaders();
}

void StreamBuffer::setFinished()
{
    {
        std::lock_guard lock(mutex);
        finished.store(true);
    }
    wakeReaders();
}

void StreamBuffer::setError(const QString &message)
{
    {
        std::lock_guard lock(mutex);
        errored.store(true);
    }
    wakeReaders();
    if (!message.isEmpty() && owner)
        Q_EMIT owner->errorOccurred(message);
}

void StreamBuffer::setBackpressureRelievedCallback(std::function<void()> callback)
{
    backpressureRelievedCallback = std::move(callback);
}

// Queue, offset and level change together: a leftover offset would skip the first bytes of the
// next chunk written.
void StreamBuffer::dropChunks()
{
    chunks.clear();
    frontOffset = 0;
    depthBytes.store(0);
}

void StreamBuffer::clearStates()
{
    aborted.store(false);
    errored.store(false);
    finished.store(false);
    dropChunks();
}

void StreamBuffer::wakeReaders()
{
    dataChanged.notify_all();
}

} // namespace AurenMediaBackend
