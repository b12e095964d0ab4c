#include "src/git/history/log_args.h"

#include <algorithm>

#include "src/git/process/parsers.h"
#include "src/git/process/text.h"

namespace lb {

std::uint32_t settle_log_count(std::optional<std::uint32_t> requested, std::uint32_t fallback) {
    return std::clamp<std::uint32_t>(requested.value_or(fallback), 1, kLogMaxCount);
}

bool is_log_ref_filter(std::string_view ref) {
    if (ref.size() < 5 || !ref.starts_with("refs/")) return false;
    std::size_t pos, len;
    if (find_unicode_space(ref, pos, len)) return false;
    if (ref.find_first_of("*:?[") != ref.npos) return false;
    return ref.find("..") == ref.npos;
}

GitArgs build_log_query_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs,
                             const std::vector<std::string>& hidden_refs,
                             const std::vector<CheckedName>& solo_refs) {
    GitArgs args = build_log_args(max_count, skip, false);
    args.add("--decorate=full");
    if (!solo_refs.empty()) return std::move(args.add_all(solo_refs));
    if (!all_refs) return args;
    // The exclusions of the product's own namespaces exactly as the shared log arguments write
    // them in front of "--all"; the stash and the hidden references join them there, since an
    // exclusion applies only to the "--all" after it.
    const auto shared = build_log_args(max_count, skip, true).argv();
    const auto base = args.argv().size() - 1;
    for (std::size_t i = base; i + 1 < shared.size(); ++i) {
        // Texts of build_log_args, not of the request.
        args.add(ProgramArg::made_here(shared[i]));
    }
    // The stash's commits come in through the stash list, with their entries' names.
    args.add("--exclude=refs/stash");
    for (const auto& ref : hidden_refs) args.option("--exclude=", ref);
    return std::move(args.add("--all"));
}

GitArgs build_log_page_args(const std::vector<ObjectId>& shas) {
    // The record format of every log run, without a page's count and skip.
    GitArgs args{"log", "-z"};
    args.option("--format=", log_format());
    add_log_decoration_refs(args).add("--no-walk");
    return std::move(args.add_all(shas));
}

GitArgs build_log_file_args(std::uint32_t max_count, const RepoPath& path) {
    auto args = build_log_args(max_count, 0, true);
    args.add("--follow").path(path);
    return args;
}

bool is_empty_repo_error(std::string_view stderr_text) {
    std::string lower(stderr_text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower.find("does not have any commits yet") != lower.npos ||
           lower.find("bad default revision") != lower.npos ||
           lower.find("ambiguous argument 'head'") != lower.npos;
}

}  // namespace lb
