#pragma once
// JSON that the shell reads back from files of its own: the text may have been replaced by anyone
// who can write there, so nesting is bounded before anything recursive (a copy, a dump, the
// destructor of a deep value) walks it.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/platform/call_bounds.h"

namespace lb {

// The value `text` holds when it is JSON nested at most `max_depth` levels deep; else nothing.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxCallDepth);

}  // namespace lb
