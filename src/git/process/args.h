#pragma once
// Git argument lists, built only from literals and checked values.
//
//   GitArgs a{"switch", "--no-overwrite-ignore"};   // literals only
//   a.add_if(req.force, "--discard-changes");
//   a.add(name);                                     // a CheckedName made by a guard (guard.h)
//   a.option("--max-count=", 50);                    // a value joined to its option stays its value
//   a.paths(std::move(repo_paths));                  // on stdin where Git reads a pathspec file
//   a.plain_path(folder);                            // a path Git takes as a name, not a pathspec
//
// A request field is a plain std::string, and GitArgs takes no plain string: it must pass a guard
// first (guard.h), which makes the typed value. Values read from Git's own output or made by this
// program have types of their own (ObjectId, ProgramArg), so every way a text reaches Git can be
// found by reading.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace lb {

// Text of the program's own: only string literals (and other constant texts) make one.
class Lit {
  public:
    consteval Lit(const char* s) : s_(s) {}
    constexpr std::string_view view() const { return s_; }

  private:
    const char* s_;
};

// A value allowed into an argument list. The kinds below have private constructors; each names
// the functions that may make it.
class ArgValue {
  public:
    const std::string& str() const& { return text_; }
    std::string str() && { return std::move(text_); }
    std::string_view view() const { return text_; }
    bool operator==(const ArgValue& o) const = default;
    bool operator==(std::string_view text) const { return text_ == text; }

  protected:
    explicit ArgValue(std::string text) : text_(std::move(text)) {}

  private:
    std::string text_;
};

// A name or revision taken from a request: trimmed, not empty, not starting with "-" (guard.h); or a
// name Git listed, taken as written (require_listed_name).
class CheckedName final : public ArgValue {
    explicit CheckedName(std::string t) : ArgValue(std::move(t)) {}
    friend Result<CheckedName> require_arg(std::string_view value, std::string_view label);
    friend Result<CheckedName> require_arg(std::string_view value, std::string_view empty_label,
                                           std::string_view dash_label);
    friend Result<CheckedName> require_branch_name(std::string_view value, std::string_view empty_label,
                                                   std::string_view dash_label);
    friend Result<CheckedName> require_listed_name(std::string_view value, std::string_view label);
};

// A path relative to the work tree, confined to it (guard.h). Components are joined by "/".
class RepoPath final : public ArgValue {
    explicit RepoPath(std::string t) : ArgValue(std::move(t)) {}
    friend class PathGuard;
};

// An object id as Git printed it: hexadecimal digits only.
class ObjectId final : public ArgValue {
  public:
    // The id in `text` (white space around it ignored), or nothing when it is not 4 to 64 hex digits.
    static std::optional<ObjectId> from_git(std::string_view text);

  private:
    explicit ObjectId(std::string t) : ArgValue(std::move(t)) {}
};

// A value this program made itself: a scratch file's path, a reference name composed of checked
// parts, a format text. Never a request field.
class ProgramArg final : public ArgValue {
  public:
    static ProgramArg made_here(std::string text) { return ProgramArg(std::move(text)); }

  private:
    explicit ProgramArg(std::string t) : ArgValue(std::move(t)) {}
};

// Whether the Git process layer runs `subcommand` with GIT_LITERAL_PATHSPECS=1: every one but those
// that run hooks or take revisions, remotes or patterns where the others take paths (pull, push,
// merge, fetch, clone, stash, commit, rebase, switch, revert, cherry-pick, submodule, worktree, am)
// and an argument list without a subcommand.
bool literal_pathspecs_for(std::string_view subcommand);

class GitArgs {
  public:
    GitArgs() = default;
    GitArgs(std::initializer_list<Lit> lits);

    GitArgs& add(Lit a);
    GitArgs& add(const ArgValue& v);
    // A user's path is a pathspec (paths, path) or a name (plain_path), never a bare argument.
    GitArgs& add(const RepoPath&) = delete;
    GitArgs& add_if(bool cond, Lit a);
    template <std::derived_from<ArgValue> T>
        requires(!std::same_as<T, RepoPath>)
    GitArgs& add_all(const std::vector<T>& values) {
        for (const auto& v : values) add(v);
        return *this;
    }
    // `opt` ends with "=" ("--grep=", "--format="): the value joined to it stays that option's
    // value whatever it holds, so it may be any text of the request.
    GitArgs& option(Lit opt, std::string_view value);
    GitArgs& option(Lit opt, std::uint64_t number);
    // A literal prefix joined to a checked value ("refs/heads/" + name): never read as an option.
    GitArgs& join(Lit prefix, const ArgValue& v);
    // The same with a literal suffix ("refs/tags/" + name + "^{commit}").
    GitArgs& join(Lit prefix, const ArgValue& v, Lit suffix);
    GitArgs& join(Lit prefix, const RepoPath&) = delete;
    GitArgs& join(Lit prefix, const RepoPath&, Lit suffix) = delete;
    // The paths a command works on, after every option, each taken as that path and never as a
    // pattern: a subcommand that the process layer runs without literal pathspecs gets each one
    // with the ":(literal)" magic. Where the subcommand reads a pathspec file (add, checkout,
    // commit, reset, restore, rm) they go on standard input, NUL-separated, so any number and any
    // name fits; elsewhere they follow "--".
    GitArgs& paths(const std::vector<RepoPath>& p);
    GitArgs& path(const RepoPath& p);
    // A path the subcommand takes as the name of a file or folder, where it stands (after
    // end_of_options): "submodule add"'s place for the submodule, "sparse-checkout set"'s folders.
    // Magic would become part of the name, so a subcommand that may match it as a pathspec inside
    // (submodule add stages it with "git add -- <path>") runs with literal pathspecs instead.
    GitArgs& plain_path(const RepoPath& p);
    GitArgs& plain_paths(const std::vector<RepoPath>& p);
    // "--" closing the options, for commands whose later arguments are not a pathspec.
    GitArgs& end_of_options();
    // A request value after "--" where Git takes it as neither a revision nor a path inside the
    // repository (clone's URL and folder): after "--" no text is an option. Adds "--" first if the
    // list has none yet.
    GitArgs& operand(std::string_view value);

    // The first argument that is not an option (the value after "-c" skipped), or empty.
    std::string_view subcommand() const;
    // Whether the run gets GIT_LITERAL_PATHSPECS=1: by its subcommand, or because it holds a plain
    // path. The runner sets the variable by this.
    bool literal_pathspecs() const;
    // The list as Git receives it from the runner (runner.h).
    std::vector<std::string> argv() const;
    // The list for Git started as a program of its own (a user's merge or diff tool behind Git),
    // whose environment the runner does not make: "--literal-pathspecs" ahead of it where argv()'s
    // run would get GIT_LITERAL_PATHSPECS=1, so that the Git it starts, and each Git that one
    // starts, take the paths as they are. The caller keeps an inherited pathspec variable
    // out of that environment (git_environment.h).
    std::vector<std::string> program_argv() const;
    // The pathspec's bytes for standard input, when it goes there.
    std::optional<std::string> pathspec_input() const;

  private:
    bool paths_on_stdin() const;
    // Each pathspec as the run reads it: with the literal magic where the run has no literal
    // pathspecs.
    std::vector<std::string> pathspecs() const;

    std::vector<std::string> args_;
    std::vector<std::string> paths_;
    bool has_paths_ = false;
    bool plain_paths_ = false;
};

// The subcommand of an argument list (first non-option, skipping the value after "-c"), or empty.
std::string_view git_subcommand(const std::vector<std::string>& args);

// The list as NUL-terminated entries.
std::string nul_separated(const std::vector<std::string>& items);

}  // namespace lb
