#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace compat {

template<typename Signature>
class move_only_function;

// The part of C++23's std::move_only_function the engine needs: a callable
// that may own move-only state (a captured unique_ptr, a stop source), which
// std::function cannot hold. Calling an empty one is a programming error.
template<typename R, typename... Args>
class move_only_function<R(Args...)>
{
public:
    move_only_function() noexcept = default;
    move_only_function(std::nullptr_t) noexcept {}

    template<typename F,
             typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, move_only_function>
                                         && std::is_invocable_r_v<R, std::decay_t<F> &, Args...>>>
    move_only_function(F &&f)
        : m_callable(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }

    move_only_function(move_only_function &&) noexcept = default;
    move_only_function &operator=(move_only_function &&) noexcept = default;
    move_only_function(const move_only_function &) = delete;
    move_only_function &operator=(const move_only_function &) = delete;

    explicit operator bool() const noexcept { return m_callable != nullptr; }

    R operator()(Args... args) { return m_callable->call(std::forward<Args>(args)...); }

private:
    struct Callable
    {
        virtual ~Callable() = default;
        virtual R call(Args... args) = 0;
    };

    template<typename F>
    struct Holder final : Callable
    {
        explicit Holder(F &&f) : function(std::move(f)) {}
        explicit Holder(const F &f) : function(f) {}
        R call(Args... args) override { return std::invoke(function, std::forward<Args>(args)...); }
        F function;
    };

    std::unique_ptr<Callable> m_callable;
};

} // namespace compat
