/*
 * Erases a callable's type by moving or copying it into a heap-allocated Impl, which each call
 * reaches through Base's virtual function.
 */
#pragma once
// A move-only callable: tasks own move-only things (an Invocation, a ReplyHandle), which
// std::function cannot hold.
#include <memory>
#include <type_traits>
#include <utility>

namespace lb {

template <class Sig>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    // Without the constraint, a non-const UniqueFunction lvalue would match here and be wrapped in
    // another one.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
    UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

    // Needs a held callable: impl_ is null after default construction or a move.
    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Base {
        // Virtual because impl_ destroys the Impl through a Base pointer.
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Impl final : Base {
        template <class G>
        explicit Impl(G&& g) : f(std::forward<G>(g)) {}
        R call(Args... args) override { return f(std::forward<Args>(args)...); }
        F f;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace lb
