#pragma once
// One repository session for command tests: an in-process host (the real dispatcher), a temporary
// repository registered in it, calls with a `req` record, and the assertions every area shares.
//
//   RepoSession s;                                  // host + repository on branch "main"
//   s.repo.commit_file("a.txt", "a\n", "first");
//   auto answer = s.ok("git_status", {});           // repo_id filled in; fails the test on error
//   auto e = s.call("git_discard", {{"paths", {"a.txt"}}});
//   expect_error(e, "invalid_argument", "destructive operation requires confirm: true");
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/headless_host.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

struct RepoSession {
    explicit RepoSession(bool bare = false, std::string_view initial_branch = "main")
        : repo(bare, initial_branch) {
        repo_id = register_repo_in(host, repo.path());
    }

    // Calls `command` with {"req": req}, the session's repo_id filled in when `req` has none.
    CallResult call(std::string_view command, nlohmann::json req = nlohmann::json::object()) {
        if (!req.contains("repo_id")) req["repo_id"] = repo_id;
        return host.call(command, nlohmann::json{{"req", req}}.dump());
    }
    // The answer as JSON; fails the test when the call failed.
    nlohmann::json ok(std::string_view command, nlohmann::json req = nlohmann::json::object()) {
        auto r = call(command, std::move(req));
        EXPECT_TRUE(r.ok) << command << ": " << r.value;
        if (!r.ok) return nlohmann::json::object();
        return nlohmann::json::parse(r.value);
    }
    // The error record; fails the test when the call succeeded.
    nlohmann::json err(std::string_view command, nlohmann::json req = nlohmann::json::object()) {
        auto r = call(command, std::move(req));
        EXPECT_FALSE(r.ok) << command << ": " << r.value;
        if (r.ok) return nlohmann::json::object();
        return nlohmann::json::parse(r.value, nullptr, false);
    }

    std::string rev(std::string_view what) const {
        return trim_nl(repo.git({"rev-parse", std::string(what)}));
    }

    // The sha list of a log answer.
    static std::vector<std::string> shas(const nlohmann::json& answer) {
        std::vector<std::string> out;
        for (const auto& c : answer["commits"]) out.push_back(c["sha"].get<std::string>());
        return out;
    }

    HeadlessHost host;
    TempRepo repo;
    std::string repo_id;
};

// What an error record must hold. `git_stderr`: absent means null, else a text the record's stderr
// contains. `repo_id`: absent means null.
struct ExpectedError {
    std::string_view code;
    std::string_view message;
    std::optional<std::string_view> git_stderr = std::nullopt;
    std::optional<std::string_view> repo_id = std::nullopt;
};

// An error record as the exact JSON text a command answers with.
inline std::string error_text(std::string_view code, std::string_view message,
                              const nlohmann::ordered_json& git_stderr = nullptr,
                              const nlohmann::ordered_json& repo_id = nullptr) {
    return nlohmann::ordered_json::object(
               {{"code", code}, {"message", message}, {"git_stderr", git_stderr}, {"repo_id", repo_id}})
        .dump();
}

// The error text exactly as answered; fails the test when the call succeeded.
inline std::string error_of(const Answer& a) {
    EXPECT_FALSE(a.ok) << a.text;
    return a.text;
}

// The index's view of a path: "" when it is not in the index.
inline std::string staged_blob(const TempRepo& repo, const std::string& path) {
    return trim_nl(repo.git({"ls-files", "-s", "--", path}));
}

// Checks that `r` failed with exactly the record described.
inline void expect_error(const CallResult& r, const ExpectedError& want) {
    ASSERT_FALSE(r.ok) << r.value;
    auto e = nlohmann::json::parse(r.value, nullptr, false);
    ASSERT_TRUE(e.is_object()) << "not an error record: " << r.value;
    EXPECT_EQ(e.value("code", ""), want.code) << r.value;
    EXPECT_EQ(e.value("message", ""), want.message) << r.value;
    if (want.git_stderr) {
        ASSERT_TRUE(e["git_stderr"].is_string()) << r.value;
        EXPECT_NE(e["git_stderr"].get<std::string>().find(*want.git_stderr), std::string::npos) << r.value;
    } else {
        EXPECT_TRUE(e["git_stderr"].is_null()) << r.value;
    }
    if (want.repo_id) {
        EXPECT_EQ(e["repo_id"], *want.repo_id) << r.value;
    } else {
        EXPECT_TRUE(e["repo_id"].is_null()) << r.value;
    }
}

}  // namespace lb::test
