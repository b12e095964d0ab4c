/*
 * Builds the argument lists of Git's log reads and interprets their inputs and failures. The
 * builders start from build_log_args, then edit the resulting vector, so option order matters:
 * excludes go before "--all", revisions and paths at the end. The functions share no state and run
 * no Git.
 */
#include "src/git/commit/log_args.h"

#include <algorithm>

#include "src/git/commit/commit_args.h"
#include "src/git/process/legacy.h"
#include "src/git/process/parsers.h"

namespace lb {

std::uint32_t settle_log_count(std::optional<std::uint32_t> requested, std::uint32_t fallback) {
    // An explicit 0 becomes 1, and the fallback is clamped just like a requested count.
    return std::clamp<std::uint32_t>(requested.value_or(fallback), 1, kLogMaxCount);
}

bool is_log_ref_filter(std::string_view ref) {
    if (ref.size() < 5 || !ref.starts_with("refs/")) return false;
    if (contains_unicode_space(ref)) return false;
    // Glob characters would let one filter match several references, and ".." would read as a
    // range when passed as a revision.
    if (ref.find_first_of("*:?[") != ref.npos) return false;
    return ref.find("..") == ref.npos;
}

std::vector<std::string> build_log_query_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs,
                                              const std::vector<std::string>& hidden_refs,
                                              const std::vector<std::string>& solo_refs) {
    // Solo references win: hidden ones are then ignored and "--all" is not requested.
    if (!solo_refs.empty()) {
        auto args = build_log_args(max_count, skip, false).argv();
        args.insert(args.end(), solo_refs.begin(), solo_refs.end());
        return args;
    }
    auto args = build_log_args(max_count, skip, all_refs).argv();
    auto all = std::find(args.begin(), args.end(), "--all");
    if (all == args.end()) return args;
    std::vector<std::string> excludes;
    excludes.reserve(hidden_refs.size() + 1);
    // The stash's commits come in through the stash list, with their entries' names.
    excludes.emplace_back("--exclude=refs/stash");
    for (const auto& ref : hidden_refs) excludes.push_back("--exclude=" + ref);
    // Git applies "--exclude" only to the next "--all", so the excludes must precede it.
    args.insert(all, excludes.begin(), excludes.end());
    return args;
}

std::vector<std::string> with_full_decorations(std::vector<std::string> args) {
    // Right after the subcommand, so that it stays among the options whatever follows.
    args.insert(args.begin() + (args.empty() ? 0 : 1), "--decorate=full");
    return args;
}

std::vector<std::string> build_log_page_args(const std::vector<std::string>& shas) {
    auto args = build_log_args(0, 0, false).argv();
    // Keep "log" and the format options; the count and skip of a page don't apply here.
    std::erase_if(
        args, [](const std::string& a) { return a.starts_with("--max-count=") || a.starts_with("--skip="); });
    // Shows just the listed commits, without walking to their ancestors.
    args.emplace_back("--no-walk");
    args.insert(args.end(), shas.begin(), shas.end());
    return args;
}

std::vector<std::string> build_log_file_args(std::uint32_t max_count, std::string_view path) {
    auto args = build_log_args(max_count, 0, true).argv();
    // "--follow" accepts exactly one path, hence the single path after "--".
    args.emplace_back("--follow");
    args.emplace_back("--");
    args.emplace_back(path);
    return args;
}

bool is_empty_repo_error(std::string_view stderr_text) {
    std::string lower(stderr_text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The text was lowercased above, so these phrases must stay lower case, including 'head'.
    return lower.find("does not have any commits yet") != lower.npos ||
           lower.find("bad default revision") != lower.npos ||
           lower.find("ambiguous argument 'head'") != lower.npos;
}

}  // namespace lb
