// Making a repository on the local disk: init in a folder, or clone into one. Neither works on an
// open repository: no repo_id, no queue, nothing registered.
#include <filesystem>
#include <system_error>

#include "records/answers_repo.h"
#include "records/requests_repo.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/push/push_commands.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/repo_rules.h"

namespace lb {

namespace fs = std::filesystem;

Result<InitResponse> init_repo(const InitRepoRequest& req) {
    // The folder as sent: white space at an end belongs to its name, and the folder beside it
    // without that white space is another one.
    const std::string target(req.path);
    // An empty path would initialise whatever folder the program happens to run in.
    if (is_blank(target)) return git_error(ErrorCode::InvalidPath, "path must not be empty");
    if (auto r = refuse_nul_in_path(target); !r) return std::move(r).error();
    const fs::path dir(target);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        ec.clear();
        fs::create_directories(dir, ec);
        if (ec) return git_error(ErrorCode::Io, os_error_text(ec));
    }
    // An existing repository (a ".git" folder or file) is answered as it is; Git does not run.
    if (fs::exists(dir / ".git", ec)) return InitResponse{target, false};
    GitArgs args{"init"};
    if (req.initial_branch && !is_blank(*req.initial_branch)) {
        auto branch = require_arg(*req.initial_branch, "Branch name");
        if (!branch) return std::move(branch).error();
        args.add("-b").add(*branch);
    }
    if (auto r = run_git(RepoHandle::folder(dir), std::move(args)); !r) return std::move(r).error();
    return InitResponse{target, true};
}

Result<CloneResponse> clone_repo(const CloneRequest& req) {
    auto url = require_arg(req.url, "clone url", "Clone URL");
    if (!url) return std::move(url).error();
    if (auto bad = check_clone_transport(url->view())) return std::move(*bad);
    // Git's run would refuse it only after the folders below were made.
    if (url->view().find('\0') != std::string_view::npos)
        return invalid_argument_error("argument must not contain NUL");
    const std::string dir(req.dir);
    if (is_blank(dir)) return invalid_argument_error("clone target directory must not be empty");
    // Before any folder is made for it.
    if (auto r = refuse_nul_in_path(dir); !r) return std::move(r).error();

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

    GitArgs args{"clone"};
    if (req.shallow && *req.shallow != 0) args.option("--depth=", std::uint64_t{*req.shallow});
    args.add_if(req.single_branch.value_or(false), "--single-branch");
    args.operand(url->view()).operand(target.name);
    const fs::path cwd = target.parent.empty() ? fs::path(".") : target.parent;
    const auto folder = RepoHandle::folder(cwd);
    // A clone may take as long as it takes, but a transfer that stalls ends, as every network
    // run's does, and is answered as a time-out.
    const auto run = prepare_clone_run(folder);
    if (auto r = run_network(folder, network_call(std::move(args), run, TimeLimit::None)); !r)
        return std::move(r).error();
    return CloneResponse{dir, true};
}

}  // namespace lb
