/*
 * Settles a page's decorations in two passes. The first shortens names and types the branch-like
 * ones as if no remote were known, collecting pointers to those whose type still depends on the
 * remote names. The second parses just these again, and runs only when some were collected and
 * remote names exist. The pointers hold because neither the page nor its refs change size in
 * between.
 */
#include "src/git/history/log_decorations.h"

#include "src/git/process/parsers.h"

namespace lb {

namespace {

constexpr std::string_view kLocalPrefix = "refs/heads/";

// Retypes a branch-like decoration by the short-name rules with the given remote names.
void retype(RefDecoration& r, std::span<const std::string> remote_names) {
    auto again = parse_ref_decorations(r.name, remote_names);
    // Unless the text parses to exactly one decoration, r keeps the name and type it had.
    if (again.size() == 1) r = std::move(again.front());
}

}  // namespace

std::string_view short_ref_name(std::string_view full) {
    for (std::string_view prefix :
         {kLocalPrefix, std::string_view("refs/tags/"), std::string_view("refs/remotes/")}) {
        if (full.starts_with(prefix)) return full.substr(prefix.size());
    }
    return full;
}

bool may_name_remote_branch(const RefDecoration& r) {
    if (r.type != RefDecorationKind::Branch && r.type != RefDecorationKind::RemoteBranch) return false;
    auto slash = r.name.find('/');
    // Only the first slash counts: "origin/main" passes, while "main", "/main" and "origin/" do
    // not.
    return slash != std::string::npos && slash != 0 && slash + 1 != r.name.size();
}

void settle_full_decorations(std::vector<CommitInfo>& page,
                             const std::function<std::vector<std::string>()>& remote_names) {
    std::vector<RefDecoration*> open;
    for (auto& c : page) {
        for (auto& r : c.refs) {
            switch (r.type) {
                case RefDecorationKind::Head:
                    if (r.name != "HEAD") r.name = std::string(short_ref_name(r.name));
                    break;
                case RefDecorationKind::Tag:
                    // The short name is a view into r.name, so it becomes a string of its own
                    // before r.name is replaced.
                    r.name = std::string(short_ref_name(r.name));
                    break;
                case RefDecorationKind::Stash:
                    break;
                case RefDecorationKind::Branch:
                case RefDecorationKind::RemoteBranch: {
                    // The whole decoration text: full names never begin with a remote's name.
                    const bool local = r.name.starts_with(kLocalPrefix);
                    r.name = std::string(short_ref_name(r.name));
                    // Drops what the full name was parsed as, so a retype that changes nothing
                    // leaves a plain branch.
                    r.remote.reset();
                    r.type = RefDecorationKind::Branch;
                    retype(r, {});
                    if (local) {
                        // A branch "refs/heads/origin/main" shortens to "origin/main"; should that
                        // be typed as a remote branch, its prefix overrules it.
                        if (r.type == RefDecorationKind::RemoteBranch) {
                            r.type = RefDecorationKind::Branch;
                            r.remote.reset();
                        }
                    } else if (may_name_remote_branch(r)) {
                        open.push_back(&r);
                    }
                    break;
                }
            }
        }
    }
    if (open.empty()) return;
    const auto names = remote_names();
    if (names.empty()) return;
    for (auto* r : open) retype(*r, names);
}

}  // namespace lb
