#pragma once
// A reference name a request sends, read as Git reads it. Git looks a short name up as a file of its
// own folder ("FETCH_HEAD", also "shallow"), then as refs/<n>, refs/tags/<n>, refs/heads/<n>,
// refs/remotes/<n> and refs/remotes/<n>/HEAD, takes the first that is there and only warns when
// several are: a branch "b" beside a tag "b" reaches the tag, a local branch "origin/b" hides the
// remote-tracking branch "origin/b", a branch "FETCH_HEAD" reaches the last fetch. A command given a
// revision asks here first, before it writes anything:
//
//   if (auto r = reach_revisions(repo, {&args.target}); !r) return std::move(r).error();
//
// A field that names a branch has that branch reach Git instead (reach_branches). What passes is
// sent as what the check found: the full name of the one reference that answers.
//
// A name Git reads before it looks at references (a whole object id, "HEAD"), a full reference
// name and a revision with no name in it (":/text") cost no Git run; any other costs one
// `for-each-ref` run for all the names of the call, which lists no more than the references below
// the names themselves; a name some reference answers to also has its file in the Git folder looked
// at (two `rev-parse` runs to find that folder where its layout can't be told from its files), and,
// when it is four or more hex digits, the objects whose ids start so (one `rev-parse` run). Whether
// 40 or 64 hex digits are a whole id is the repository's: its configuration file tells, or one
// `rev-parse` run where it can't be read for certain. An "@{-N}" is read as the name it stands for
// (one `check-ref-format` run).
#include <cstdint>
#include <initializer_list>
#include <optional>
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

// The length of the repository's object ids that its configuration text `config` gives
// (extensions.objectFormat: 40 for SHA-1, also when the setting is absent, 64 for SHA-256);
// nothing where the text can't be read for certain, so that Git is asked instead.
std::optional<std::size_t> object_id_length_in_config(std::string_view config);

// The length of the repository's object ids: read from its configuration file where that can be
// told for certain, else one `rev-parse --show-object-format` run.
Result<std::size_t> object_id_length(const RepoHandle& repo);

// The names in `revision` that Git looks up among the references, in order: the revision's own
// name before any suffix ("b" of "b~2", "b^{tree}", "b@{1}", "b:path"), each end of a range
// ("a..b", "a...b"), less a leading "^". Names Git reads before it looks at references ("HEAD",
// "@", an object id of the repository's length `id_length`), full reference names ("refs/..."),
// "@{-N}" (which stands for a name that only Git's records tell) and texts that no reference can
// be named (with a blank, a control character or a pattern's character) are left out.
std::vector<std::string_view> names_looked_up(std::string_view revision, std::size_t id_length);

// Each of `fields`, a revision, made to reach what it is read as now: refused (invalid_argument
// "'<n>' names both <ref> and <ref>: send the full name", each reference it could mean in the order
// of their names; with the repository's id, since its references decide it) when a name in it is
// one that more than one reference answers to; else each name that one reference answers to is
// replaced by that reference's full name ("b~2" becomes "refs/heads/b~2"), and an "@{-N}" by what
// it stands for, so that a reference made while the command prepares changes nothing. A name that
// picks its branch ("b@{upstream}", "b@{push}") stays as sent. No field changes when one is
// refused; absent fields (null) are passed over. No Git run when no field names anything to look
// up; else one `for-each-ref` run, and one `check-ref-format` run for each "@{-N}".
Result<void> reach_revisions(const RepoHandle& repo, std::span<CheckedName* const> fields);
inline Result<void> reach_revisions(const RepoHandle& repo, std::initializer_list<CheckedName*> fields) {
    return reach_revisions(repo, std::span(fields.begin(), fields.size()));
}

// How a field that names a branch reads a short name that several references answer to. In every
// reading a name that is both a local branch (refs/heads/<n>) and a remote-tracking branch
// (refs/remotes/<n>) is refused, naming the two, as raw Git warns of it.
enum class BranchReading : std::uint8_t {
    // The branch of the name, local or remote-tracking, sent by its full name.
    Branch,
    // As Branch, but where the name is the only one that reaches anything it stays as sent: Git's
    // merge names what it was sent in the message it writes ("Merge branch 'b'").
    Merged,
    // The local branch where there is one, sent by its short name, as Git's worktree add reads it
    // (Git itself takes refs/heads/<n> first there, and only the short name attaches the
    // worktree to it); else as Branch.
    LocalFirst,
    // A switch to a local branch: Git takes refs/heads/<n> or refuses, so nothing else is refused
    // and the field stays as sent, an "@{-N}" becoming the branch it stands for.
    Switch,
};

// Each of `fields`, a field that names a branch (or takes any revision, where no branch answers),
// made to reach the branch it names, by `reading`; where no branch answers to a short name that
// several references answer to, refused as reach_revisions refuses. A revision built on a name
// ("b~1") is read as reach_revisions reads it (Merged and Switch only refuse there). The same Git
// runs as reach_revisions; no field changes when one is refused.
Result<void> reach_branches(const RepoHandle& repo, std::span<CheckedName* const> fields,
                            BranchReading reading = BranchReading::Branch);

// The refusal's text for `name` and the references that answer to it (two or more).
std::string ambiguous_name_text(std::string_view name, std::vector<std::string> refs);

}  // namespace lb
