#pragma once
// Reading JSON text in one pass, as strictly as nlohmann::json's reader (UTF-8, escapes, numbers,
// a leading byte order mark skipped) and to the same tree, but with strings found and copied in
// runs rather than a character at a time: a call's argument may be a file of many megabytes.
//
// The same pass serves a carrier of calls that only needs to know that the text is JSON and where
// its top-level members are: it builds nothing then.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lb {

// Why a text that nests no deeper than allowed is still not JSON.
enum class JsonFault : std::uint8_t {
    none,
    syntax,        // a character that cannot stand where it does
    end,           // the text ends inside its value
    utf8,          // a byte that begins no well-formed UTF-8 sequence
    number_range,  // a number past the range of a double
};

struct JsonReading {
    bool ok = false;         // the text is one JSON value
    bool too_deep = false;   // ... or it is not, because it nests past the depth given
    bool object = false;     // the value is an object
    // When the text is not JSON: why, and the offset of the byte found wrong (of the first byte of
    // the number, the backslash of an escape; the text's size when it ends too early).
    JsonFault fault = JsonFault::none;
    std::size_t fault_at = 0;
    // With members asked for: each top-level member of an object (the key's characters, the
    // value's text), in the order written.
    std::vector<std::pair<std::string, std::string_view>> members;
};

// Which numbers a reading takes: those a double holds, as the JSON reader does, or any the grammar
// allows (1e309, 400 digits), for a reading that builds nothing and wants only the texts.
enum class JsonNumbers : std::uint8_t { in_double_range, any };

// Checks `text`; with `out`, builds its value there (nothing is built when the text is not JSON).
// Arrays and objects nest at most `max_depth` levels (the outermost counting as one). `numbers`
// counts only when nothing is built: a value holds no number past a double's range.
JsonReading read_json(std::string_view text, std::size_t max_depth, nlohmann::json* out, bool want_members,
                      JsonNumbers numbers = JsonNumbers::in_double_range);

// The same reading of a text that is given up to it: its longest string (when that is long) is
// decoded where it lies and keeps the text's memory as its value, so that a call's argument of
// many megabytes is held once. `out` is left as it was when the text is not JSON; `text` is left
// empty either way.
JsonReading read_json(std::string&& text, std::size_t max_depth, nlohmann::json& out);

}  // namespace lb
