#pragma once
// A temporary repository registered with an in-process host, and small helpers to call the
// commit and history commands through the real dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/headless_host.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

struct HostRepo {
    HostRepo() : repo(false, "main") { repo_id = register_repo_in(host, repo.path()); }

    // Calls `command` with {"req": req} and the repository's id filled in, when `req` lacks one.
    CallResult call(std::string_view command, nlohmann::json req) {
        if (!req.contains("repo_id")) req["repo_id"] = repo_id;
        nlohmann::json args = {{"req", req}};
        return host.call(command, args.dump());
    }
    // The answer as JSON; fails the test when the call failed.
    nlohmann::json ok(std::string_view command, nlohmann::json req) {
        auto r = call(command, std::move(req));
        EXPECT_TRUE(r.ok) << r.value;
        if (!r.ok) return nlohmann::json::object();
        return nlohmann::json::parse(r.value);
    }
    // The error record; fails the test when the call succeeded.
    nlohmann::json err(std::string_view command, nlohmann::json req) {
        auto r = call(command, std::move(req));
        EXPECT_FALSE(r.ok) << r.value;
        if (r.ok) return nlohmann::json::object();
        return nlohmann::json::parse(r.value);
    }

    std::string rev(std::string_view what) { return trim_nl(repo.git({"rev-parse", std::string(what)})); }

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

}  // namespace lb::test
