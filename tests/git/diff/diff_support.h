#pragma once
// Line-staging patches built from a diff answer the way the interface builds them, for the diff
// command tests.
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace lb::test {

using json = nlohmann::json;

// A line-staging patch of one hunk of a FileDiff answer, keeping the lines whose index is in
// `selected`. For staging (forward) an unselected deletion becomes context and an unselected
// addition is dropped; for unstaging and discarding (applied in reverse) the other way round.
// The hunk's own header is kept: Git recounts the lines.
inline std::string line_patch(const std::string& path, const json& hunk,
                              const std::set<std::size_t>& selected, bool reverse) {
    std::string p = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
    p += hunk["header"].get<std::string>() + "\n";
    const auto& lines = hunk["lines"];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto type = lines[i]["type"].get<std::string>();
        const auto content = lines[i]["content"].get<std::string>();
        const bool sel = selected.count(i) > 0;
        if (type == "context") {
            p += " " + content + "\n";
        } else if (type == "add") {
            if (sel) {
                p += "+" + content + "\n";
            } else if (reverse) {
                p += " " + content + "\n";
            }
        } else {
            if (sel) {
                p += "-" + content + "\n";
            } else if (!reverse) {
                p += " " + content + "\n";
            }
        }
    }
    return p;
}

}  // namespace lb::test
