#pragma once
// What every area reads of a repository by one Git run each: where its Git folder and the files in
// it are, and what HEAD stands on (also as the text the interface shows).
//
//   auto index = rev_parse_git_path(repo, "index");    // absolute, as Git resolves it
//   auto head = read_head_branch(repo);                 // a branch (born or not) or detached
//   if (!head) return std::move(head).error();
//   if (head->detached()) ...; else use(head->name());
//   auto commit = read_head_commit(repo);               // nothing while the branch has no commit
//
// Each returns the run's classified failure (with the repository's id, as run_git gives it); a
// caller for whom a failure only means "nothing" says so with or_nothing (runner.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"

namespace lb {

// ---- Git folder ----

// The work tree's Git folder (`rev-parse --git-dir`), absolute: a relative answer is joined to
// the folder Git ran in.
Result<std::filesystem::path> rev_parse_git_dir(const RepoHandle& repo);

// The Git folder every work tree of the repository shares (`rev-parse --git-common-dir`): a linked
// work tree's main Git folder, else the same as rev_parse_git_dir. Absolute as above.
Result<std::filesystem::path> rev_parse_git_common_dir(const RepoHandle& repo);

// A path in the Git folder as Git resolves it (`rev-parse --git-path <name>`: a linked work tree's
// own files, the shared ones, a relocated index or hooks folder), absolute as above. The path is
// taken byte for byte: only the line end is Git's.
Result<std::filesystem::path> rev_parse_git_path(const RepoHandle& repo, Lit name);
Result<std::filesystem::path> rev_parse_git_path(const RepoHandle& repo, const ProgramArg& name);

// ---- HEAD ----

// What HEAD names (`symbolic-ref -q HEAD`): a branch, also one with no commit yet, or, detached,
// no branch at all.
struct HeadBranch {
    // The reference HEAD points at ("refs/heads/main"); empty when HEAD is detached.
    std::string ref;

    bool detached() const { return ref.empty(); }
    // The branch's name ("main"); empty when detached, and when HEAD points at a reference outside
    // refs/heads/, which is no branch either.
    std::string_view name() const;
};

Result<HeadBranch> read_head_branch(const RepoHandle& repo);

// The commit HEAD names (`rev-parse -q --verify HEAD^{commit}`); nothing when its branch has no
// commit yet. Any other failure is an error: a caller must never take a broken repository for an
// empty one.
Result<std::optional<ObjectId>> read_head_commit(const RepoHandle& repo);

// ---- Configuration ----

// The value `args` (a `config --get` run and its key) reads, as written (its line end aside), or
// nothing when Git says quietly that the key is not set (exit 1). Any other failure (a
// configuration Git can't read) is the error: no caller may take it for an unset key.
Result<std::optional<std::string>> read_config_value(const RepoHandle& repo, GitArgs args);

// ---- The index ----

// What the index holds at a folder of the working tree.
enum class IndexAt : std::uint8_t {
    Nothing,
    Gitlink,  // a submodule's commit at the folder itself
    Files,    // entries below it
};

// What the index holds at `rel` (relative to the work tree), from its first entry there: one Git
// run that stops at that entry, so a large tracked folder is not listed whole.
Result<IndexAt> index_at(const RepoHandle& repo, std::string_view rel);

// ---- Revisions ----

// How an abbreviated object id that more than one object starts with is read.
enum class ShortIds : bool {
    AnyObject,  // as no one object: a todo line's name
    Commit,     // as the commit among them: a reset's, a switch's or a bisect's revision
};

// The commits `names` name, each read as Git reads a revision it takes for a commit: the name as it
// is, then peeled to a commit (an annotated tag to the commit it tags); nothing where it names no
// commit, so that the command given it fails on it itself, in Git's own words. A name is never
// given a suffix: a search of the messages (":/<text>") is the whole rest of its name, and one with
// "^{commit}" after it is another search. One Git run with the names on standard input (a name
// that holds a line break goes as an argument), and one more where a name is a tag or an
// abbreviation `short_ids` reads as a commit.
Result<std::vector<std::optional<ObjectId>>> commits_named(const RepoHandle& repo,
                                                           std::span<const std::string_view> names,
                                                           ShortIds short_ids);

// The commit the checked revision `rev` names, read as `commits_named` reads it (ShortIds::Commit).
Result<std::optional<ObjectId>> commit_named(const RepoHandle& repo, const ArgValue& rev);

// ---- What the interface shows of HEAD ----

// The branch text of the repository at `path` (lifecycle, status, history): the branch's name, or
// the abbreviated commit between parentheses when HEAD is detached; a HEAD attached to another
// reference (a tag, a remote-tracking reference) gives Git's short name of it, as
// `symbolic-ref --short HEAD` prints it. One Git run for a branch, two otherwise. A failed run (a
// folder that is no repository, a time-out) reads as nothing, so the result is the empty text at
// worst.
std::string current_branch(const std::filesystem::path& path);

// The text of a detached HEAD: its abbreviated commit between parentheses, as current_branch gives
// it; the empty text when Git fails. One Git run.
std::string detached_head_text(const std::filesystem::path& path);

// Whether Git reports the repository at `path` as bare, or the run's failure (no repo_id): the one
// run of an opening whose failure tells that Git can't read the repository at all.
Result<bool> probe_is_bare(const std::filesystem::path& path);

}  // namespace lb
