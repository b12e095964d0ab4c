#pragma once
// Bounds on what a carrier of calls (the headless program's input, the window shell's IPC bridge)
// hands to the dispatcher, checked on the raw text before any JSON reader sees it: a call nested
// without end would exhaust a recursive reader or writer's stack and take every answer in flight
// with it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_reader.h"

namespace lb {

// Deeper than any record the interface sends, far from what exhausts a stack.
inline constexpr std::size_t kMaxCallDepth = 128;
// Larger than any argument the interface sends (a file written back to a repository included).
inline constexpr std::size_t kMaxCallBytes = std::size_t{256} << 20;

// Why `text` may not be dispatched (too deep, too large), or nothing. Strings are skipped, so
// brackets inside them do not count.
std::optional<std::string> call_bounds_error(std::string_view text);

// The members of a call that a carrier reads, found in one pass over its text. The pass also checks
// the bounds above and the JSON syntax of the whole text (as strictly as the JSON reader: UTF-8,
// escapes, numbers), so that the arguments can go on as the text they were sent as and the command's
// decoding is the only JSON reader to build them. Each member is its value's JSON text (the last of
// a repeated key), empty when absent; `cmd` and `window` only when they are strings.
struct CallMembers {
    bool json = false;    // the text is one JSON value
    bool object = false;  // ... and an object
    // When it is not JSON: why, and where (as the JSON reader tells it).
    JsonFault fault = JsonFault::none;
    std::size_t fault_at = 0;
    std::string_view id;
    std::string_view cmd;
    std::string_view args;
    std::string_view window;
    bool window_given = false;  // a "window" member is there, whatever its value
};

// Why `text` may not be dispatched (as call_bounds_error), or nothing with `out` filled.
std::optional<std::string> read_call_members(std::string_view text, CallMembers& out);

// What is wrong with `text`, which read_call_members found to be no JSON text (`m`), for a carrier
// to answer after its own words: "not valid UTF-8 at byte offset 17", the offset counting the
// text's bytes from 0. `unit` names the text where it ends too early ("the line ends before...").
std::string not_json_reason(std::string_view text, const CallMembers& m, std::string_view unit);

// The JSON text of the top-level "id" member of a call that could not be read as a whole, when it
// can still be found (a number, a string, true, false or null); else nothing.
std::optional<std::string> salvage_call_id(std::string_view text);

}  // namespace lb
