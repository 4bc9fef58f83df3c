#pragma once

#include "decoding/DecodeEvent.h"

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace AurenMediaBackend {

// Lazy sequence of decode events, produced by a coroutine on the thread that
// iterates it. Nothing runs until the first value is pulled. Destroying the
// generator (e.g. leaving a range-for early) destroys the suspended coroutine
// at once: no further FFmpeg call is made for it, no tail is flushed.
//
//   for (DecodeEvent &event : decoder.decodeLoop(stop)) { ... }
//
// Each event stays valid until the iterator is advanced; the previous one is
// released before the coroutine resumes, so its pooled buffer can be reused
// for the next chunk.
class DecodeGenerator
{
public:
    struct promise_type
    {
        std::optional<DecodeEvent> current;

        DecodeGenerator get_return_object()
        {
            return DecodeGenerator(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        // Takes a reference and builds the event in place: no temporary
        // event lives across the suspension (GCC 12 mishandles such
        // temporaries in coroutines and destroys them twice).
        template<typename T>
        std::suspend_always yield_value(T &&value)
        {
            current.emplace(std::forward<T>(value));
            return {};
        }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    struct Sentinel {};

    class Iterator
    {
    public:
        explicit Iterator(Handle h) : handle(h) {}
        DecodeEvent &operator*() const { return *handle.promise().current; }
        DecodeEvent *operator->() const { return &*handle.promise().current; }
        Iterator &operator++()
        {
            advance(handle);
            return *this;
        }
        bool operator==(Sentinel) const { return handle.done(); }

    private:
        Handle handle;
    };

    DecodeGenerator(DecodeGenerator &&other) noexcept : handle(std::exchange(other.handle, {})) {}
    DecodeGenerator &operator=(DecodeGenerator &&other) noexcept
    {
        std::swap(handle, other.handle);
        return *this;
    }
    DecodeGenerator(const DecodeGenerator &) = delete;
    DecodeGenerator &operator=(const DecodeGenerator &) = delete;
    ~DecodeGenerator()
    {
        if (handle)
            handle.destroy();
    }

    // Runs the coroutine to its first event; call once per generator.
    Iterator begin()
    {
        advance(handle);
        return Iterator(handle);
    }
    Sentinel end() const { return {}; }

private:
    explicit DecodeGenerator(Handle h) : handle(h) {}

    static void advance(Handle h)
    {
        h.promise().current.reset();
        h.resume();
    }

    Handle handle;
};

} // namespace AurenMediaBackend
