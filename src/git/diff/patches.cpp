// Patches: made from the working tree or the index and applied; and the summary of the commits
// between two branches. Saving one where the user says is the shell's (src/app/shell_commands.cpp).
#include <set>

#include "records/utf8.h"
#include "src/base/files.h"
#include "src/git/diff/diff_commands.h"
#include "src/git/diff/patch_text.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// One patch run, its output byte for byte. `attributes_file`: attributes that take precedence
// over the user's own (the files to write as binary patches).
Result<std::string> run_patch_diff(const RepoHandle& repo, bool staged, const std::string* attributes_file) {
    GitCall call(create_patch_args(staged));
    // Names are always quoted C style, so they stay ASCII whatever their bytes.
    call.config.emplace_back("core.quotePath", "true");
    if (attributes_file) call.config.emplace_back("core.attributesFile", *attributes_file);
    call.output = GitCall::Bytes;
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    return std::move(run->out);
}

GitCommandError io_error(ErrorText e) {
    return git_error(ErrorCode::Io, e.text);
}

}  // namespace

std::string error_text(RecordOrText&& e) {
    if (auto* text = std::get_if<ErrorText>(&e.error)) return std::move(text->text);
    return error_json_text(std::get<GitCommandError>(std::move(e.error)));
}

// ---- git_create_patch ----

GitArgs create_patch_args(bool staged) {
    GitArgs a = fixed_diff_args();
    a.add("--binary").add("--find-renames");
    a.add_if(staged, "--cached");
    return a;
}

// The patch answer is JSON text, which can only carry UTF-8. A file whose changed lines are in
// another encoding (Latin-1, UTF-16) is therefore written as a binary patch, which is ASCII and
// applies byte for byte: the diff is made again with those files marked as not diffable.
Result<PatchText> create_patch(const RepoHandle& repo, const CreatePatchRequest& req) {
    auto first = run_patch_diff(repo, req.staged, nullptr);
    if (!first) return std::move(first).error();
    if (is_valid_utf8(*first)) return PatchText{std::move(*first)};

    std::set<std::string> names;
    for (const auto& s : split_patch_sections(*first)) {
        if (is_valid_utf8(s.text)) continue;
        if (!s.old_path.empty()) names.insert(s.old_path);
        if (!s.new_path.empty()) names.insert(s.new_path);
    }
    std::string attributes;
    for (const auto& n : names) attributes += binary_attribute_line(n);
    auto file = TempFile::create_in_temp_dir();
    if (!file) return io_error(std::move(file).error());
    if (auto w = file->write_all(attributes); !w) return io_error(std::move(w).error());
    if (auto c = file->close_fd(); !c) return io_error(std::move(c).error());
    auto second = run_patch_diff(repo, req.staged, &file->path());
    if (!second) return std::move(second).error();
    if (!is_valid_utf8(*second)) {
        // Only a file that the repository's own attributes declare diffable text gets here.
        for (const auto& s : split_patch_sections(*second)) {
            if (!is_valid_utf8(s.text)) {
                return with_repo_id(
                    git_error(ErrorCode::GitCommandFailed,
                              "cannot make a patch that keeps the bytes of " + s.new_path +
                                  ": its changes are not UTF-8 text and its attributes mark it "
                                  "as text"),
                    repo.repo_id);
            }
        }
        return with_repo_id(
            git_error(ErrorCode::GitCommandFailed, "cannot make a patch that keeps its bytes"), repo.repo_id);
    }
    return PatchText{std::move(*second)};
}

// ---- git_apply_patch ----

GitArgs apply_patch_args(bool check_only, const ProgramArg& patch_file) {
    // Whitespace rules of the user's configuration would change the bytes the patch writes.
    GitArgs a{"apply", "--whitespace=nowarn"};
    a.add_if(check_only, "--check").add(patch_file);
    return a;
}

Result<Prepared<ApplyPatchRequest>> check_apply_patch(App& app, const ApplyPatchRequest& req) {
    if (trim_unicode(req.content).empty()) return invalid_argument_error("patch content is empty");
    return in_repo<ApplyPatchRequest>(app, req.repo_id, req);
}

Expected<OkResponse, RecordOrText> apply_patch(const RepoHandle& repo, ApplyPatchRequest req) {
    // The temporary file's failures are answered as the system's text alone.
    auto file = TempFile::create_in_temp_dir();
    if (!file) return RecordOrText{std::move(file).error()};
    if (auto w = file->write_all(req.content); !w) return RecordOrText{std::move(w).error()};
    if (auto c = file->close_fd(); !c) return RecordOrText{std::move(c).error()};
    std::string().swap(req.content);
    // The temporary file made just above.
    auto run = run_git(repo, apply_patch_args(req.check_only, ProgramArg::made_here(file->path())));
    if (!run) return RecordOrText{std::move(run).error()};
    return OkResponse{repo.repo_id, true};
}

// ---- git_diff_branches ----

GitArgs branch_stat_args(const BranchRange& range) {
    // The summary goes into pull-request texts: no colour codes, and renames found as Git's
    // defaults find them, whatever the configuration says.
    GitArgs a{"diff", "--no-color", "--stat", "--find-renames"};
    // Two checked names joined by Git's range operator.
    a.add(ProgramArg::made_here(range.base.str() + ".." + range.head.str())).end_of_options();
    return a;
}

GitArgs branch_log_args(const BranchRange& range) {
    GitArgs a{"log", "--no-color", "--oneline", "-n", "20"};
    // Two checked names joined by Git's range operator.
    a.add(ProgramArg::made_here(range.base.str() + ".." + range.head.str())).end_of_options();
    return a;
}

Result<Prepared<BranchRange>> check_diff_branches(App& app, const DiffBranchesRequest& req) {
    if (trim_unicode(req.base).empty() || trim_unicode(req.head).empty()) {
        return invalid_argument_error("base and head branches are required");
    }
    auto base = require_arg(req.base, "Base branch");
    if (!base) return std::move(base).error();
    auto head = require_arg(req.head, "Head branch");
    if (!head) return std::move(head).error();
    return in_repo<BranchRange>(app, req.repo_id, BranchRange{std::move(*base), std::move(*head)});
}

Result<std::string> diff_branches(const RepoHandle& repo, BranchRange range) {
    // Both ends name branches: a branch of each name is compared, whatever else answers to it.
    CheckedName* const ends[] = {&range.base, &range.head};
    if (auto r = reach_branches(repo, ends); !r) return std::move(r).error();
    auto stat = run_git_trimmed(repo, branch_stat_args(range));
    if (!stat) return std::move(stat).error();
    auto log = run_git_trimmed(repo, branch_log_args(range));
    if (!log) return std::move(log).error();
    std::string text = "Commits:\n";
    text += *log;
    text += "\n\nDiff stat:\n";
    text += *stat;
    return text;
}

}  // namespace lb
