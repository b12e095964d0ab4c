#pragma once
// Large answers on their way to a page as bytes. A script message's reply reaches the page only as a
// JavaScript value, which the shell would have to build from the whole answer on the main thread
// (decoding UTF-8, and copying it again as UTF-16 when one character is not ASCII), holding up every
// other call meanwhile. So a large answer is held here instead, under a token that only its page
// learns; the reply is the answer's address on the IPC origin, and the page collects the bytes from
// there (the shell's "ipc" scheme) in pieces, in order, each once: the view reads each piece a little
// at a time on the main loop, and what the page has not asked for yet waits here, so that the
// answers of other calls never queue behind a whole large answer on their way to the page.
//
//   HeldAnswers held;                                  // one table per web view, main thread only
//   std::string text = json_ascii(json);               // on the answering thread
//   const std::string token = held.hold(std::move(text));
//   reply(held_answer_address(token, size));           // "ipc://localhost/<token>?size=<bytes>"
//   ... then for each of the page's requests:
//   if (auto p = held_answer_piece(uri)) if (auto slice = held.take(p->token, p->from, p->to)) serve(*slice);
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lb::gtk {

// Answers of at least this many bytes go to the page as bytes; shorter ones in the reply itself,
// which costs them one exchange less (bench/run, the case "window-bridge", measures both roads).
inline constexpr std::size_t kHeldAnswerMinBytes = std::size_t{64} << 10;
// What one page may leave uncollected before its oldest answers go (a page that collects what it
// asked for never comes near it).
inline constexpr std::size_t kHeldAnswersMaxBytes = std::size_t{512} << 20;

// The reply that tells the page to collect `size` bytes held under `token`. No JSON text starts with
// its first character, so the page tells it apart from an answer at a glance.
std::string held_answer_address(std::string_view token, std::size_t size);

// One piece as the page asks for it: "ipc://localhost/<token>?from=<first byte>&to=<byte after
// the last>", the token 32 lower-case hexadecimal digits, the offsets decimal digits.
struct HeldPiece {
    std::string_view token;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
std::optional<HeldPiece> held_answer_piece(std::string_view uri);

// The bytes [from, to) of a held answer, which stays alive as long as a piece of it is still read.
struct HeldSlice {
    std::shared_ptr<const std::string> text;
    std::size_t from = 0;
    std::size_t to = 0;
};

// The JSON text `json` with every character past ASCII written as a \u escape (a pair of them past
// U+FFFF): the same value for a JSON reader, and text that the page decodes at ASCII's speed and
// keeps in one byte a character. A byte that is not part of UTF-8 reads as U+FFFD, as a UTF-8
// decoder would read it.
std::string json_ascii(std::string_view json);

class HeldAnswers {
  public:
    explicit HeldAnswers(std::size_t max_bytes = kHeldAnswersMaxBytes) : max_bytes_(max_bytes) {}

    // Holds `text` and returns its token: 128 random bits, never reused. The oldest answers go
    // while the total passes the bound; the newest stays, even alone above it.
    std::string hold(std::string text);
    // The next piece of the answer held under `token`: it must start where the last one ended (at 0
    // first) and end within the answer, past its start. The answer is no longer held once its last
    // byte is taken. Nothing for an unknown token or a piece out of turn.
    std::optional<HeldSlice> take(std::string_view token, std::uint64_t from, std::uint64_t to);
    // Drops every answer (the page that would collect them is gone).
    void clear();

    std::size_t size() const { return by_token_.size(); }
    std::size_t bytes() const { return bytes_; }

  private:
    struct Entry {
        std::string token;
        std::shared_ptr<const std::string> text;
        std::size_t taken = 0;
    };
    void drop(std::list<Entry>::iterator it);

    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_;  // oldest first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> by_token_;
};

}  // namespace lb::gtk
