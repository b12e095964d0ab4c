#include "src/ssh/ssh_connection.h"

#include <cerrno>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/process/program_run.h"
#include "src/git/process/ssh_host_lookup.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kDefaultHost = "github.com";
constexpr std::size_t kMaxOutput = 1 << 20;

bool present(const std::optional<std::string>& s) {
    return s && !trim_unicode(*s).empty();
}

}  // namespace

std::pair<bool, std::string> classify_ssh_test_output(std::string_view text) {
    const std::string t(trim_unicode(text));
    // Lower case for finding the markers. Of the letters outside ASCII only the Kelvin sign lower-cases
    // into one of theirs ("k"), and the one marker holding a "k" contains a shorter marker without it,
    // so folding ASCII alone gives every verdict a full Unicode mapping gives.
    const auto l = ascii_lowercase(t);
    const auto has = [&](std::string_view m) { return l.find(m) != std::string::npos; };
    if (has("permission denied") || has("authentication failed") || has("could not read from remote repository"))
        return {false, t};
    if (has("successfully authenticated") || has("authenticated via ssh key") || has("authenticated via") ||
        has("logged in as") || has("welcome to gitlab") || t.find("Hi ") != std::string::npos)
        return {true, t};
    return {false, t.empty() ? std::string("Connection failed") : t};
}

std::vector<std::string> ssh_test_args(std::string_view host, const std::optional<std::string>& key) {
    // No ConnectTimeout of ssh's own: the runner ends ssh's process group when the test's limit
    // passes, and an ssh limit as long as ours would race it (a busy machine let ssh's banner
    // time-out win and answer a mute server's wait as a failed test instead of a time-out).
    std::vector<std::string> args{
        "-T", "git@" + ssh_host_alias(host), "-o", "StrictHostKeyChecking=accept-new", "-o", "BatchMode=yes"};
    if (key) args.insert(args.end(), {"-i", *key, "-o", "IdentitiesOnly=yes"});
    return args;
}

TextResult<SshTestResponse> ssh_test_connection(SSHTestRequest req) {
    if (present(req.remote_url)) {
        const auto url = trim_unicode(*req.remote_url);
        if (!url.starts_with("git@") && !url.starts_with("ssh://"))
            return SshTestResponse{true, "HTTPS remote \u2014 SSH check not applicable", "", std::nullopt, false};
    }
    std::string host(kDefaultHost);
    if (present(req.host)) {
        host = *req.host;
    } else if (req.remote_url) {
        if (auto h = ssh_host_from_remote_url(*req.remote_url)) host = std::move(*h);
    }
    std::optional<std::string> key;
    if (present(req.key_path)) {
        key = req.key_path;
    } else if (auto configured = ssh_config_identity_for_host(host)) {
        // A path with white space is written in double quotes (the managed block does so); ssh
        // wants the path itself after -i.
        auto& v = *configured;
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        key = std::move(v);
    }

    const auto program = find_program("ssh");
    if (!program) return ErrorText{"Failed to run ssh: " + os_error_text(ENOENT)};
    auto run = run_program(ProgramCall{*program, ssh_test_args(host, key), kSshTestTimeLimit, kMaxOutput});
    if (!run) {
        if (run.error().text.starts_with("timed out after"))
            return ErrorText{"SSH test timed out after " + std::to_string(kSshTestTimeLimit.count()) + "s"};
        return ErrorText{"Failed to run ssh: " + run.error().text};
    }
    auto [ok, message] = classify_ssh_test_output(sanitize_utf8(run->out) + "\n" + sanitize_utf8(run->err));
    return SshTestResponse{ok, std::move(message), std::move(host), std::move(key), true};
}

}  // namespace lb
