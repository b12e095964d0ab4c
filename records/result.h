#pragma once
// A value or an error, as every Git-layer operation returns it (no exception crosses a command
// boundary).
//
//   Result<std::string> r = validate_repo_path(repo, req.path);
//   if (!r) return reply.err(error_json_text(std::move(r).error()));
//   use(*r);
//
// `Result<T>` carries a `GitCommandError` (the Git commands); `TextResult<T>` an `ErrorText`, the
// plain message of the other commands; `ExecResult<T>` (src/git/process/run_error.h) the runner's
// `GitExecError`. All are `Expected<T, E>`. A function may return a T or an E directly; for
// `Result<void>` success is `return {};`.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "records/error.h"

namespace lb {

template <class T, class E>
class [[nodiscard]] Expected {
    static_assert(!std::is_same_v<T, E>, "value and error types must differ");

  public:
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
             !std::is_same_v<std::remove_cvref_t<U>, Expected>) Expected(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    Expected(E e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return check(), std::get<0>(v_); }
    const T& value() const& { return check(), std::get<0>(v_); }
    T&& value() && { return check(), std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return check_err(), std::get<1>(v_); }
    const E& error() const& { return check_err(), std::get<1>(v_); }
    E&& error() && { return check_err(), std::get<1>(std::move(v_)); }

  private:
    void check() const { assert(v_.index() == 0 && "value() of an error"); }
    void check_err() const { assert(v_.index() == 1 && "error() of a value"); }
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    Expected(E e) : e_(std::move(e)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(!failed_); }

    E& error() & { return assert(failed_), e_; }
    const E& error() const& { return assert(failed_), e_; }
    E&& error() && { return assert(failed_), std::move(e_); }

  private:
    E e_{};
    bool failed_ = false;
};

template <class T>
using Result = Expected<T, GitCommandError>;

// The error of a command outside the Git areas: its answer text as it is.
struct ErrorText {
    std::string text;
};

template <class T>
using TextResult = Expected<T, ErrorText>;

// The system's own text for an errno value, as an answer.
inline ErrorText os_error(int err) {
    return ErrorText{os_error_text(err)};
}

}  // namespace lb
