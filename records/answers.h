#pragma once
// Answers shared by many commands.
#include <string>
#include <utility>

namespace lb {

// The answer of commands that have nothing else to report.
struct OkResponse {
    std::string repo_id;
    bool ok = true;
};

std::string encode(const OkResponse& r);

// An answer already encoded (a large answer written as Git's output was read).
struct Json {
    std::string text;
};
inline std::string encode(Json&& j) {
    return std::move(j.text);
}

// Answers that are a single value.
std::string encode(bool v);
std::string encode(const std::string& text);

}  // namespace lb
