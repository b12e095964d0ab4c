#pragma once
// Calls through the real dispatcher for the branch, tag and remote command tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "src/git/process/repo.h"
#include "src/lib/headless_host.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

using nlohmann::json;

inline void expect_invalid(const Answer& a, std::string_view message) {
    EXPECT_FALSE(a.ok);
    ASSERT_TRUE(a.value.is_object()) << a.text;
    EXPECT_EQ(a.value.value("code", ""), "invalid_argument") << a.text;
    EXPECT_EQ(a.value.value("message", ""), message) << a.text;
    EXPECT_TRUE(a.value["git_stderr"].is_null()) << a.text;
    EXPECT_TRUE(a.value["repo_id"].is_null()) << a.text;
}

}  // namespace lb::test
