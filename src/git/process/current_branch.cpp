#include "src/git/process/current_branch.h"

#include <vector>

#include "src/git/process/executor.h"
#include "src/git/process/parsers.h"

namespace lb {

namespace {

// The trimmed output of one run, or the empty text when it failed in any way.
std::string probe(const std::filesystem::path& path, const GitRunOptions& opts,
                  std::vector<std::string> args) {
    auto r = run_git(path, args, opts);
    if (!r) return {};
    return std::string(trim_unicode(r->out));
}

}  // namespace

std::string current_branch(const std::filesystem::path& path) {
    const GitRunOptions opts = default_git_options();
    // "branch --show-current" names an unborn branch too; the fall-backs serve older Gits.
    if (auto b = probe(path, opts, {"branch", "--show-current"}); !b.empty()) return b;
    if (auto b = probe(path, opts, {"symbolic-ref", "--short", "HEAD"}); !b.empty()) return b;
    auto abbrev = probe(path, opts, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (abbrev.empty()) return {};
    if (abbrev != "HEAD") return abbrev;
    auto sha = probe(path, opts, {"rev-parse", "--short", "HEAD"});
    if (sha.empty()) return {};
    return "(" + sha + ")";
}

bool probe_is_bare(const std::filesystem::path& path) {
    auto r = run_git(path, {"rev-parse", "--is-bare-repository"}, default_git_options());
    return r && trim_unicode(r->out) == "true";
}

}  // namespace lb
