#pragma once
// Bounds on what a carrier of calls (the headless program's input, the window shell's IPC bridge)
// hands to the dispatcher, checked on the raw text before any JSON reader sees it: a call nested
// without end would exhaust a recursive reader or writer's stack and take every answer in flight
// with it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lb {

// Deeper than any record the interface sends, far from what exhausts a stack.
inline constexpr std::size_t kMaxCallDepth = 128;
// Larger than any argument the interface sends (a file written back to a repository included).
inline constexpr std::size_t kMaxCallBytes = std::size_t{256} << 20;

// Why `text` may not be dispatched (too deep, too large), or nothing. Strings are skipped, so
// brackets inside them do not count.
std::optional<std::string> call_bounds_error(std::string_view text);

// The JSON text of the top-level "id" member of a call that could not be read as a whole, when it
// can still be found (a number, a string, true, false or null); else nothing.
std::optional<std::string> salvage_call_id(std::string_view text);

}  // namespace lb
