#pragma once
// Calls through the real dispatcher for the branch, tag and remote command tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "src/git/repo.h"
#include "src/lib/command_table.h"
#include "src/lib/headless_host.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

using nlohmann::json;

struct Answer {
    bool ok = false;
    json value;        // the answer, or the parsed error record
    std::string text;  // the raw text
};

inline Answer call(HeadlessHost& host, std::string_view command, const json& req) {
    auto r = host.call(command, json{{"req", req}}.dump());
    Answer a{r.ok, json::parse(r.value, nullptr, false), r.value};
    return a;
}

// Opens `path` the way the interface does, or registers it directly while no opening command exists.
inline std::string open_repo(HeadlessHost& host, const std::filesystem::path& path) {
    if (find_command("repo_open")) {
        auto a = call(host, "repo_open", json{{"path", path.string()}});
        EXPECT_TRUE(a.ok) << a.text;
        return a.value.value("repo_id", "");
    }
    auto reg = host.app().state<RepoManager>().lock();
    EXPECT_TRUE(reg.has_value());
    return register_repo(**reg, path).repo_id;
}

inline std::string trim_nl(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Runs git in `dir`, failing the test when it fails.
inline std::string git_in(const std::filesystem::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = run(dir, args);
    EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
    return r.out;
}

// The names of the backup references, one per line.
inline std::vector<std::string> backup_refs(const std::filesystem::path& dir) {
    std::vector<std::string> refs;
    auto out = git_in(dir, {"for-each-ref", "--format=%(refname)", "refs/larchbow/backup"});
    std::size_t p = 0;
    while (p < out.size()) {
        auto nl = out.find('\n', p);
        if (nl == std::string::npos) nl = out.size();
        if (nl > p) refs.push_back(out.substr(p, nl - p));
        p = nl + 1;
    }
    return refs;
}

inline void expect_invalid(const Answer& a, std::string_view message) {
    EXPECT_FALSE(a.ok);
    ASSERT_TRUE(a.value.is_object()) << a.text;
    EXPECT_EQ(a.value.value("code", ""), "invalid_argument") << a.text;
    EXPECT_EQ(a.value.value("message", ""), message) << a.text;
    EXPECT_TRUE(a.value["git_stderr"].is_null()) << a.text;
    EXPECT_TRUE(a.value["repo_id"].is_null()) << a.text;
}

}  // namespace lb::test
