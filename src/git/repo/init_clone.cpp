// Making a repository on the local disk: init in a folder, or clone into one. Neither works on an
// open repository: no repo_id, no queue, nothing registered.
#include <filesystem>
#include <system_error>

#include "records/answers_repo.h"
#include "records/requests.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/repo_rules.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/lib/command.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

Result<InitResponse> init_repo(const InitRepoRequest& req) {
    const std::string target(trim_unicode(req.path));
    // An empty path would initialise whatever folder the program happens to run in.
    if (target.empty()) return git_error(ErrorCode::InvalidPath, "path must not be empty");
    const fs::path dir(target);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        ec.clear();
        fs::create_directories(dir, ec);
        if (ec) return git_error(ErrorCode::Io, os_error_text(ec));
    }
    // An existing repository (a ".git" folder or file) is answered as it is; Git does not run.
    if (fs::exists(dir / ".git", ec)) return InitResponse{target, false};
    std::vector<std::string> args = {"init"};
    if (req.initial_branch) {
        const auto branch = trim_unicode(*req.initial_branch);
        if (!branch.empty()) {
            if (auto d = reject_dash_prefixed(branch, "Branch name"); !d) return std::move(d).error();
            args.push_back("-b");
            args.emplace_back(branch);
        }
    }
    if (auto r = run_git(dir, args, default_git_options()); !r)
        return classify_git_failure(std::move(r).error());
    return InitResponse{target, true};
}

Result<CloneResponse> clone_repo(const CloneRequest& req) {
    const std::string url(trim_unicode(req.url));
    if (url.empty()) return invalid_argument_error("clone url must not be empty");
    if (auto d = reject_dash_prefixed(url, "Clone URL"); !d) return std::move(d).error();
    if (auto bad = check_clone_transport(url)) return std::move(*bad);
    const std::string dir(trim_unicode(req.dir));
    if (dir.empty()) return invalid_argument_error("clone target directory must not be empty");

    const auto target = clone_target(dir);
    std::error_code ec;
    if (fs::exists(fs::path(dir), ec)) {
        // Only an empty folder may receive a clone.
        fs::directory_iterator it(fs::path(dir), ec);
        if (ec || it != fs::directory_iterator()) {
            return invalid_argument_error("target directory already exists and is not empty");
        }
    } else if (!target.parent.empty()) {
        ec.clear();
        fs::create_directories(target.parent, ec);
        if (ec) return git_error(ErrorCode::Io, os_error_text(ec));
    }

    std::vector<std::string> args = {"clone"};
    if (req.shallow && *req.shallow != 0) {
        args.push_back("--depth");
        args.push_back(std::to_string(*req.shallow));
    }
    if (req.single_branch.value_or(false)) args.push_back("--single-branch");
    args.push_back("--");
    args.push_back(url);
    args.push_back(target.name);
    GitRunOptions opts = default_git_options();
    // A clone may take as long as it takes.
    opts.timeout.reset();
    const fs::path cwd = target.parent.empty() ? fs::path(".") : target.parent;
    if (auto r = run_git(cwd, args, opts); !r) return classify_git_failure(std::move(r).error());
    return CloneResponse{dir, true};
}

}  // namespace

void git_init(Invocation&& inv) {
    InitRepoRequest req;
    if (!decode_arg(inv, req)) return;
    auto r = init_repo(req);
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(*r));
}

void git_clone(Invocation&& inv) {
    CloneRequest req;
    if (!decode_arg(inv, req)) return;
    auto r = clone_repo(req);
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(*r));
}

}  // namespace lb
