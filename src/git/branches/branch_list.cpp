/*
 * Turns the text Git prints for branch listings into records. The main parser splits the output
 * into lines and each line at its NULs, in the field order of the format constant, so format and
 * indexes must change together. The cleanup parser joins two listings by branch name. Fields are
 * views into the output until they are copied into a record, and absent values become empty
 * optionals.
 */
#include "src/git/branches/branch_list.h"

#include <array>
#include <cstdint>
#include <unordered_set>

#include "src/git/branches/ref_text.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"

namespace lb {

namespace {

constexpr std::string_view kRemotePrefix = "refs/remotes/";

std::optional<std::string> non_empty(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

}  // namespace

std::vector<std::string> build_branch_list_args(bool include_remotes) {
    std::vector<std::string> args{"branch"};
    if (include_remotes) args.emplace_back("-a");
    args.emplace_back("--format");
    args.emplace_back(kBranchListFormat);
    return args;
}

std::vector<BranchInfo> parse_branch_list(std::string_view out) {
    std::vector<BranchInfo> list;
    if (trim_ws(out).empty()) return list;
    std::string no_cr;
    // The last field is tested untrimmed below, so a CR left at its end would make a real remote
    // branch look like an alias and drop it. The copy must outlive the views taken from it.
    if (out.find('\r') != std::string_view::npos) {
        no_cr.reserve(out.size());
        for (char c : out) {
            if (c != '\r') no_cr.push_back(c);
        }
        out = no_cr;
    }
    list.reserve(out.size() / 96 + 1);
    refs::for_each_line(out, [&](std::string_view line) {
        if (trim_ws(line).empty()) return;
        std::array<std::string_view, 9> f{};
        bool more = true;
        // A line with too few fields ends the loop early and leaves the rest empty.
        for (std::size_t i = 0; i < f.size() && more; ++i) f[i] = refs::next_field(line, '\0', more);
        const auto short_name = f[1];
        const bool is_remote = f[2].substr(0, kRemotePrefix.size()) == kRemotePrefix;

        BranchInfo b;
        b.current = f[0] == "*";
        if (is_remote) {
            // Splits at the first slash: "origin/feature/x" gives remote "origin" and name
            // "feature/x". Without a slash, both are the whole text.
            auto slash = short_name.find('/');
            auto remote = short_name.substr(0, slash);
            auto name = slash == std::string_view::npos ? short_name : short_name.substr(slash + 1);
            // The remote's default-branch alias points at a branch that is listed anyway.
            if (!f[8].empty() || name == "HEAD") return;
            b.name = std::string(name);
            b.remote = std::string(remote);
        } else {
            b.name = std::string(short_name);
        }
        b.full_name = std::string(short_name);
        b.upstream = non_empty(trim_ws(f[3]));
        b.ahead = refs::count_after(f[4], "ahead ");
        b.behind = refs::count_after(f[4], "behind ");
        b.last_commit_sha = non_empty(trim_ws(f[5]));
        b.last_commit_message = non_empty(trim_ws(f[6]));
        if (auto secs = refs::parse_i64(trim_ws(f[7]))) {
            // Seconds become milliseconds, 1700000000 giving 1700000000000. The bounds are checked
            // before multiplying because signed overflow is undefined; a date outside them stays
            // unset.
            if (*secs <= INT64_MAX / 1000 && *secs >= INT64_MIN / 1000) b.last_commit_date = *secs * 1000;
        }
        list.push_back(std::move(b));
    });
    return list;
}

// On a detached HEAD Git marks its own description as current, so the result can be "(HEAD
// detached at 1a2b3c4)".
std::string current_branch_name(const std::vector<BranchInfo>& branches) {
    for (const auto& b : branches) {
        if (b.current) return b.name;
    }
    return {};
}

std::optional<std::string> strip_parentheses(std::string_view value) {
    auto t = trim_ws(value);
    if (t.empty()) return std::nullopt;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        auto inner = trim_ws(t.substr(1, t.size() - 2));
        // Only a hexadecimal inside loses its parentheses; "(main)" and "()" come back as they
        // are.
        if (!inner.empty() && refs::is_hex(inner)) return std::string(inner);
    }
    return std::string(t);
}

std::vector<CleanupCandidate> parse_cleanup_candidates(std::string_view branches_out,
                                                       std::string_view merged_out, std::string_view current,
                                                       std::string_view base) {
    // Holds views into merged_out, so it must not outlive this call.
    std::unordered_set<std::string_view> merged;
    refs::for_each_line(merged_out, [&](std::string_view line) {
        auto t = trim_ws(line);
        if (!t.empty()) merged.insert(t);
    });
    std::vector<CleanupCandidate> list;
    refs::for_each_line(branches_out, [&](std::string_view line) {
        if (line.find('\0') == std::string_view::npos) return;
        bool more = true;
        auto name = trim_ws(refs::next_field(line, '\0', more));
        auto date = trim_ws(refs::next_field(line, '\0', more));
        std::optional<std::string> upstream;
        // A line that ends after the date has no upstream.
        if (more) upstream = non_empty(trim_ws(refs::next_field(line, '\0', more)));
        if (name.empty() || name == current || name == base) return;
        CleanupCandidate c;
        c.name = std::string(name);
        // An unreadable date counts as 0, the oldest value short of dates before 1970.
        c.last_commit_unix = refs::parse_i64(date).value_or(0);
        c.upstream = std::move(upstream);
        c.merged = merged.count(name) != 0;
        list.push_back(std::move(c));
    });
    return list;
}

}  // namespace lb
