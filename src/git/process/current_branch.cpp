#include "src/git/process/current_branch.h"

#include "src/git/process/runner.h"

namespace lb {

namespace {

// The trimmed output of one run, or the empty text when it failed in any way.
std::string probe(const std::filesystem::path& path, GitArgs args) {
    auto r = run_git_trimmed(RepoHandle::folder(path), std::move(args));
    if (!r) return {};
    return std::move(*r);
}

}  // namespace

std::string current_branch(const std::filesystem::path& path) {
    // "branch --show-current" names an unborn branch too; the fall-backs serve older Gits.
    if (auto b = probe(path, {"branch", "--show-current"}); !b.empty()) return b;
    if (auto b = probe(path, {"symbolic-ref", "--short", "HEAD"}); !b.empty()) return b;
    auto abbrev = probe(path, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (abbrev.empty()) return {};
    if (abbrev != "HEAD") return abbrev;
    return detached_head_text(path);
}

std::string detached_head_text(const std::filesystem::path& path) {
    auto sha = probe(path, {"rev-parse", "--short", "HEAD"});
    if (sha.empty()) return {};
    return "(" + sha + ")";
}

bool probe_is_bare(const std::filesystem::path& path) {
    return probe(path, {"rev-parse", "--is-bare-repository"}) == "true";
}

}  // namespace lb
