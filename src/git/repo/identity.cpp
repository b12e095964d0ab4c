// The committer identity and profile written into a repository's own configuration, and reads of
// a few configuration keys. Neither command joins the repository queue: both may run while another
// command holds the repository.
#include "records/answers.h"
#include "records/answers_repo.h"
#include "records/requests.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/repo_rules.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"

namespace lb {


namespace {

// The trimmed value of `key` in the repository's local configuration; unset, empty or any failure
// gives nothing.
std::optional<std::string> local_config_value(const std::filesystem::path& path, std::string_view key) {
    auto r = run_git(path, {"config", "--local", "--get", "--", std::string(key)}, default_git_options());
    if (!r) return std::nullopt;
    auto v = trim_unicode(r->out);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

Result<void> set_identity(const RepoHandle& h, const SetIdentityRequest& req) {
    const GitRunOptions opts = default_git_options();
    auto config = [&](std::vector<std::string> args) -> Result<void> {
        auto r = run_git(h.path, args, opts);
        if (!r) return with_repo_id(classify_git_failure(std::move(r).error()), h.repo_id);
        return {};
    };
    const std::string name(trim_unicode(req.name));
    const std::string email(trim_unicode(req.email));
    if (!name.empty()) {
        if (auto r = config({"config", "--", "user.name", name}); !r) return r;
    } else if (req.stale_name && !trim_unicode(*req.stale_name).empty()) {
        // A profile without an e-mail: a name left behind by that profile is removed, but only when
        // it is exactly that name and no local e-mail goes with it.
        const auto stale = trim_unicode(*req.stale_name);
        auto local_name = local_config_value(h.path, "user.name");
        if (local_name && *local_name == stale && !local_config_value(h.path, "user.email")) {
            if (auto r = config({"config", "--local", "--unset", "--", "user.name"}); !r) return r;
        }
    }
    if (!email.empty()) {
        if (auto r = config({"config", "--", "user.email", email}); !r) return r;
    }
    if (req.profile_id) {
        const auto id = trim_unicode(*req.profile_id);
        if (!id.empty()) {
            if (auto r = config({"config", "--", "larchbow.profileId", std::string(id)}); !r) return r;
        }
    }
    return {};
}

}  // namespace

void git_set_identity(Invocation&& inv) {
    SetIdentityRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    if (auto r = set_identity(*h, req); !r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

void git_config_get(Invocation&& inv) {
    ConfigGetRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    const std::string key(trim_unicode(req.key));
    ConfigValueResponse answer{h->repo_id, std::nullopt};
    if (key.empty()) return inv.reply.ok(encode(answer));
    if (auto d = reject_dash_prefixed(key, "Config key"); !d) return fail(inv, std::move(d).error());
    if (!is_readable_config_key(key)) {
        return fail(
            inv, with_repo_id(invalid_argument_error("git config key is not readable: " + key), h->repo_id));
    }
    // Every level of configuration counts; any failure (the key unset among them) reads as no value.
    if (auto r = run_git(h->path, {"config", "--get", "--", key}, default_git_options())) {
        auto v = trim_unicode(r->out);
        if (!v.empty()) answer.value = std::string(v);
    }
    inv.reply.ok(encode(answer));
}

}  // namespace lb
