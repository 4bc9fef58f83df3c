#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <span>

namespace AurenMediaBackend {

/// Bounded single-producer single-consumer ring over storage it does not own.
///
/// Threads: every method marked "producer" may only be called by the one
/// producer thread, every method marked "consumer" only by the one consumer
/// thread; the two may run at the same time without any lock.
///
/// Ordering: writeIndex and readIndex are running totals that never wrap back.
/// Each has exactly one writer, which publishes with a release store after the
/// element copies; the other side reads it with an acquire load before touching
/// the elements. Each side keeps a private cached copy of the opposite index and
/// refreshes it only when the cache says there is not enough room (producer) or
/// data (consumer), so the opposite cache line is touched only then.
///
/// The capacity must be a power of two (positions are index & mask). A ring
/// built with any other capacity is unusable and behaves as if it had none.
template<typename T>
class alignas(64) LockFreeSpscQueue
{
public:
    /// Up to two contiguous pieces of the buffer, in ring order.
    struct Regions
    {
        std::span<T> first;  ///< from the current index up to the buffer's end at most
        std::span<T> second; ///< from the buffer's start; empty unless the run wraps
        /// Slots in both pieces.
        std::uint64_t size() const { return first.size() + second.size(); }
    };

    /// A ring over `capacity` elements at `buffer`, which must outlive it.
    LockFreeSpscQueue(T *buffer, std::uint64_t capacity)
        : m_buffer(buffer)
        , m_capacity(isPowerOfTwo(capacity) ? capacity : 0)
        , m_mask(m_capacity ? m_capacity - 1 : 0)
    {
    }

    LockFreeSpscQueue(const LockFreeSpscQueue &) = delete;
    LockFreeSpscQueue &operator=(const LockFreeSpscQueue &) = delete;

    /// Whether `n` is a usable capacity.
    static constexpr bool isPowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

    /// Elements it holds when full; 0 for an unusable ring.
    std::uint64_t capacity() const { return m_capacity; }

    /// Producer: copies up to data.size() elements in, returns how many.
    std::uint64_t write(std::span<const T> data)
    {
        const Regions regions = beginWrite(data.size());
        std::copy_n(data.begin(), regions.first.size(), regions.first.begin());
        std::copy_n(data.begin() + regions.first.size(), regions.second.size(), regions.second.begin());
        commitWrite(regions.size());
        return regions.size();
    }

    /// Consumer: copies up to out.size() elements out and releases them.
    std::uint64_t read(std::span<T> out)
    {
        const Regions regions = beginRead(out.size());
        std::copy(regions.first.begin(), regions.first.end(), out.begin());
        std::copy(regions.second.begin(), regions.second.end(), out.begin() + regions.first.size());
        commitRead(regions.size());
        return regions.size();
    }

    /// Producer: the free slots for up to n elements, to be filled in place.
    Regions beginWrite(std::uint64_t n)
    {
        const std::uint64_t write = m_writeIndex.load(std::memory_order_relaxed);
        std::uint64_t free = m_capacity + m_cachedReadIndex - write;
        if (free < n) {
            m_cachedReadIndex = m_readIndex.load(std::memory_order_acquire);
            free = m_capacity + m_cachedReadIndex - write;
        }
        return regionsAt(write, std::min(free, n));
    }

    /// Producer: publishes the first m slots handed out by beginWrite.
    void commitWrite(std::uint64_t m)
    {
        const std::uint64_t write = m_writeIndex.load(std::memory_order_relaxed);
        assert(write + m <= m_cachedReadIndex + m_capacity);
        if (m)
            m_writeIndex.store(write + m, std::memory_order_release);
    }

    /// Consumer: the filled slots of up to n elements, to be used in place.
    Regions beginRead(std::uint64_t n)
    {
        const std::uint64_t read = m_readIndex.load(std::memory_order_relaxed);
        std::uint64_t ready = m_cachedWriteIndex - read;
        if (ready < n) {
            m_cachedWriteIndex = m_writeIndex.load(std::memory_order_acquire);
            ready = m_cachedWriteIndex - read;
        }
        return regionsAt(read, std::min(ready, n));
    }

    /// Consumer: releases the first m elements handed out by beginRead.
    void commitRead(std::uint64_t m)
    {
        const std::uint64_t read = m_readIndex.load(std::memory_order_relaxed);
        assert(read + m <= m_cachedWriteIndex);
        if (m)
            m_readIndex.store(read + m, std::memory_order_release);
    }

    /// Consumer: releases everything ready now; returns how many.
    std::uint64_t discardReady()
    {
        m_cachedWriteIndex = m_writeIndex.load(std::memory_order_acquire);
        const std::uint64_t ready = m_cachedWriteIndex - m_readIndex.load(std::memory_order_relaxed);
        if (ready)
            m_readIndex.store(m_cachedWriteIndex, std::memory_order_release);
        return ready;
    }

    /// Producer: free space, from the real read index.
    std::uint64_t freeSpace() const
    {
        return m_capacity + m_readIndex.load(std::memory_order_acquire) - m_writeIndex.load(std::memory_order_relaxed);
    }

    /// Consumer (or either side for an estimate): elements ready to read.
    std::uint64_t readyCount() const
    {
        return m_writeIndex.load(std::memory_order_acquire) - m_readIndex.load(std::memory_order_relaxed);
    }

private:
    Regions regionsAt(std::uint64_t index, std::uint64_t count) const
    {
        if (count == 0)
            return {};
        const std::uint64_t pos = index & m_mask;
        const std::uint64_t first = std::min(m_capacity - pos, count);
        return {std::span<T>(m_buffer + pos, first), std::span<T>(m_buffer, count - first)};
    }

    /// Immutable after construction; read by both sides, written by neither.
    T *const m_buffer;
    const std::uint64_t m_capacity;
    const std::uint64_t m_mask;

    /// Producer's line.
    alignas(64) std::atomic<std::uint64_t> m_writeIndex{0}; // written by the producer only
    std::uint64_t m_cachedReadIndex = 0;                    // producer's private copy of readIndex

    /// Consumer's line.
    alignas(64) std::atomic<std::uint64_t> m_readIndex{0}; // written by the consumer only
    std::uint64_t m_cachedWriteIndex = 0;                  // consumer's private copy of writeIndex
};

} // namespace AurenMediaBackend
