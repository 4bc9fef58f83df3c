/*
 * Adds blocking waits to a lock-free ring between one writer and one reader. A side that must wait
 * publishes the level it needs in its own Sleeper (m_spaceSleeper for the writer, m_dataSleeper
 * for the reader) and sleeps on that Sleeper's wake-up counter. The other side checks the
 * published level after a commit and wakes the sleeper once it is reached. A wait may also end by
 * a stop, a time bound or a wake-up on purpose, so callers look at the ring again afterwards.
 */
#include "Pipe.h"

#include "audio/Futex.h"
#include "framework/Logging.h"

#include <algorithm>

namespace AurenMediaBackend {

namespace {
// Only a safety net: a blocked writer is woken when half the ring is free,
// by a drain and by a stop.
constexpr auto kWriteWaitBound = std::chrono::milliseconds(1000);
// A predicate cannot wake anyone, so a writer given one looks at it this often.
constexpr auto kAbortPollBound = std::chrono::milliseconds(1);
// One waitFor() call sleeps for about this long at most and then reports false if too little has
// arrived.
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
void Pipe<T>::sleepUntil(Sleeper &sleeper, std::uint64_t wanted, Level level, const std::stop_token &stop,
                         std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Runs in the thread that requests the stop, or right here if the stop came earlier; the
    // changed counter ends the sleep.
    const std::stop_callback onStop(stop, [&sleeper] { wake(sleeper); });
    for (;;) {
        // The counter must be read before the level: a wake-up that falls between the check and
        // the sleep then makes the counter differ from `seen`, and the wait returns at once
        // instead of missing it.
        const std::uint32_t seen = sleeper.wakeups.load(std::memory_order_acquire);
        sleeper.wanted.store(wanted, std::memory_order_relaxed);
        // Pairs with the fence in wakeOnLevel(): either the other side sees
        // `wanted`, or this side sees the other's commit in its level.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if ((m_ring.*level)() >= wanted || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline
            || giveWay(sleeper))
            break;
        Futex::waitWhileEquals(sleeper.wakeups, seen, deadline);
        // An unchanged counter means a timeout or a chance wake-up, so the loop publishes `wanted`
        // again and repeats its checks.
        if (sleeper.wakeups.load(std::memory_order_acquire) != seen)
            break; // woken on purpose: the caller looks again
    }
    // Zero means that nobody waits, which spares the other side a wake-up after its later commits.
    sleeper.wanted.store(0, std::memory_order_relaxed);
}

// A reader waiting for more than a writer waiting for half the ring leaves
// free would wait for each other: the writer then writes what fits, woken by
// the reader if need be. The fences before both looks make one see the other.
template<typename T>
bool Pipe<T>::giveWay(Sleeper &sleeper)
{
    // With a ring of 1024 holding 600, a reader wanting 700 and a writer wanting 512 free (424
    // are) would both sleep; the writer gives way and fills what is free.
    if (&sleeper == &m_spaceSleeper)
        return m_dataSleeper.wanted.load(std::memory_order_relaxed) != 0 && m_ring.freeSpace() != 0;
    // The plain load keeps the usual case cheap, and the exchange lets just one caller take the
    // request and wake the writer. The reader itself goes on to sleep.
    if (m_spaceSleeper.wanted.load(std::memory_order_relaxed) != 0
        && m_spaceSleeper.wanted.exchange(0, std::memory_order_relaxed) != 0)
        wake(m_spaceSleeper);
    return false;
}

template<typename T>
void Pipe<T>::wakeOnLevel(Sleeper &sleeper, Level level)
{
    // Orders the commit just made before the look at `wanted`.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::uint64_t wanted = sleeper.wanted.load(std::memory_order_relaxed);
    // If 512 free places are wanted, a read that brings them to 400 wakes nobody and one that
    // brings them to 520 does. The exchange clears the request, so later commits do not wake the
    // same wait again.
    if (wanted != 0 && (m_ring.*level)() >= wanted && sleeper.wanted.exchange(0, std::memory_order_relaxed) != 0)
        wake(sleeper);
}

template<typename T>
void Pipe<T>::wake(Sleeper &sleeper)
{
    // The counter changes before the wake call, so a thread just about to sleep finds a new value
    // and does not sleep through it.
    sleeper.wakeups.fetch_add(1, std::memory_order_release);
    Futex::wakeAll(sleeper.wakeups);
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

// Writes in pieces as space appears: 1000 items with 600 places free go in as 600 and then the
// rest. The result is below data.size() only after a stop or an abort, and those first items stay
// in the ring.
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
        waitForSpace(stop, shouldAbort ? kAbortPollBound : kWriteWaitBound);
    }
    return total;
}

template<typename T>
std::uint64_t Pipe<T>::Producer::writeAvailable(std::span<const T> data)
{
    const std::uint64_t written = m_pipe->m_ring.write(data);
    if (written)
        m_pipe->wakeOnLevel(m_pipe->m_dataSleeper, &Ring::readyCount);
    return written;
}

template<typename T>
void Pipe<T>::Producer::waitForSpace(const std::stop_token &stop)
{
    waitForSpace(stop, kWriteWaitBound);
}

template<typename T>
void Pipe<T>::Producer::waitForSpace(const std::stop_token &stop, std::chrono::milliseconds bound)
{
    if (stop.stop_requested())
        return;
    // At least 1, because a wanted level of 0 would read as "nobody waits"; a capacity of 1 would
    // otherwise give 0.
    const std::uint64_t halfRing = std::max<std::uint64_t>(m_pipe->m_ring.capacity() / 2, 1);
    m_pipe->sleepUntil(m_pipe->m_spaceSleeper, halfRing, &Ring::freeSpace, stop, bound);
}

template<typename T>
std::uint64_t Pipe<T>::Producer::available() const
{
    return m_pipe->m_ring.freeSpace();
}

// Ends a reader's current wait whatever the level, so its waitFor() may return false early. A wait
// that starts later is not affected, as it reads the counter afresh.
template<typename T>
void Pipe<T>::Producer::notify()
{
    wake(m_pipe->m_dataSleeper);
}

template<typename T>
typename Pipe<T>::Regions Pipe<T>::Producer::beginWrite(std::uint64_t n)
{
    return m_pipe->m_ring.beginWrite(n);
}

template<typename T>
void Pipe<T>::Producer::commitWrite(std::uint64_t m)
{
    // The commit must come before the wake check, which looks at the level that the commit has
    // raised.
    m_pipe->m_ring.commitWrite(m);
    if (m)
        m_pipe->wakeOnLevel(m_pipe->m_dataSleeper, &Ring::readyCount);
}

template<typename T>
Pipe<T>::Consumer::Consumer(Pipe *pipe)
    : m_pipe(pipe)
{
}

template<typename T>
bool Pipe<T>::Consumer::waitFor(std::uint64_t n, const std::stop_token &stop)
{
    if (n != 0)
        m_pipe->sleepUntil(m_pipe->m_dataSleeper, n, &Ring::readyCount, stop, kReadWaitBound);
    // A stop gives false even when enough items are ready. With n = 0 there is no wait, and only a
    // stop makes the result false.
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
    // Repeats until a round discards nothing, since a writer woken by one round may already have
    // added more.
    while (m_pipe->m_ring.discardReady())
        m_pipe->wakeOnLevel(m_pipe->m_spaceSleeper, &Ring::freeSpace);
}

template<typename T>
std::uint64_t Pipe<T>::Consumer::read(std::span<T> out)
{
    const std::uint64_t count = m_pipe->m_ring.read(out);
    if (count)
        m_pipe->wakeOnLevel(m_pipe->m_spaceSleeper, &Ring::freeSpace);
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
    if (m)
        m_pipe->wakeOnLevel(m_pipe->m_spaceSleeper, &Ring::freeSpace);
}

// The member templates are defined in this source file, so an element type used elsewhere needs
// its instantiation here or it will not link.
template class Pipe<float>;
template class Pipe<PcmBlock>;

} // namespace AurenMediaBackend
