#pragma once
// The SSH connection test: one run of ssh -T as the user "git" on a Git hosting host, with the key
// the request or the user's SSH configuration names, judged by what ssh prints.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/answers_ssh.h"
#include "records/requests_ssh.h"
#include "records/result.h"

namespace lb {

inline constexpr std::chrono::seconds kSshTestTimeLimit{10};

// The verdict on ssh's joined output: a failure marker ("permission denied", ...) wins over a
// success marker ("successfully authenticated", "Hi ", ...); nothing either way is a failure with
// the output, or "Connection failed" when there is none.
std::pair<bool, std::string> classify_ssh_test_output(std::string_view text);

// The arguments of ssh after its name for `host` (before its alias is taken) and the key offered.
std::vector<std::string> ssh_test_args(std::string_view host, const std::optional<std::string>& key);

TextResult<SshTestResponse> ssh_test_connection(SSHTestRequest req);

}  // namespace lb
