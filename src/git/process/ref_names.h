#pragma once
// A reference name a request sends, read as Git reads it. Git looks a short name up as a file of its
// own folder ("FETCH_HEAD", also "shallow"), then as refs/<n>, refs/tags/<n>, refs/heads/<n>,
// refs/remotes/<n> and refs/remotes/<n>/HEAD, takes the first that is there and only warns when
// several are: a branch "b" beside a tag "b" reaches the tag, a local branch "origin/b" hides the
// remote-tracking branch "origin/b", a branch "FETCH_HEAD" reaches the last fetch. A command given a
// revision asks here first, before it writes anything:
//
//   if (auto r = refuse_ambiguous_names(repo, {args.target.view()}); !r) return std::move(r).error();
//
// A field that names a branch has that branch reach Git instead (reach_branches).
//
// A name Git reads before it looks at references (a whole object id, "HEAD"), a full reference
// name and a revision with no name in it (":/text", "@{-1}") cost no Git run; any other costs one
// `for-each-ref` run for all the names of the call, which lists no more than the references below
// the names themselves; a name some reference answers to also has its file in the Git folder looked
// at (two `rev-parse` runs to find that folder where its layout can't be told from its files), and,
// when it is four or more hex digits, the objects whose ids start so (one `rev-parse` run).
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"

namespace lb {

// The references Git tries for the short name `name`, in its order (refs/<n>, refs/tags/<n>,
// refs/heads/<n>, refs/remotes/<n>, refs/remotes/<n>/HEAD).
std::vector<std::string> references_tried(std::string_view name);

// The names in `revision` that Git looks up among the references, in order: the revision's own
// name before any suffix ("b" of "b~2", "b^{tree}", "b@{1}", "b:path"), each end of a range
// ("a..b", "a...b"), less a leading "^". Names Git reads before it looks at references ("HEAD",
// "@", a whole object id), full reference names ("refs/...") and texts that no reference can be
// named (with a blank, a control character or a pattern's character) are left out.
std::vector<std::string_view> names_looked_up(std::string_view revision);

// invalid_argument "'<n>' names both <ref> and <ref>: send the full name" (each reference it
// could mean, in the order of their names; with the repository's id, since its references decide
// it) when a name of `revisions` is one that more than one reference answers to. No Git run when
// no name needs looking at; else one.
Result<void> refuse_ambiguous_names(const RepoHandle& repo, std::span<const std::string_view> revisions);
inline Result<void> refuse_ambiguous_names(const RepoHandle& repo,
                                           std::initializer_list<std::string_view> revisions) {
    return refuse_ambiguous_names(repo, std::span(revisions.begin(), revisions.size()));
}

// How a field that names a branch reads a short name that several references answer to.
enum class BranchReading : bool {
    // The branch of the name, local (refs/heads/<n>) or remote-tracking (refs/remotes/<n>);
    // refused where both are there.
    Branch,
    // The local branch where there is one, as Git's worktree add reads it (Git itself takes
    // refs/heads/<n> first there), else as Branch.
    LocalFirst,
};

// Each of `fields`, a field that names a branch (or takes any revision, where no branch answers),
// made to reach the branch it names. Where the field is a short name that another reference
// answers to as well, and one branch of that name is there, the field becomes that branch's full
// name; where both a local and a remote-tracking branch answer (Branch), or no branch does, it is
// refused as refuse_ambiguous_names refuses, naming the two branches or every reference. A name
// that one reference or none answers to, a full name and a revision built on a name ("b~1", which
// is refused where refuse_ambiguous_names refuses it) stay as sent, so Git runs as it would for
// them. The same Git runs as refuse_ambiguous_names; no field changes when one is refused.
Result<void> reach_branches(const RepoHandle& repo, std::span<CheckedName* const> fields,
                            BranchReading reading = BranchReading::Branch);

// The refusal's text for `name` and the references that answer to it (two or more).
std::string ambiguous_name_text(std::string_view name, std::vector<std::string> refs);

}  // namespace lb
