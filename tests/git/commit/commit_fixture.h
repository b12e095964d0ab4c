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
#include "tests/support/repo_session.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

// The commit tests' name for the shared repository session.
using HostRepo = RepoSession;

}  // namespace lb::test
