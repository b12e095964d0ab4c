// GPG commit signing: the user's secret keys as gpg lists them, and signing switched on or off in
// a repository's own configuration.
#include <cerrno>

#include "records/utf8.h"
#include "src/git/process/guard.h"
#include "src/git/process/own_config.h"
#include "src/git/process/program_run.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/settings/settings.h"

namespace lb {

namespace {

// A listing of the user's keys; gpg asks nothing (--batch, --no-tty), so this is only a bound for
// an agent that never answers.
constexpr std::chrono::seconds kGpgLimit{30};
constexpr std::size_t kGpgMaxOutput = 16u << 20;

// Field `n` (from 1) of a colon record; empty beyond the end.
std::string_view field(const std::vector<std::string_view>& fields, std::size_t n) {
    return n <= fields.size() ? fields[n - 1] : std::string_view();
}

// The last 16 characters of a UTF-8 text (all of it when shorter).
std::string last_chars(std::string_view s, std::size_t count) {
    std::size_t start = s.size();
    for (std::size_t seen = 0; start > 0 && seen < count;) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) ++seen;
    }
    return std::string(s.substr(start));
}

// One "git config" run of this command. A run that could not be made fails with "git config
// failed: {reason}"; a run that failed, with Git's standard error, trimmed.
TextResult<void> config_run(const RepoHandle& repo, GitArgs args) {
    GitCall call = any_exit_call(std::move(args));
    call.time_limit = TimeLimit::Fixed;
    auto r = run_git(repo, std::move(call));
    if (!r) return ErrorText{"git config failed: " + std::move(r).error().message};
    if (r->exit_code != 0) return ErrorText{std::string(trim_unicode(r->err))};
    return {};
}

// A run of the Git layer that failed, in this command's words: Git's standard error where Git ran
// and failed, else "git config failed: {reason}".
std::string run_failure_text(GitCommandError e) {
    if (e.git_stderr) return std::string(trim_unicode(*e.git_stderr));
    return "git config failed: " + std::move(e.message);
}

}  // namespace

std::vector<GpgKey> parse_gpg_keys(std::string_view listing) {
    std::vector<GpgKey> keys;
    std::string current;
    std::optional<std::string> expires;
    for_each_line(listing, [&](std::string_view line) {
        const auto f = split_fields(line, ':');
        const auto type = field(f, 1);
        if (type == "sec") {
            current = field(f, 5);
            const auto e = field(f, 7);
            expires = e.empty() ? std::nullopt : std::optional<std::string>(e);
        } else if (type == "fpr") {
            current = field(f, 10);
        } else if (type == "uid" && !current.empty()) {
            // The key's first user id; its other ones and its subkeys add nothing.
            keys.push_back(
                GpgKey{current, last_chars(current, 16), std::string(field(f, 10)), std::move(expires)});
            current.clear();
            expires.reset();
        }
    });
    return keys;
}

std::vector<std::string> gpg_list_args() {
    return {"--batch", "--no-tty", "--list-secret-keys", "--with-colons", "--fingerprint"};
}

TextResult<std::vector<GpgKey>> list_gpg_keys() {
    const auto gpg = find_program("gpg");
    if (!gpg) return ErrorText{"Failed to run gpg: " + os_error_text(ENOENT)};
    auto r = run_program(ProgramCall{*gpg, gpg_list_args(), kGpgLimit, kGpgMaxOutput});
    if (!r) return ErrorText{"Failed to run gpg: " + r.error().text};
    if (r->exit_code != 0) return std::vector<GpgKey>{};
    if (!is_valid_utf8(r->out)) r->out = sanitize_utf8(r->out);
    return parse_gpg_keys(r->out);
}

GitArgs signing_key_args(std::string_view key) {
    GitArgs a{"config", "--local", "--", "user.signingkey"};
    a.operand(key);
    return a;
}

GitArgs gpgsign_on_args() {
    return GitArgs{"config", "--local", "--", "commit.gpgsign", "true"};
}

GitArgs gpgsign_off_args() {
    return GitArgs{"config", "--local", "--replace-all", "--", "commit.gpgsign", "false"};
}

TextResult<void> set_signing_key(const RepoHandle& repo, std::string_view key, bool enabled) {
    // The key as sent, as "git config" keeps it.
    const std::string_view k = key;
    std::vector<OwnConfigChange> changes;
    if (!enabled) {
        // The key stays set. Off is the repository's own "false", so that signing switched on in
        // the user's or the system's configuration does not sign this repository's commits; a
        // write Git refused is a failure.
        changes.push_back({"commit.gpgsign", "false"});
    } else {
        if (is_blank(k)) return ErrorText{"Key must be provided when enabling signing"};
        if (auto d = reject_dash_prefixed(k, "Signing key"); !d)
            return ErrorText{error_json_text(std::move(d).error())};
        changes.push_back({"user.signingkey", std::string(k)});
        changes.push_back({"commit.gpgsign", "true"});
    }
    // Switched only where Git then reads the repository's own values: another file that sets a key
    // after them is named instead, and nothing changes.
    auto check = read_own_config(repo, changes);
    if (!check) return ErrorText{run_failure_text(std::move(check).error())};
    if (check->refusal) return ErrorText{std::move(*check->refusal)};
    if (!enabled) {
        if (auto r = config_run(repo, gpgsign_off_args()); !r) return r;
    } else {
        // Signing is switched on only once the key is in place.
        if (auto r = config_run(repo, signing_key_args(k)); !r) return r;
        if (auto r = config_run(repo, gpgsign_on_args()); !r) return r;
    }
    auto settled = settle_own_config(repo, *check);
    if (!settled) return ErrorText{run_failure_text(std::move(settled).error())};
    if (*settled) return ErrorText{std::move(**settled)};
    return {};
}

}  // namespace lb
