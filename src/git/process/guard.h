#pragma once
// Guards in front of every request value that becomes a Git argument or touches the disk. They run
// no Git and change nothing on disk; each fails with a GitCommandError (no git_stderr, no repo_id).
// They make the typed values that argument lists take (args.h): a request field reaches Git only
// through one of them.
//
//   auto name = require_arg(req.name, "branch name");      // as sent, not blank, no leading "-"
//   auto paths = validate_repo_paths(repo.path, req.paths); // confined to the work tree
//   GitArgs a{"restore", "--staged"};
//   a.paths(*paths);                                        // on stdin, any number of them
//
// Paths are taken exactly as sent (on Linux white space belongs to a file name); only "/"
// separates components. A path is refused when it is empty or white space alone, holds NUL, is
// absolute, climbs above the root, names a ".git" component (any letter case, trailing dots or
// blanks) or is the root itself. Then links: a path handed to Git must have every folder above its
// last component inside the work tree and out of ".git", reached without a symbolic link (Git acts
// on a link itself and never follows one in the middle of a path); the last component is taken as
// it is. A path whose content is read or written also has its last component's link target
// checked, and a link that can't be resolved (dangling, a loop) is refused: that guard fails closed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/result.h"
#include "src/git/process/args.h"

namespace lb {

// The refusal of a destructive command called without `confirm: true`.
inline constexpr std::string_view kConfirmRequired = "destructive operation requires confirm: true";

// `value` starting with "-": invalid_argument "{label} must not start with \"-\"". The empty
// value passes.
Result<void> reject_dash_prefixed(std::string_view value, std::string_view label);

// A name a request sends (a branch, a tag, a remote, a revision, a URL, a value) is taken as sent,
// a path too: white space at an end belongs to it. A name Git lists may end in white space beyond
// ASCII, and one that ends in ASCII white space is no name Git gives anything, which Git refuses
// itself; taking it off would reach the neighbour without it instead.
// Whether a request's text is empty or white space alone (Unicode's included): no name and no path.
bool is_blank(std::string_view value);

// The value as sent; one that is white space alone (Unicode's included) fails with
// invalid_argument "{label} must not be empty".
Result<std::string> require_non_empty(std::string_view value, std::string_view label);
// require_non_empty, then reject_dash_prefixed, with the same label or with a label of each.
Result<CheckedName> require_arg(std::string_view value, std::string_view label);
Result<CheckedName> require_arg(std::string_view value, std::string_view empty_label,
                                std::string_view dash_label);
// A name Git listed (a remote's, a branch's) on its way back to Git: taken as written, since white
// space at its ends may belong to it; empty or starting with "-" fails as in require_arg.
Result<CheckedName> require_listed_name(std::string_view value, std::string_view label);
// An optional request value: none when absent or blank, else require_arg with `label`.
Result<std::optional<CheckedName>> optional_arg(const std::optional<std::string>& value,
                                                std::string_view label);
// require_arg, then Git's rules for a branch name (`git check-ref-format --branch`): a text Git
// would read as something else ("main@{1}", "@{-1}", "a..b", "x.lock") is refused with
// invalid_argument "{empty_label} is not a valid branch name: {name}".
Result<CheckedName> require_branch_name(std::string_view value, std::string_view empty_label,
                                        std::string_view dash_label);

// invalid_path "path must not contain NUL" when `p` holds one: the kernel would cut the path there
// and reach another file or folder than the one named.
Result<void> refuse_nul_in_path(std::string_view p);

// A folder offered for opening: invalid_path "path must not contain NUL", "path must not be empty"
// (white space alone too), "path does not exist:
// {}", not_a_git_repo "not a git repository: {}" (a ".git" file passes as well as a folder).
Result<void> check_repo_path(const std::filesystem::path& p);

// A path relative to the work tree `repo`, handed to Git. invalid_path: "path must not be empty"
// (white space alone too), "path must not contain NUL", "path must not resolve to repo root", "path
// is beyond a symbolic link: {}", the system's error when the path can't be looked at;
// path_outside_repo: "absolute path rejected: {}", "path escapes repo root: {}", "path inside .git
// is rejected: {}".
Result<RepoPath> validate_repo_path(const std::filesystem::path& repo, std::string_view rel);
// Each in order, the first failure wins; an empty list: invalid_path "paths must not be empty".
Result<std::vector<RepoPath>> validate_repo_paths(const std::filesystem::path& repo,
                                                  const std::vector<std::string>& rels);
// A path whose content is read or written: validate_repo_path, and a last component that is a
// link must resolve inside the work tree and out of ".git".
Result<RepoPath> validate_content_path(const std::filesystem::path& repo, std::string_view rel);

// A name Git would take for ".git": any letter case, with trailing dots or blanks (which some file
// systems drop).
bool is_dot_git(std::string_view component);
// `p` is `root` or lies below it, compared by whole components; `rest` gets the part below.
bool within(std::string_view p, std::string_view root, std::string_view& rest);
// Whether any "/"-separated component of `rel` is a ".git" name.
bool has_dot_git_component(std::string_view rel);

// The nearest existing path among `p` and its ancestors (metadata following links), or nothing.
std::optional<std::filesystem::path> canonical_existing_ancestor(const std::filesystem::path& p);

}  // namespace lb
