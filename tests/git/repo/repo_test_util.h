#pragma once
// Calls through the real dispatcher for the repository command tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/lib/headless_host.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::repo_test {

using nlohmann::json;
// Keeps keys in insertion order, for comparing whole answer texts.
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

using test::Answer;
using test::backup_refs;
using test::call;
using test::open_repo;
using test::trim_nl;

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

// The index's view of a path: "" when it is not in the index.
inline std::string staged_blob(const test::TempRepo& repo, const std::string& path) {
    return trim_nl(repo.git({"ls-files", "-s", "--", path}));
}

}  // namespace lb::repo_test
