#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace lb {

std::string encode_base64(std::string_view bytes);
// Strict: groups of four, the padding required, the bits a final group leaves over zero, nothing
// else (no line breaks or blanks). Nothing for any other text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace lb
