#include "Pipe.h"

#include "framework/Logging.h"

#include <chrono>

namespace AurenMediaBackend {

namespace {
constexpr auto kWriteWaitBound = std::chrono::milliseconds(1);
constexpr auto kReadWaitBound = std::chrono::milliseconds(50);
} // namespace

template<typename T>
Pipe<T>::Pipe(std::uint64_t capacity)
    : m_storage(capacity)
    , m_ring(m_storage.data(), capacity)
{
    if (capacity == 0)
        qCWarning(lcAurenDecode) << "LockFreeSpscQueue: Buffer capacity cannot be zero.";
    else if (!LockFreeSpscQueue<T>::isPowerOfTwo(capacity))
        qCWarning(lcAurenDecode) << "LockFreeSpscQueue: Buffer capacity must be a power of two.";
}

template<typename T>
typename Pipe<T>::Producer Pipe<T>::producer()
{
    return Producer(this);
}

template<typename T>
typename Pipe<T>::Consumer Pipe<T>::consumer()
{
    return Consumer(this);
}

template<typename T>
std::uint64_t Pipe<T>::capacity() const
{
    return m_ring.capacity();
}

template<typename T>
Pipe<T>::Producer::Producer(Pipe *pipe)
    : m_pipe(pipe)
{
}

template<typename T>
std::uint64_t Pipe<T>::Producer::write(std::span<const T> data, const std::stop_token &stop)
{
    return write(data, stop, {});
}

template<typename T>
std::uint64_t Pipe<T>::Producer::write(std::span<const T> data, const std::stop_token &stop,
                                       const std::function<bool()> &shouldAbort)
{
    std::uint64_t total = 0;
    if (data.empty())
        return total;
    while (!stop.stop_requested() && !(shouldAbort && shouldAbort())) {
        total += writeAvailable(data.subspan(total));
        if (total >= data.size())
            break;
        waitForSpace(stop);
    }
    return total;
}

template<typename T>
std::uint64_t Pipe<T>::Producer::writeAvailable(std::span<const T> data)
{
    const std::uint64_t written = m_pipe->m_ring.write(data);
    if (written)
        m_pipe->m_dataAvailable.notify_one();
    return written;
}

template<typename T>
void Pipe<T>::Producer::waitForSpace(const std::stop_token &stop)
{
    if (stop.stop_requested())
        return;
    const auto deadline = std::chrono::steady_clock::now() + kWriteWaitBound;
    std::unique_lock lock(m_pipe->m_waitMutex);
    m_pipe->m_spaceAvailable.wait_until(lock, stop, deadline, [this] { return m_pipe->m_ring.freeSpace() != 0; });
}

template<typename T>
std::uint64_t Pipe<T>::Producer::available() const
{
    return m_pipe->m_ring.freeSpace();
}

template<typename T>
void Pipe<T>::Producer::notify()
{
    m_pipe->m_dataAvailable.notify_one();
}

template<typename T>
typename Pipe<T>::Regions Pipe<T>::Producer::beginWrite(std::uint64_t n)
{
    return m_pipe->m_ring.beginWrite(n);
}

template<typename T>
void Pipe<T>::Producer::commitWrite(std::uint64_t m)
{
    m_pipe->m_ring.commitWrite(m);
    m_pipe->m_dataAvailable.notify_one();
}

template<typename T>
Pipe<T>::Consumer::Consumer(Pipe *pipe)
    : m_pipe(pipe)
{
}

template<typename T>
bool Pipe<T>::Consumer::waitFor(std::uint64_t n, const std::stop_token &stop)
{
    const auto deadline = std::chrono::steady_clock::now() + kReadWaitBound;
    std::unique_lock lock(m_pipe->m_waitMutex);
    m_pipe->m_dataAvailable.wait_until(lock, stop, deadline, [this, n] { return ready() >= n; });
    return ready() >= n && !stop.stop_requested();
}

template<typename T>
std::uint64_t Pipe<T>::Consumer::ready() const
{
    return m_pipe->m_ring.readyCount();
}

template<typename T>
void Pipe<T>::Consumer::drain()
{
    while (m_pipe->m_ring.discardReady())
        m_pipe->m_spaceAvailable.notify_one();
}

template<typename T>
std::uint64_t Pipe<T>::Consumer::read(std::span<T> out)
{
    const std::uint64_t count = m_pipe->m_ring.read(out);
    if (count)
        m_pipe->m_spaceAvailable.notify_one();
    return count;
}

template<typename T>
typename Pipe<T>::Regions Pipe<T>::Consumer::beginRead(std::uint64_t n)
{
    return m_pipe->m_ring.beginRead(n);
}

template<typename T>
void Pipe<T>::Consumer::commitRead(std::uint64_t m)
{
    m_pipe->m_ring.commitRead(m);
    m_pipe->m_spaceAvailable.notify_one();
}

template class Pipe<float>;
template class Pipe<PcmBlock>;

} // namespace AurenMediaBackend
