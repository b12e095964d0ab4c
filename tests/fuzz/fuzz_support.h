#pragma once
// What the fuzz targets share: a failed property stops the run with a message (libFuzzer then keeps
// the input), checks on the answers' JSON, and a deterministic cut of an input into pieces for the
// readers that are fed Git's output piece by piece.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lb::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "\nproperty failed: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(std::min<std::size_t>(detail.size(), 4000)),
                     detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Whether `part` lies inside `whole` (a view into it, not a copy).
inline bool is_view_into(std::string_view part, std::string_view whole) {
    if (part.empty()) return true;
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

inline bool contains(std::string_view whole, std::string_view part) {
    return whole.find(part) != std::string_view::npos;
}

// Stops the run unless `json` is one well-formed JSON value (the answers go to a web page that
// parses them).
void check_json(std::string_view json, const char* what);

// The bytes of `data` cut into pieces at places chosen from the data itself, the same every time.
std::vector<std::string_view> pieces(std::string_view data);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input split at the first `sep` (or none): the part before and the rest.
inline std::pair<std::string_view, std::string_view> split_once(std::string_view s, std::string_view sep) {
    const auto p = s.find(sep);
    if (p == std::string_view::npos) return {s, {}};
    return {s.substr(0, p), s.substr(p + sep.size())};
}

}  // namespace lb::fuzz
