#pragma once
// Small text rules shared by the branch, tag, remote and resolve commands: the strict number
// readers of Git's machine fields and line and field splitting of Git's output.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lb::refs {

// A signed 64-bit decimal: an optional "+" or "-" followed by ASCII digits only.
std::optional<std::int64_t> parse_i64(std::string_view s);

// The ASCII digits that directly follow the first `label` in `text`, as an unsigned 32-bit number;
// 0 when the label is missing, no digit follows or the number does not fit.
std::uint32_t count_after(std::string_view text, std::string_view label);

bool is_hex(std::string_view s);

// Calls `fn(line)` for each line of `text` split at LF, a CR directly before the LF dropped; a last
// line without LF is a line too.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// The piece of `line` before the next `sep`, advancing `line` past it; the rest when there is no
// separator. `more` turns false once the line is used up.
inline std::string_view next_field(std::string_view& line, char sep, bool& more) {
    auto p = line.find(sep);
    if (p == std::string_view::npos) {
        auto f = line;
        line = {};
        more = false;
        return f;
    }
    auto f = line.substr(0, p);
    line.remove_prefix(p + 1);
    return f;
}

}  // namespace lb::refs
