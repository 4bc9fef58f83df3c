/*
 * Forwards the reader's calls to the buffer and keeps two things beside it: the marker of the last
 * read and whether the source can seek.
 */
#include "BufferedStream.h"

namespace AurenMediaBackend {

BufferedStream::BufferedStream(const StreamBufferOptions &options, QObject *parent)
    : Stream(parent)
    , buffer(this, options)
{
}

BufferedStream::~BufferedStream() = default;

int BufferedStream::read(std::span<char> destination, const std::stop_token &stop)
{
    const StreamBuffer::ReadResult result = buffer.readDetailed(destination, stop);
    // Cleared at the end and on failure too, so the marker of an earlier read is not reported
    // again.
    readMarker = result.bytes > 0 ? result.marker : 0;
    return result.bytes;
}

std::uint64_t BufferedStream::lastReadMarker() const
{
    return readMarker;
}

qint64 BufferedStream::size() const
{
    return buffer.totalSize();
}

qint64 BufferedStream::position() const
{
    return buffer.position();
}

BufferProgress *BufferedStream::bufferProgress() const
{
    return buffer.bufferProgress();
}

bool BufferedStream::isSeekable()
{
    return seekable.load();
}

bool BufferedStream::setSeekable(bool canSeek)
{
    // The flag starts false, so a first call with false signals nothing.
    if (seekable.exchange(canSeek) == canSeek)
        return false;
    Q_EMIT seekableChanged(canSeek);
    return true;
}

} // namespace AurenMediaBackend
