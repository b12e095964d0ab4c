#pragma once
// UTF-8 as every layer checks and mends it: what counts as valid UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), and the replacement of what is not by U+FFFD, one for each
// maximal ill-formed subsequence, as every peer decoder does.
#include <cstddef>
#include <string>
#include <string_view>

namespace lb {

// U+FFFD, which stands for each maximal ill-formed subsequence.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// One step of decoding the UTF-8 text `s` at `i` (below its size): a well-formed sequence, or else
// the maximal ill-formed subsequence there (the longest start of a well-formed sequence, or the one
// byte that starts none), which stands for one U+FFFD. `incomplete`: that start is cut off by the
// end of the text.
struct Utf8Step {
    char32_t code_point = 0xFFFD;
    std::size_t length = 1;
    bool valid = false;
    bool incomplete = false;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

// Returns `s` with each maximal ill-formed subsequence replaced by one U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// The length of the longest start of `s` of at most `n` bytes that does not end inside a character.
std::size_t utf8_start_length(std::string_view s, std::size_t n);

// What an error text shows of a text from outside, such as a value of the wrong type: a peer may
// send one as long as its whole answer, and an error names it rather than carrying it. Its start of
// at most kShownStartBytes bytes, and "…" after that when it is longer.
inline constexpr std::size_t kShownStartBytes = 100;
inline constexpr std::string_view kShownCut = "\u2026";  // …
std::string shown_start(std::string_view s);

// Appends the UTF-8 form of the code point `cp` (a scalar value: no surrogate, at most U+10FFFF).
void append_code_point(std::string& out, char32_t cp);
// The same bytes written at `out` (room for four); their number.
std::size_t put_code_point(char* out, char32_t cp);

}  // namespace lb
