#include "src/git/branches/resolve.h"

#include "src/git/branches/ref_text.h"

namespace lb {

bool valid_resolve_name(RefKind kind, std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (kind == RefKind::commit && !refs::is_hex(name)) return false;
    return true;
}

std::vector<std::string> remote_branch_candidates(std::string first, const std::vector<std::string>& remotes,
                                                  std::string_view name) {
    std::vector<std::string> out;
    out.reserve(remotes.size() + 1);
    out.push_back(std::move(first));
    for (const auto& r : remotes) {
        std::string c = "refs/remotes/";
        c.append(r).append("/").append(name);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> qualify_ref_name(RefKind kind, std::string_view name,
                                          const std::vector<std::string>& remotes) {
    switch (kind) {
        case RefKind::branch:
            return remote_branch_candidates("refs/heads/" + std::string(name), remotes, name);
        case RefKind::tag:
            return {"refs/tags/" + std::string(name)};
        case RefKind::commit:
            return {std::string(name)};
    }
    return {};
}

}  // namespace lb
