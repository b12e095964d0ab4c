// The committer identity and profile written into a repository's own configuration, and reads of
// a few configuration keys. Neither command joins the repository queue: both may run while another
// command holds the repository.
#include "src/git/process/guard.h"
#include "src/git/process/own_config.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/repo_rules.h"

namespace lb {

namespace {

// The value of `key` in the repository's local configuration, as written; unset, empty or any
// failure gives nothing.
std::optional<std::string> local_config_value(const RepoHandle& repo, Lit key) {
    GitArgs a{"config", "--local", "--get", "--"};
    auto v = run_git_line(repo, a.add(key));
    if (!v || v->empty()) return std::nullopt;
    return std::move(*v);
}

// "config -- key value": the value is a request's text, but in a value's place Git takes any text.
Result<void> set_config(const RepoHandle& repo, Lit key, std::string_view value) {
    GitArgs a{"config", "--"};
    a.add(key).operand(value);
    if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    return {};
}

}  // namespace

// Each value as sent, as "git config" itself keeps it: white space at an end is the value's own. A
// value that is white space alone is none, and leaves what is there. Every value is one Git will
// read, or nothing is written.
Result<OkResponse> set_identity(const RepoHandle& repo, const SetIdentityRequest& req) {
    const std::string_view name = req.name;
    const std::string_view email = req.email;
    const bool profile = req.profile_id && !is_blank(*req.profile_id);
    std::vector<OwnConfigChange> changes;
    if (!is_blank(name)) changes.push_back({"user.name", std::string(name)});
    if (!is_blank(email)) changes.push_back({"user.email", std::string(email)});
    if (profile) changes.push_back({"larchbow.profileId", *req.profile_id});
    auto check = check_own_config(repo, changes);
    if (!check) return std::move(check).error();

    if (!is_blank(name)) {
        if (auto r = set_config(repo, "user.name", name); !r) return std::move(r).error();
    } else if (req.stale_name && !is_blank(*req.stale_name)) {
        // A profile without an e-mail: a name left behind by that profile is removed, but only when
        // it is exactly that name and no local e-mail goes with it.
        const std::string_view stale = *req.stale_name;
        auto local_name = local_config_value(repo, "user.name");
        if (local_name && *local_name == stale && !local_config_value(repo, "user.email")) {
            if (auto r = run_git(repo, {"config", "--local", "--unset", "--", "user.name"}); !r)
                return std::move(r).error();
        }
    }
    if (!is_blank(email)) {
        if (auto r = set_config(repo, "user.email", email); !r) return std::move(r).error();
    }
    if (profile) {
        if (auto r = set_config(repo, "larchbow.profileId", *req.profile_id); !r) return std::move(r).error();
    }
    if (auto done = confirm_own_config(repo, *check); !done) return std::move(done).error();
    return OkResponse{repo.repo_id, true};
}

Result<ConfigValueResponse> get_config(const RepoHandle& repo, const ConfigGetRequest& req) {
    const std::string& key = req.key;
    ConfigValueResponse answer{repo.repo_id, std::nullopt};
    if (is_blank(key)) return answer;
    if (auto d = reject_dash_prefixed(key, "Config key"); !d) return std::move(d).error();
    if (!is_readable_config_key(key))
        return with_repo_id(invalid_argument_error("git config key is not readable: " + key), repo.repo_id);
    // Every level of configuration counts. 1 is Git's quiet "not set", which reads as no value; any
    // other failure (a configuration Git can't read) is no answer at all.
    // The value as written: a branch's or remote's name in it may end in white space.
    GitArgs a{"config", "--get"};
    auto v = read_config_value(repo, std::move(a.operand(key)));
    if (!v) return std::move(v).error();
    if (*v && !(*v)->empty()) answer.value = std::move(**v);
    return answer;
}

}  // namespace lb
