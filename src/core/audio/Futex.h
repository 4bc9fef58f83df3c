#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Waiting on a 32-bit atomic word with a deadline, which std::atomic::wait
// cannot do. Linux futexes: the kernel re-checks the word before sleeping,
// so a change made between the caller's load and the sleep is never missed.
namespace AurenMediaBackend::Futex {

// Sleeps while `word` holds `expected`, at most until `deadline`; may return
// early. The caller re-reads the word.
void waitWhileEquals(const std::atomic<std::uint32_t> &word, std::uint32_t expected,
                     std::chrono::steady_clock::time_point deadline);

// Wakes every thread sleeping on `word`. Takes no lock and allocates
// nothing, so the render thread may call it.
void wakeAll(std::atomic<std::uint32_t> &word);

// Waits until done(value of word) holds, re-reading after every wake-up;
// false when the deadline passed first. Acquire loads.
template<typename Done>
bool waitUntil(const std::atomic<std::uint32_t> &word, std::chrono::steady_clock::time_point deadline, Done done)
{
    for (std::uint32_t value = word.load(std::memory_order_acquire); !done(value);
         value = word.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        waitWhileEquals(word, value, deadline);
    }
    return true;
}

} // namespace AurenMediaBackend::Futex
