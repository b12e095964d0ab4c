#include "src/git/process/own_config.h"

#include <algorithm>
#include <system_error>

#include "records/utf8.h"
#include "src/git/process/git_folders.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/run_error.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

fs::path in_repo(const RepoHandle& repo, std::string_view file) {
    const fs::path p(file);
    return p.is_absolute() ? p : repo.path / p;
}

// The repository's own configuration file, as Git reads it: in the Git folder every work tree
// shares. Read from the files where they tell it, else asked of Git.
Result<fs::path> own_config_file(const RepoHandle& repo) {
    if (auto folders = git_folders_of(repo.path)) return folders->common_dir / "config";
    auto common = rev_parse_git_common_dir(repo);
    if (!common) return std::move(common).error();
    return *common / "config";
}

struct KeyedValue {
    std::string key;
    ConfigValueAt at;
};

// Every value Git reads of `keys`, in its order of reading, each placed: one Git run.
Result<std::vector<KeyedValue>> values_of(const RepoHandle& repo, std::span<const Lit> keys) {
    // The keys are the program's own names, letters and dots; Git matches the canonical name.
    std::string pattern = "^(";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) pattern += '|';
        for (const char c : ascii_lowercase(keys[i].view())) {
            if (c == '.') pattern += '\\';
            pattern += c;
        }
    }
    pattern += ")$";
    GitArgs args{"config", "--show-scope", "--show-origin", "-z", "--get-regexp"};
    args.add(ProgramArg::made_here(std::move(pattern)));
    GitCall call(std::move(args));
    // Exit 1: no value anywhere.
    call.accept = {0, 1};
    // An include may name anything, a FIFO among them.
    call.time_limit = TimeLimit::Fixed;
    auto out = run_git_bytes(repo, std::move(call));
    if (!out) return std::move(out).error();

    std::vector<KeyedValue> values;
    std::optional<fs::path> own;
    for (auto& listed : parse_config_listing(*out)) {
        ConfigValueAt at;
        at.value = std::move(listed.value);
        constexpr std::string_view kFile = "file:";
        if (listed.origin.starts_with(kFile)) at.file = listed.origin.substr(kFile.size());
        if (listed.scope == "local") {
            if (!own) {
                auto file = own_config_file(repo);
                if (!file) return std::move(file).error();
                own = std::move(*file);
            }
            // The same file, whatever path names it; one that can't be looked at counts as another.
            std::error_code ec;
            const bool same = !at.file.empty() && fs::equivalent(in_repo(repo, at.file), *own, ec) && !ec;
            at.place = same ? ConfigPlace::Own : ConfigPlace::Included;
        } else if (listed.scope == "worktree") {
            at.place = ConfigPlace::Worktree;
        } else if (listed.scope == "system" || listed.scope == "global") {
            at.place = ConfigPlace::Earlier;
        } else {
            at.place = ConfigPlace::Outside;
        }
        values.push_back(KeyedValue{std::move(listed.key), std::move(at)});
    }
    return values;
}

std::vector<ConfigValueAt> values_for(const std::vector<KeyedValue>& all, Lit key) {
    const std::string canonical = ascii_lowercase(key.view());
    std::vector<ConfigValueAt> out;
    for (const auto& v : all)
        if (v.key == canonical && v.at.place != ConfigPlace::Outside) out.push_back(v.at);
    return out;
}

std::vector<Lit> unsure_keys(const OwnConfigCheck& check) {
    std::vector<Lit> keys;
    for (const auto& k : check.keys)
        if (k.unsure) keys.push_back(k.change.key);
    return keys;
}

// The key back as the repository's file held it before the command: absent, or its one value. A
// key it held several times (or without a value) is left as written: no one write brings that back.
Result<void> put_back(const RepoHandle& repo, const OwnConfigCheck::Key& k) {
    if (k.own_before.empty()) {
        GitArgs a{"config", "--local", "--unset-all", "--"};
        GitCall call(std::move(a.add(k.change.key)));
        call.accept = {0, kNothingToUnset};
        if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
        return {};
    }
    if (k.own_before.size() != 1 || !k.own_before.front().value) return {};
    GitArgs a{"config", "--local", "--replace-all", "--"};
    a.add(k.change.key).operand(*k.own_before.front().value);
    if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    return {};
}

Result<OwnConfigCheck> refused_as_error(const RepoHandle& repo, Result<OwnConfigCheck> check) {
    if (check && check->refusal)
        return with_repo_id(git_error(ErrorCode::GitCommandFailed, *check->refusal), repo.repo_id);
    return check;
}

}  // namespace

std::vector<ConfigListed> parse_config_listing(std::string_view out) {
    std::vector<ConfigListed> listed;
    std::vector<std::string_view> fields;
    while (!out.empty()) {
        const auto end = out.find('\0');
        if (end == std::string_view::npos) break;
        fields.push_back(out.substr(0, end));
        out.remove_prefix(end + 1);
        if (fields.size() < 3) continue;
        ConfigListed v{std::string(fields[0]), std::string(fields[1]), {}, std::nullopt};
        const std::string_view kv = fields[2];
        const auto nl = kv.find('\n');
        v.key = std::string(kv.substr(0, nl));
        if (nl != std::string_view::npos) v.value = std::string(kv.substr(nl + 1));
        listed.push_back(std::move(v));
        fields.clear();
    }
    return listed;
}

ConfigVerdict judge_own_config_change(std::span<const ConfigValueAt> values, const std::optional<std::string>& value) {
    const auto is_repository_file = [](const ConfigValueAt& v) {
        return v.place == ConfigPlace::Included || v.place == ConfigPlace::Worktree;
    };
    if (!value) {
        // Once the repository's own lines are gone, a value of the repository's other files is the
        // one Git reads (the system's and the user's come before them all).
        const auto left = std::find_if(values.rbegin(), values.rend(), is_repository_file);
        if (left == values.rend()) return {};
        return {ConfigVerdict::Refused, *left};
    }
    // A set replaces the repository's last line of the key where it stands: what comes after that
    // line still wins.
    const auto last_own = std::find_if(values.rbegin(), values.rend(),
                                       [](const ConfigValueAt& v) { return v.place == ConfigPlace::Own; });
    const auto after = values.subspan(static_cast<std::size_t>(values.rend() - last_own));
    const auto winner = std::find_if(after.rbegin(), after.rend(), is_repository_file);
    // The same value read from elsewhere is still what was asked.
    if (winner == after.rend() || winner->value == value) return {};
    if (last_own != values.rend() || winner->place == ConfigPlace::Worktree) return {ConfigVerdict::Refused, *winner};
    return {ConfigVerdict::Unsure, *winner};
}

std::string own_config_refusal(std::string_view key, const fs::path& file, bool clear) {
    std::string text(key);
    text += clear ? " is also set in " : " is set in ";
    text += sanitize_utf8(file.native());
    text += clear ? ", which Git reads with the repository's config" : ", which Git reads after the repository's config";
    return text;
}

Result<OwnConfigCheck> read_own_config(const RepoHandle& repo, std::span<const OwnConfigChange> changes) {
    if (changes.empty()) return OwnConfigCheck{};
    std::vector<Lit> keys;
    for (const auto& c : changes) keys.push_back(c.key);
    auto all = values_of(repo, keys);
    if (!all) return std::move(all).error();
    OwnConfigCheck check;
    for (const auto& c : changes) {
        OwnConfigCheck::Key k{c, {}, false};
        const auto values = values_for(*all, c.key);
        for (const auto& v : values)
            if (v.place == ConfigPlace::Own) k.own_before.push_back(v);
        const auto verdict = judge_own_config_change(values, c.value);
        if (verdict.kind == ConfigVerdict::Refused && !check.refusal)
            check.refusal = own_config_refusal(c.key.view(), in_repo(repo, verdict.winner->file), !c.value);
        k.unsure = verdict.kind == ConfigVerdict::Unsure;
        check.keys.push_back(std::move(k));
    }
    return check;
}

Result<std::optional<std::string>> settle_own_config(const RepoHandle& repo, const OwnConfigCheck& check) {
    const auto unsure = unsure_keys(check);
    if (unsure.empty()) return std::optional<std::string>();
    auto all = values_of(repo, unsure);
    if (!all) return std::move(all).error();
    std::optional<std::string> refusal;
    for (const auto& k : check.keys) {
        if (!k.unsure) continue;
        const auto verdict = judge_own_config_change(values_for(*all, k.change.key), k.change.value);
        if (verdict.kind != ConfigVerdict::Read) {
            refusal = own_config_refusal(k.change.key.view(), in_repo(repo, verdict.winner->file), false);
            break;
        }
    }
    if (!refusal) return std::optional<std::string>();
    // Nothing of the command stays half done: every key it wrote goes back, the last first.
    for (auto k = check.keys.rbegin(); k != check.keys.rend(); ++k)
        if (auto r = put_back(repo, *k); !r) return std::move(r).error();
    return refusal;
}

Result<OwnConfigCheck> check_own_config(const RepoHandle& repo, std::span<const OwnConfigChange> changes) {
    return refused_as_error(repo, read_own_config(repo, changes));
}

Result<void> confirm_own_config(const RepoHandle& repo, const OwnConfigCheck& check) {
    auto refusal = settle_own_config(repo, check);
    if (!refusal) return std::move(refusal).error();
    if (*refusal) return with_repo_id(git_error(ErrorCode::GitCommandFailed, **refusal), repo.repo_id);
    return {};
}

}  // namespace lb
