/*
 * Gathers Git arguments and renders them as an argument list, plus bytes for standard input where
 * the subcommand reads its paths there. Pathspecs are held apart from the other arguments, so they
 * come last however the calls were ordered. The argument list and the input follow the same
 * subcommand test, so a caller must use both from the same state of the object. The subcommand is
 * searched for again on each query, and adding arguments can change the answers.
 */
#include "src/git/process/args.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "src/git/process/text.h"

namespace lb {

namespace {

// The subcommands that read a pathspec from a file. ("stash push" does too, but not with
// "--staged": its paths stay on the command line.)
constexpr std::string_view kPathspecFileCommands[] = {"add", "checkout", "commit", "reset", "restore", "rm"};

// Subcommands that get no GIT_LITERAL_PATHSPECS: they take revisions, remotes or patterns where
// the others take paths, or run hooks, which keep Git's usual reading.
constexpr std::string_view kNonLiteralSubcommands[] = {
    "pull",   "push",   "merge",  "fetch",       "clone",     "stash",    "commit",
    "rebase", "switch", "revert", "cherry-pick", "submodule", "worktree", "am",
};

constexpr std::string_view kLiteralMagic = ":(literal)";

}  // namespace

bool literal_pathspecs_for(std::string_view subcommand) {
    // An empty name is not in the table either, so without this test a list with no subcommand
    // would count as literal.
    return !subcommand.empty() &&
           std::find(std::begin(kNonLiteralSubcommands), std::end(kNonLiteralSubcommands), subcommand) ==
               std::end(kNonLiteralSubcommands);
}

std::optional<ObjectId> ObjectId::from_git(std::string_view text) {
    text = trim_unicode(text);
    if (!is_object_id_prefix(text, 4)) return std::nullopt;
    return ObjectId(std::string(text));
}

GitArgs::GitArgs(std::initializer_list<Lit> lits) {
    args_.reserve(lits.size());
    for (Lit l : lits) args_.emplace_back(l.view());
}

GitArgs& GitArgs::add(Lit a) {
    args_.emplace_back(a.view());
    return *this;
}

GitArgs& GitArgs::add(const ArgValue& v) {
    args_.push_back(v.str());
    return *this;
}

GitArgs& GitArgs::add_if(bool cond, Lit a) {
    if (cond) add(a);
    return *this;
}

GitArgs& GitArgs::option(Lit opt, std::string_view value) {
    // The "=" keeps the value inside the option's own argument: "--grep=" with "-x" gives
    // "--grep=-x".
    assert(!opt.view().empty() && opt.view().back() == '=');
    std::string a(opt.view());
    a += value;
    args_.push_back(std::move(a));
    return *this;
}

GitArgs& GitArgs::option(Lit opt, std::uint64_t number) {
    return option(opt, std::to_string(number));
}

GitArgs& GitArgs::join(Lit prefix, const ArgValue& v) {
    // The prefix supplies the first character of the argument, so a value beginning with "-"
    // cannot turn it into an option.
    assert(!prefix.view().empty() && prefix.view().front() != '-');
    std::string a(prefix.view());
    a += v.view();
    args_.push_back(std::move(a));
    return *this;
}

GitArgs& GitArgs::join(Lit prefix, const ArgValue& v, Lit suffix) {
    join(prefix, v);
    args_.back() += suffix.view();
    return *this;
}

GitArgs& GitArgs::paths(const std::vector<RepoPath>& p) {
    // Set even when `p` is empty: the list then still gets its pathspec arguments, and a
    // subcommand that reads standard input gets an empty text rather than none.
    has_paths_ = true;
    paths_.reserve(paths_.size() + p.size());
    for (const auto& x : p) paths_.push_back(x.str());
    return *this;
}

GitArgs& GitArgs::path(const RepoPath& p) {
    has_paths_ = true;
    paths_.push_back(p.str());
    return *this;
}

GitArgs& GitArgs::plain_path(const RepoPath& p) {
    // This switches the whole run to literal pathspecs, so entries from paths() lose their magic
    // prefix as well.
    plain_paths_ = true;
    args_.push_back(p.str());
    return *this;
}

GitArgs& GitArgs::plain_paths(const std::vector<RepoPath>& p) {
    for (const auto& x : p) plain_path(x);
    return *this;
}

GitArgs& GitArgs::end_of_options() {
    args_.emplace_back("--");
    return *this;
}

GitArgs& GitArgs::operand(std::string_view value) {
    // Only the first operand adds the separator: "u" then "d" gives "--", "u", "d".
    if (std::find(args_.begin(), args_.end(), "--") == args_.end()) end_of_options();
    args_.emplace_back(value);
    return *this;
}

std::string_view GitArgs::subcommand() const {
    // The view points into `args_`, so it must not be kept across a call that adds an argument.
    return git_subcommand(args_);
}

bool GitArgs::literal_pathspecs() const {
    return plain_paths_ || literal_pathspecs_for(subcommand());
}

bool GitArgs::paths_on_stdin() const {
    const auto sub = subcommand();
    return std::find(std::begin(kPathspecFileCommands), std::end(kPathspecFileCommands), sub) !=
           std::end(kPathspecFileCommands);
}

std::vector<std::string> GitArgs::pathspecs() const {
    // With the path "a*", "add" gets "a*" under literal pathspecs, while "commit" gets
    // ":(literal)a*". Doing both would make the prefix part of the path.
    if (literal_pathspecs()) return paths_;
    // GIT_LITERAL_PATHSPECS would turn the magic off, so it goes only where the variable is not set.
    std::vector<std::string> specs;
    specs.reserve(paths_.size());
    for (const auto& p : paths_) {
        std::string s;
        s.reserve(kLiteralMagic.size() + p.size());
        s.append(kLiteralMagic).append(p);
        specs.push_back(std::move(s));
    }
    return specs;
}

std::vector<std::string> GitArgs::argv() const {
    std::vector<std::string> v;
    // Three is the most fixed arguments appended below; paths need room only when they are not
    // sent on standard input.
    v.reserve(args_.size() + 3 + (paths_on_stdin() ? 0 : paths_.size()));
    v = args_;
    if (!has_paths_) return v;
    if (paths_on_stdin()) {
        v.emplace_back("--pathspec-from-file=-");
        v.emplace_back("--pathspec-file-nul");
        // Nothing follows it: it only keeps a revision before it from being taken for a file (in a
        // repository without commits "HEAD" names no commit yet).
        v.emplace_back("--");
    } else {
        v.emplace_back("--");
        auto specs = pathspecs();
        v.insert(v.end(), std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
    }
    return v;
}

std::vector<std::string> GitArgs::program_argv() const {
    auto v = argv();
    // This is an option of Git itself, so it must stand before the subcommand: "diff" with path
    // "a" becomes "--literal-pathspecs", "diff", "--", "a".
    if (literal_pathspecs()) v.insert(v.begin(), "--literal-pathspecs");
    return v;
}

std::optional<std::string> GitArgs::pathspec_input() const {
    if (!has_paths_ || !paths_on_stdin()) return std::nullopt;
    return nul_separated(pathspecs());
}

std::string_view git_subcommand(const std::vector<std::string>& args) {
    const auto plain = [](const std::string& a) { return a.empty() || a[0] != '-'; };
    if (args.empty()) return {};
    // Tested apart from the loop, which looks at the argument before `i` and so has to start at 1.
    // For "-c", "k=v", "commit" the loop passes over "k=v" and returns "commit".
    if (plain(args[0])) return args[0];
    // Only "-c" takes the argument after it out of the search.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (plain(args[i]) && args[i - 1] != "-c") return args[i];
    return {};
}

std::string nul_separated(const std::vector<std::string>& items) {
    std::size_t n = 0;
    // The extra byte is the NUL that ends each entry, the last one included: "a" and "bc" take 2 +
    // 3 = 5 bytes.
    for (const auto& p : items) n += p.size() + 1;
    std::string s;
    s.reserve(n);
    for (const auto& p : items) {
        s += p;
        s += '\0';
    }
    return s;
}

}  // namespace lb
