#include "src/accounts/credential_helper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "src/git/process/git_environment.h"
#include "src/git/process/git_locate.h"
#include "src/git/process/program_run.h"
#include "src/git/process/run_error.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// Both commands hold the main thread while Git runs, so the run is bounded and Git gets no
// terminal to prompt on.
constexpr auto kHelperRunLimit = std::chrono::seconds(10);
constexpr std::size_t kHelperOutputCap = 1 << 20;

// Git's exit code for a key that is not set, when it says nothing.
constexpr int kNotSet = 1;

// The trimmed output, or a message. An exit with `nothing_there` and no words is an empty output.
// `not_started` tells a Git that could not be started from one that ran and failed.
TextResult<std::string> run_git_config_global(std::vector<std::string> args,
                                              std::optional<int> nothing_there = {},
                                              bool* not_started = nullptr) {
    auto git = resolve_git_executable();
    ProgramCall call{git.path, std::move(args), kHelperRunLimit, kHelperOutputCap};
    call.env = app_git_env(git.path, git.source, std::getenv("PATH"));
    call.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    // The setting is read from Git's output: no trace of the user's goes there.
    for (auto& setting : git_trace_settings()) call.env.push_back(std::move(setting));
    auto run = run_program(call);
    if (!run) {
        const auto& why = run.error().text;
        if (why.starts_with("timed out") || why.starts_with("output exceeded"))
            return ErrorText{"git " + why};
        if (not_started) *not_started = true;
        return ErrorText{"git spawn failed: " + why};
    }
    auto out = std::string(trim_unicode(run->out));
    auto err = std::string(trim_unicode(run->err));
    if (run->exit_code && *run->exit_code == 0) return out;
    if (err.find("key does not contain") != std::string::npos || err.find("not found") != std::string::npos) {
        return std::string();
    }
    if (!err.empty()) return ErrorText{std::move(err)};
    if (nothing_there && run->exit_code == *nothing_there) return std::string();
    if (!run->exit_code) return ErrorText{"git exited signal"};
    return ErrorText{"git exited exit code: " + std::to_string(*run->exit_code)};
}

}  // namespace

bool is_valid_credential_helper(std::string_view value) {
    if (value.empty() || value.front() == '-') return false;
    for (char c : value) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

TextResult<CredentialHelperResponse> get_git_credential_helper() {
    // As Git reads it: "--global" names the files, and Git then follows their includes only when
    // asked to. A key that is not set (exit 1, no words) is no helper; a configuration Git can't
    // read is a failure in Git's words, as setting one is. Without a Git to run there is no helper.
    bool not_started = false;
    auto r = run_git_config_global({"config", "--global", "--includes", "--get", "credential.helper"},
                                   kNotSet, &not_started);
    if (!r && !not_started) return std::move(r).error();
    return CredentialHelperResponse{r ? *r : std::string()};
}

TextResult<void> set_git_credential_helper(const CredentialHelperSetRequest& req) {
    auto value = std::string(trim_unicode(req.helper));
    if (value.empty()) {
        // Nothing to remove is no failure; a removal Git refused (another Git writing the file) is.
        auto r = run_git_config_global({"config", "--global", "--unset-all", "credential.helper"},
                                       kNothingToUnset);
        if (!r) return std::move(r).error();
        return {};
    }
    // A NUL is outside the allowed characters like any other: the request keeps it for this answer.
    if (!is_valid_credential_helper(value)) return ErrorText{"invalid credential.helper value"};
    auto r = run_git_config_global({"config", "--global", "--", "credential.helper", value});
    if (!r) return std::move(r).error();
    return {};
}

}  // namespace lb
