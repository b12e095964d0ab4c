// The reflog of HEAD: one run in a field-table format, with the action and time taken apart.
#include "src/git/history/history_commands.h"
#include "src/git/history/saturated_millis.h"
#include "src/git/process/record_format.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::uint32_t kReflogCountDefault = 100;
constexpr std::uint32_t kReflogCountLimit = 2'000;

// Each row pairs a Git placeholder with the code that stores its value, so the format asked for
// and the reading of the output stay in step. %gs is the entry's subject; %gd is its selector,
// which carries the time.
constexpr FormatField<ReflogEntry> kReflogFieldTable[] = {
    {"%H", [](ReflogEntry& e, std::string_view v, const NoContext&) { e.sha = v; }},
    {"%h", [](ReflogEntry& e, std::string_view v, const NoContext&) { e.short_sha = v; }},
    {"%gs", [](ReflogEntry& e, std::string_view v, const NoContext&) { split_reflog_subject(v, e); }},
    {"%gd", [](ReflogEntry& e, std::string_view v, const NoContext&) { e.date = reflog_selector_millis(v); }},
};
// Fields end at NUL, which no reflog message can hold: a subject of any text stays one field.
constexpr RecordFormat<ReflogEntry> kReflogFormat{kReflogFieldTable};

}  // namespace

// Absent gives 100, 0 becomes 1 and 5,000 comes down to 2,000.
std::uint32_t reflog_count(std::optional<std::uint32_t> max_count) {
    if (!max_count) return kReflogCountDefault;
    if (*max_count == 0) return 1;
    return std::min(*max_count, kReflogCountLimit);
}

GitArgs reflog_args(std::uint32_t count) {
    // --date=unix writes the selector as "HEAD@{<seconds>}", whatever log.date says.
    GitArgs args{"reflog", "-z", "--date=unix"};
    args.option("--format=", kReflogFormat.format());
    args.option("--max-count=", std::uint64_t{count});
    return args;
}

void split_reflog_subject(std::string_view subject, ReflogEntry& entry) {
    // Only the first separator cuts: "commit: fix: typo" gives the action "commit" and the message
    // "fix: typo".
    const auto colon = subject.find(": ");
    // Without a separator both fields take the whole subject.
    if (colon == std::string_view::npos) {
        entry.action = subject;
        entry.message = subject;
        return;
    }
    entry.action = subject.substr(0, colon);
    entry.message = subject.substr(colon + 2);
}

// "HEAD@{1700000000}" gives 1700000000000. This relies on the --date=unix of reflog_args; a
// selector without a brace or a readable number gives 0 instead of failing the list.
std::int64_t reflog_selector_millis(std::string_view selector) {
    const auto open = selector.find('{');
    if (open == std::string_view::npos) return 0;
    auto seconds = selector.substr(open + 1);
    while (!seconds.empty() && seconds.back() == '}') seconds.remove_suffix(1);
    const auto value = parse_i64(seconds);
    if (!value) return 0;
    return saturated_millis(*value);
}

std::vector<ReflogEntry> parse_reflog_records(std::string_view out) {
    return kReflogFormat.read_all(out);
}

// The requested count is bounded before Git runs, and a failed run returns its error without any
// parsing.
Result<ReflogResponse> read_reflog(const RepoHandle& repo, const ReflogRequest& req) {
    auto run = run_git(repo, reflog_args(reflog_count(req.max_count)));
    if (!run) return std::move(run).error();
    return ReflogResponse{repo.repo_id, parse_reflog_records(run->out)};
}

}  // namespace lb
