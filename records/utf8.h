#pragma once
// UTF-8 as every layer checks and mends it: what counts as valid UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), and the replacement of what is not by U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace lb {

// U+FFFD, which stands for each byte that is not part of a valid sequence.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_seq_len(std::string_view s, std::size_t i);

// Returns `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

}  // namespace lb
