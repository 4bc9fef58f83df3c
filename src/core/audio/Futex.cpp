#include "Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace AurenMediaBackend::Futex {

namespace {

// The kernel reads the word as a plain 32-bit integer.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t *address(const std::atomic<std::uint32_t> &word)
{
    return reinterpret_cast<std::uint32_t *>(const_cast<std::atomic<std::uint32_t> *>(&word));
}

} // namespace

void waitWhileEquals(const std::atomic<std::uint32_t> &word, std::uint32_t expected,
                     std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{time_t(seconds.count()),
                           long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    // EAGAIN (the word changed), EINTR and ETIMEDOUT all send the caller
    // back to its own check.
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void wakeAll(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

} // namespace AurenMediaBackend::Futex
