#pragma once
// Calls through the real dispatcher for the repository command tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/lib/headless_host.h"
#include "tests/support/temp_repo.h"

namespace lb::repo_test {

using nlohmann::json;
// Keeps keys in insertion order, for comparing whole answer texts.
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct Answer {
    bool ok = false;
    json value;        // the parsed answer or error record (discarded when not JSON)
    std::string text;  // the raw text
};

inline Answer call(HeadlessHost& host, std::string_view command, const json& req) {
    auto r = host.call(command, json{{"req", req}}.dump());
    return Answer{r.ok, json::parse(r.value, nullptr, false), r.value};
}

// The error record a command is expected to answer with, as exact JSON text.
inline std::string error_text(std::string_view code, std::string_view message,
                              const ojson& git_stderr = nullptr, const ojson& repo_id = nullptr) {
    return ojson::object(
               {{"code", code}, {"message", message}, {"git_stderr", git_stderr}, {"repo_id", repo_id}})
        .dump();
}

// The error text exactly as answered.
inline std::string error_of(const Answer& a) {
    EXPECT_FALSE(a.ok) << a.text;
    return a.text;
}

inline std::string open_repo(HeadlessHost& host, const fs::path& path) {
    auto a = call(host, "repo_open", json{{"path", path.string()}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value.is_object() ? a.value.value("repo_id", "") : "";
}

inline std::string trim_nl(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The index's view of a path: "" when it is not in the index.
inline std::string staged_blob(const test::TempRepo& repo, const std::string& path) {
    return trim_nl(repo.git({"ls-files", "-s", "--", path}));
}

inline std::vector<std::string> backup_refs(const test::TempRepo& repo) {
    std::vector<std::string> refs;
    auto out = repo.git({"for-each-ref", "--format=%(refname)", "refs/larchbow/backup"});
    std::size_t p = 0;
    while (p < out.size()) {
        auto nl = out.find('\n', p);
        if (nl == std::string::npos) nl = out.size();
        if (nl > p) refs.push_back(out.substr(p, nl - p));
        p = nl + 1;
    }
    return refs;
}

}  // namespace lb::repo_test
