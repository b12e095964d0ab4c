// Committing one card: prove the repository is where the previous card left it, put the card's
// tree in the index, commit with Git's own "commit" (hooks and commit settings apply), then record
// the commit in the run so that Undo all can take it back.
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "records/error.h"
#include "records/utf8.h"
#include "src/git/composer/composer.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChanged =
    "The repository changed since the preview (HEAD or staged files). Nothing was committed; compose again.";

std::string card_ref(std::string_view run_id, std::string_view what, std::uint32_t k,
                     std::string_view tail = {}) {
    return composer_ref_name(run_id, std::string(what) + "/" + std::to_string(k) + std::string(tail));
}

// A reason long enough for any line Git or a linter writes; the whole output stays in git_stderr.
constexpr std::size_t kReasonLimit = 500;

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
    return equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

// The line of a refused commit's error output that says why: the first error or fatal line, else
// the first that is no hint; nothing when Git (or a silent hook) said nothing.
std::optional<std::string> commit_refusal_reason(std::string_view err) {
    std::optional<std::string_view> chosen, first;
    for_each_line(err, [&](std::string_view raw) {
        const auto line = trim_unicode(raw);
        if (chosen || line.empty() || starts_with_ascii_nocase(line, "hint:")) return;
        if (!first) first = line;
        if (starts_with_ascii_nocase(line, "error:") || starts_with_ascii_nocase(line, "fatal:"))
            chosen = line;
    });
    if (!chosen) chosen = first;
    if (!chosen) return std::nullopt;
    std::string_view reason = *chosen;
    if (reason.size() <= kReasonLimit) return sanitize_utf8(reason);
    return sanitize_utf8(reason.substr(0, utf8_start_length(reason, kReasonLimit))) + std::string(kShownCut);
}

Result<void> set_ref(const RepoHandle& repo, const std::string& ref, const ObjectId& target) {
    GitArgs args{"update-ref"};
    args.add(ProgramArg::made_here(ref)).add(target);
    auto r = run_git(repo, std::move(args));
    if (!r) return std::move(r).error();
    return {};
}

Result<ComposerApplyResponse> apply(const RepoHandle& repo, const ComposerApplyRequest& req) {
    if (auto ok = check_composer_run_id(req.run_id); !ok) return std::move(ok).error();
    auto head = run_git_trimmed(repo, {"rev-parse", "HEAD"});
    if (!head) return std::move(head).error();
    if (*head != req.expected_head) return invalid_argument_error(kChanged);
    auto pre = run_git_trimmed(repo, {"write-tree"});
    if (!pre) return std::move(pre).error();
    if (*pre != req.expected_pre_tree) return invalid_argument_error(kChanged);

    // The tree reaches Git as an argument: only an object id written exactly as Git writes one.
    const auto tree = ObjectId::from_git(req.tree);
    if (!tree || tree->view() != req.tree)
        return git_error(ErrorCode::GitCommandFailed, "Index does not match the planned card");

    if (auto w = set_ref(repo, card_ref(req.run_id, "planned", req.k), *tree); !w)
        return std::move(w).error();
    GitArgs read{"read-tree"};
    read.add(*tree);
    if (auto r = run_git(repo, std::move(read)); !r) return std::move(r).error();
    if (auto r = refresh_index(repo); !r) return std::move(r).error();
    auto now = run_git_trimmed(repo, {"write-tree"});
    if (!now) return std::move(now).error();
    if (*now != req.tree)
        return git_error(ErrorCode::GitCommandFailed, "Index does not match the planned card");

    auto dir = composer_run_dir(repo, req.run_id);
    if (!dir) return std::move(dir).error();
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return git_error(ErrorCode::Io, ec.message());
    const fs::path msg = *dir / ("msg-" + std::to_string(req.k));
    {
        std::ofstream f(msg, std::ios::binary | std::ios::trunc);
        if (f) f.write(req.message.data(), static_cast<std::streamsize>(req.message.size()));
        if (!f) return git_error(ErrorCode::Io, std::error_code(errno, std::generic_category()).message());
    }

    GitArgs commit{"commit", "--cleanup=whitespace", "-F"};
    commit.add(ProgramArg::made_here(msg.string()));
    GitCall call(std::move(commit));
    call.time_limit = TimeLimit::None;
    if (auto c = run_git(repo, std::move(call)); !c) {
        GitCommandError failed = std::move(c).error();
        // Git's reason goes with the message: what the user must change (a hook's complaint, an
        // empty message, a key that can't sign) is in it.
        if (failed.git_stderr) {
            if (auto reason = commit_refusal_reason(*failed.git_stderr)) failed.message += ": " + *reason;
        }
        if (auto after = run_git_trimmed(repo, {"write-tree"}); after) {
            if (auto id = ObjectId::from_git(*after))
                (void)set_ref(repo, card_ref(req.run_id, "planned", req.k, "-failed"), *id);
        }
        return failed;
    }
    fs::remove(msg, ec);

    auto made = run_git_trimmed(repo, {"rev-parse", "HEAD"});
    if (!made) return std::move(made).error();
    auto parent = run_git_trimmed(repo, {"rev-parse", "HEAD^"});
    if (!parent) return std::move(parent).error();
    const std::string card = std::to_string(static_cast<std::uint64_t>(req.k) + 1);
    if (*parent != req.expected_head) {
        return git_error(
            ErrorCode::GitCommandFailed,
            "A git hook created extra commits after card " + card +
                ". The run stopped; Undo all is not available \xE2\x80\x94 your commits are kept.");
    }
    const auto made_id = ObjectId::from_git(*made);
    if (!made_id) return git_error(ErrorCode::GitCommandFailed, "git rev-parse failed");
    if (auto w = set_ref(repo, card_ref(req.run_id, "created", req.k), *made_id); !w)
        return std::move(w).error();
    auto committed = run_git_trimmed(repo, {"rev-parse", "HEAD^{tree}"});
    if (!committed) return std::move(committed).error();
    if (*committed != req.tree) {
        return git_error(ErrorCode::GitCommandFailed,
                         "A git hook changed the committed content of card " + card +
                             ". The run stopped; use Undo all to restore the original state.");
    }
    return ComposerApplyResponse{std::move(*made)};
}

}  // namespace

Result<ComposerApplyResponse> composer_apply_card(const RepoHandle& repo, const ComposerApplyRequest& req) {
    auto r = apply(repo, req);
    if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    return r;
}

}  // namespace lb
