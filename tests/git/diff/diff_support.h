#pragma once
// Shared by the diff command tests: a host with a repository registered, calls with a `req`
// record, and line-staging patches built from a diff answer the way the interface builds them.
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "src/lib/headless_host.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

using json = nlohmann::json;

inline CallResult call_req(HeadlessHost& host, std::string_view command, const json& req) {
    return host.call(command, json{{"req", req}}.dump());
}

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
