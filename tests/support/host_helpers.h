#pragma once
// Calls through the real dispatcher of an in-process HeadlessHost, and opening a repository in it.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "src/app/headless_host.h"

namespace lb::test {

struct Answer {
    bool ok = false;
    nlohmann::json value;  // the parsed answer or error record (discarded when not JSON)
    std::string text;      // the raw text
};

// Calls `command` with `req` as its one argument: {"req": req}.
Answer call(HeadlessHost& host, std::string_view command, const nlohmann::json& req);

// Opens `path` with repo_open, the way the interface does; its id ("" and a test failure when the
// command refuses).
std::string open_repo(HeadlessHost& host, const std::filesystem::path& path);

// Registers `path` straight with the host's repository manager, for tests that leave the opening
// command out of the picture; its id.
std::string register_repo_in(HeadlessHost& host, const std::filesystem::path& path);

// Runs the host's main loop (where events arrive) until `done` holds; false when it still did not
// after a generous bound, so that a fault fails the test instead of hanging it.
bool pump_until(HeadlessHost& host, const std::function<bool()>& done);

}  // namespace lb::test
