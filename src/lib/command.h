#pragma once
// Command rows and the adapters that run a command's operation.
//
// A command's work is an operation: a plain function of its request record (and the state it
// needs) returning `Result<Answer>` (Git areas) or `TextResult<Answer>` (the others). The row's
// adapter decodes the request, runs the operation and answers: `encode(answer)` on success (an
// operation returning `Result<void>` answers null), the error's text on failure.
//
//   Result<InitResponse> init_repo(const InitRequest& req);
//   TextResult<bool> available(App& app);              // no request: AsyncNoInput or Sync
//
//   constexpr CommandRow kRows[] = {
//       command<init_repo>("git_init"),                               // async, argument "req"
//       command<available>("biometric_available", CommandMode::Sync),
//       command<store_secret>("biometric_store", CommandMode::Async, "secret"),
//   };
//
// Commands on an open repository use repo_command (src/git/command/repo_command.h), which also
// applies the row's queue rule. A body that needs the invocation itself (several arguments) is a
// `void(Invocation&&)` listed with raw_command; one that works on a repository takes its row too,
// `void(const CommandRow&, Invocation&&)`, and runs under the row's queue rule with run_queued.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/answers.h"
#include "records/argument_types.h"
#include "records/decode.h"
#include "records/error.h"
#include "records/result.h"
#include "src/lib/command_row.h"
#include "src/platform/invocation.h"

namespace lb {

class App;

// Answers with the error record's JSON text.
inline void fail(Invocation& inv, GitCommandError e) {
    inv.reply.err(error_json_text(std::move(e)));
}

// Answers a decoding error. A NUL refusal (records/decode.h) is answered as the command's area
// answers a value it refuses: E is the error of its operations, and a Git command (GitCommandError)
// answers its error record, invalid_path "path must not contain NUL", or invalid_argument "argument
// must not contain NUL" or "message must not contain NUL", as its own path and argument guards do.
// Any other decoding error is answered as its text.
template <class E>
void answer_decode_error(ReplyHandle& reply, std::string text) {
    if constexpr (std::is_same_v<E, GitCommandError>) {
        if (auto kind = nul_refusal(text)) {
            const ErrorCode code =
                *kind == TextKind::Path ? ErrorCode::InvalidPath : ErrorCode::InvalidArgument;
            return reply.err(error_json_text(git_error(code, text)));
        }
    }
    reply.err(std::move(text));
}

// Decodes the argument `key` into `out`; on failure answers the decoding error and returns false.
// E is the error type of the command's operations (ErrorText or GitCommandError).
template <class E = ErrorText, class R>
bool decode_arg(Invocation& inv, R& out, std::string_view key = "req") {
    if (auto e = decode_argument<R>(inv.args, inv.bytes_payload, inv.command, key, out)) {
        answer_decode_error<E>(inv.reply, std::move(*e));
        return false;
    }
    return true;
}

// decode_arg for a body that reads one argument and nothing else of the call's text: the text is
// given up to the decoding, so that a long text value (a file written back) keeps its memory.
template <class E = ErrorText, class R>
bool take_arg(Invocation& inv, R& out, std::string_view key) {
    if (auto e = take_argument<R>(std::move(inv.args), inv.bytes_payload, inv.command, key, out)) {
        answer_decode_error<E>(inv.reply, std::move(*e));
        return false;
    }
    return true;
}

inline std::string error_text(GitCommandError&& e) {
    return error_json_text(std::move(e));
}
inline std::string error_text(ErrorText&& e) {
    return std::move(e.text);
}

// Answers with an operation's outcome.
template <class T, class E>
void answer(ReplyHandle& reply, Expected<T, E>&& r) {
    if (!r) return reply.err(error_text(std::move(r).error()));
    if constexpr (std::is_void_v<T>) {
        reply.ok_null();
    } else {
        reply.ok(encode(std::move(*r)));
    }
}

namespace command_detail {

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};
template <auto F, std::size_t I>
using Param = std::remove_cvref_t<std::tuple_element_t<I, typename Signature<decltype(F)>::Args>>;
template <auto F>
inline constexpr std::size_t kArity = Signature<decltype(F)>::arity;
template <auto F>
inline constexpr bool kTakesApp = kArity<F> >= 1 && std::is_same_v<Param<F, 0>, App>;
// The error type of the operation's result.
template <auto F>
using ErrorOf =
    std::remove_cvref_t<decltype(std::declval<typename Signature<decltype(F)>::Result>().error())>;

// The type of Op's request: its last parameter, unless Op takes nothing or the application alone.
template <auto Op>
constexpr std::string_view request_type() {
    if constexpr (kArity<Op> == 0) {
        return {};
    } else if constexpr (kArity<Op> == 1 && kTakesApp<Op>) {
        return {};
    } else {
        return argument_type<Param<Op, kArity<Op> - 1>>;
    }
}

template <auto Op, class E>
void body(const CommandRow& row, Invocation&& inv) {
    if constexpr (kArity<Op> == 0) {
        answer(inv.reply, Op());
    } else if constexpr (kArity<Op> == 1 && kTakesApp<Op>) {
        answer(inv.reply, Op(*inv.app));
    } else {
        using Req = Param<Op, kArity<Op> - 1>;
        Req req{};
        if (!take_arg<E>(inv, req, row.arg_key)) return;
        if constexpr (kArity<Op> == 1) {
            answer(inv.reply, Op(std::move(req)));
        } else {
            answer(inv.reply, Op(*inv.app, std::move(req)));
        }
    }
}

template <auto Fn>
void raw_body(const CommandRow& row, Invocation&& inv) {
    if constexpr (std::is_invocable_v<decltype(Fn), const CommandRow&, Invocation&&>) {
        Fn(row, std::move(inv));
    } else {
        Fn(std::move(inv));
    }
}

}  // namespace command_detail

// A command whose operation is `Op`: `Op()`, `Op(App&)`, `Op(const Request&)` or
// `Op(App&, const Request&)`. A refusal of its request is answered as an error of type E
// (answer_decode_error): the operation's own error type, unless the row names GitCommandError for an
// operation that answers error records as its texts.
template <auto Op, class E = command_detail::ErrorOf<Op>>
constexpr CommandRow command(std::string_view name, CommandMode mode = CommandMode::Async,
                             std::string_view arg_key = "req") {
    CommandRow row{name, mode, QueueRule::NoRepository, &command_detail::body<Op, E>, arg_key};
    row.arg_type = command_detail::request_type<Op>();
    return row;
}

// The arguments of a body of its own that reads none.
inline constexpr std::span<const ArgumentShape> kNoArguments{};

// A command with a body of its own, `void Fn(Invocation&&)` or `void Fn(const CommandRow&, Invocation&&)`.
// Its row states every argument the body decodes, with its key and type:
//
//   constexpr ArgumentShape kSplashArgs[] = {{"percent", argument_type<std::uint8_t>},
//                                            {"message", argument_type<std::string>}};
//   raw_command<splash_progress>("splash_progress", CommandMode::Sync, kSplashArgs),
template <auto Fn>
constexpr CommandRow raw_command(std::string_view name, CommandMode mode,
                                 std::span<const ArgumentShape> arguments,
                                 QueueRule queue = QueueRule::NoRepository) {
    CommandRow row{name, mode, queue, &command_detail::raw_body<Fn>};
    row.own_arguments = arguments;
    return row;
}

}  // namespace lb
