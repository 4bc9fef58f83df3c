#pragma once

#include "aurenmediabackend_export.h"

#include "LockFreeSpscQueue.h"
#include "PcmBlock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <stop_token>
#include <vector>

namespace AurenMediaBackend {

/// Storage that starts on a cache line: the ring's slots share no line with
/// unrelated memory, and a caller's cache-line aligned buffer keeps the same
/// alignment relative to every slot (some CPUs copy far slower when
/// destination minus source is just above a multiple of 4 KiB).
template<typename T>
struct CacheLineAllocator
{
    using value_type = T;                              ///< what it allocates
    static constexpr std::align_val_t kAlignment{64}; ///< a cache line

    CacheLineAllocator() = default;
    /// Allocators of all element types are interchangeable.
    template<typename U>
    CacheLineAllocator(const CacheLineAllocator<U> &) noexcept
    {
    }
    /// `n` elements starting on a cache line.
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), kAlignment)); }
    /// Frees what allocate() returned.
    void deallocate(T *p, std::size_t) noexcept { ::operator delete(p, kAlignment); }
    /// Any two allocate from the same heap.
    template<typename U>
    bool operator==(const CacheLineAllocator<U> &) const noexcept
    {
        return true;
    }
};

/// Hand-over point between two threads that must never share a lock on their
/// fast path: a LockFreeSpscQueue over storage allocated once at construction,
/// plus bounded, cancellable waits for either side.
///
/// Threads: one producer thread uses Producer, one consumer thread uses
/// Consumer, at a time. For Pipe<float> these are the decode thread and the
/// audio backend's render thread; for Pipe<PcmBlock> the render thread and the
/// spectrum worker. Neither side allocates or takes a lock, waiting or not.
///
/// Wake-ups: a waiting side publishes the level it needs (free space for the
/// producer, ready elements for the consumer) and sleeps on a futex word. The
/// other side wakes it with one system call when a commit reaches that level,
/// and otherwise pays a fence and a load per commit; no wake-up is lost, since
/// both sides fence between their own store and their look at the other's.
/// A blocked writer waits until half the ring is free, so that a full queue
/// costs it one wake-up per half ring, not one per read, and then writes in
/// large pieces. A stop request wakes a waiter at once.
///
/// The capacity must be a power of two; a pipe built with 0 or another value
/// warns and never accepts an element. The pipe must outlive its handles.
/// Instantiated in the library for float and PcmBlock only.
template<typename T>
class Pipe
{
public:
    static constexpr std::uint64_t kDefaultCapacity = 65536; ///< elements, when none is given

    using Regions = typename LockFreeSpscQueue<T>::Regions; ///< up to two runs of slots in the ring

    /// Producer-side handle; holds only the pipe pointer, copy freely.
    class Producer
    {
    public:
        /// The producer side of `pipe`.
        explicit Producer(Pipe *pipe);

        /// Writes all of data unless a stop is requested first; blocks while
        /// the ring is full. Returns the count written.
        std::uint64_t write(std::span<const T> data, const std::stop_token &stop);
        /// Same, also ending (before the next copy) once shouldAbort, when it
        /// holds a target, returns true. Elements written before stay queued.
        std::uint64_t write(std::span<const T> data, const std::stop_token &stop,
                            const std::function<bool()> &shouldAbort);
        /// The two steps of write: copies what fits now without waiting, and
        /// waits until half the ring is free, a stop, a drain, or at most 1 s.
        std::uint64_t writeAvailable(std::span<const T> data);
        /// The waiting step of write(); see writeAvailable().
        void waitForSpace(const std::stop_token &stop);

        /// Free space now, from the consumer's real read index.
        std::uint64_t available() const;
        /// Ends the wait of a consumer blocked in waitFor (for example to
        /// stop its worker).
        void notify();

        /// In place: up to n free slots; commitWrite(m) publishes the first m.
        Regions beginWrite(std::uint64_t n);
        /// Publishes the first `m` slots of the last beginWrite().
        void commitWrite(std::uint64_t m);

    private:
        void waitForSpace(const std::stop_token &stop, std::chrono::milliseconds bound);

        Pipe *m_pipe;
    };

    /// Consumer-side handle; holds only the pipe pointer, copy freely.
    class Consumer
    {
    public:
        /// The consumer side of `pipe`.
        explicit Consumer(Pipe *pipe);

        /// Waits at most 50 ms for n elements, or until notify(); true when
        /// they are there and no stop was requested.
        bool waitFor(std::uint64_t n, const std::stop_token &stop);
        /// Elements waiting to be read.
        std::uint64_t ready() const;
        /// Discards everything ready, including what arrives while draining.
        void drain();
        /// Copies min(ready, out.size()) elements out and releases them.
        std::uint64_t read(std::span<T> out);

        /// In place: up to n filled slots; commitRead(m) releases the first m.
        Regions beginRead(std::uint64_t n);
        /// Releases the first `m` slots of the last beginRead().
        void commitRead(std::uint64_t m);

    private:
        Pipe *m_pipe;
    };

    /// Allocates room for `capacity` elements, once.
    explicit Pipe(std::uint64_t capacity = kDefaultCapacity);
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    /// A handle for the producer thread.
    Producer producer();
    /// A handle for the consumer thread.
    Consumer consumer();
    /// The number of elements it holds when full.
    std::uint64_t capacity() const;

private:
    /// One side's sleep. `wanted` is written by the sleeper only: the level it
    /// waits for, 0 while it does not wait. `wakeups` is the futex word; every
    /// wake-up (level reached, notify, stop) bumps it before waking.
    struct Sleeper
    {
        std::atomic<std::uint32_t> wakeups{0};
        std::atomic<std::uint64_t> wanted{0};
    };

    using Ring = LockFreeSpscQueue<T>;
    using Level = std::uint64_t (Ring::*)() const; ///< free space or ready count

    // Sleeps until level reaches `wanted`, a wake-up, a stop or `bound`.
    void sleepUntil(Sleeper &sleeper, std::uint64_t wanted, Level level, const std::stop_token &stop,
                    std::chrono::milliseconds bound);
    // Whether the sleeper goes on instead, as both sides are waiting.
    bool giveWay(Sleeper &sleeper);
    // After a commit of the other side: wakes the sleeper once its level is reached.
    void wakeOnLevel(Sleeper &sleeper, Level level);
    static void wake(Sleeper &sleeper);

    std::vector<T, CacheLineAllocator<T>> m_storage; // immutable size after construction
    Ring m_ring;                                  // over m_storage
    alignas(64) Sleeper m_spaceSleeper;           // the producer sleeps, the consumer wakes it
    alignas(64) Sleeper m_dataSleeper;            // the consumer sleeps, the producer wakes it
};

extern template class AUREN_EXPORT Pipe<float>;
extern template class AUREN_EXPORT Pipe<PcmBlock>;

} // namespace AurenMediaBackend
