#pragma once
// History: the log of the repository and of one path, and the history tools (commit search, blame,
// the reflog and bisect). Rows: history_commands.cpp. The log's argument lists: log_args.h; the
// blame output reader: blame_porcelain.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_history.h"
#include "records/answers_history_tools.h"
#include "records/requests_history.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- git_log, git_log_file ----

struct LogQuery {
    GitArgs args;
    // The first page: the only one the current branch's stash commits join.
    bool first_page = false;
};

// The repository, then every hidden and every solo reference as a graph filter reference.
Result<Prepared<LogQuery>> check_log(App& app, const LogRequest& req);
// The repository, then the path.
Result<Prepared<GitArgs>> check_log_file(App& app, const LogFileRequest& req);
// One page of history with the current branch's stash entries merged in.
Result<CommitListResponse> read_log(const RepoHandle& repo, LogQuery query);
// The history of one path.
Result<CommitListResponse> read_file_log(const RepoHandle& repo, GitArgs args);

// ---- Commit search ----

inline constexpr std::uint32_t kSearchMaxCountDefault = 50;
inline constexpr std::uint32_t kSearchMaxCountLimit = 500;

enum class SearchType : std::uint8_t { Message, Author, File, Sha };

// "author", "file" and "sha" exactly as written; anything else, absent included, is a message search.
SearchType search_type_of(const std::optional<std::string>& type);
// 50 when absent, 0 as 1, at most 500.
std::uint32_t search_count(std::optional<std::uint32_t> max_count);
// A date bound as Git gets it: nothing when absent or blank, else the text exactly as sent.
std::optional<std::string> search_date_bound(const std::optional<std::string>& bound);

struct SearchPlan {
    std::uint32_t count = kSearchMaxCountDefault;
    std::optional<std::string> after;
    std::optional<std::string> before;
    SearchType type = SearchType::Message;
    std::string text;                     // the trimmed query
    std::optional<CheckedName> pathspec;  // the file search's query, past the "Path" guard
};

// The log run of a search: the commit records of every reference but the program's own, newest
// first, filtered by the plan's type. Git's settings that would change what a pattern means
// (grep.patternType, log.mailmap, log.follow) are overridden by flags.
GitArgs search_args(const SearchPlan& plan);

Result<Prepared<SearchPlan>> check_search(App& app, const SearchRequest& req);
Result<CommitListResponse> run_commit_search(const RepoHandle& repo, SearchPlan plan);

// ---- Blame ----

struct BlameArgs {
    RepoPath path;
    std::optional<CheckedName> revision;
};

// "blame", "--porcelain", the revision when there is one, "--", the path.
GitArgs blame_args(const RepoPath& path, const std::optional<CheckedName>& revision);

Result<Prepared<BlameArgs>> check_blame(App& app, const BlameRequest& req);
// The answer is written as Git's output arrives; the output is never held whole.
Result<Json> run_blame(const RepoHandle& repo, BlameArgs args);

// ---- Reflog ----

// 100 when absent, 0 as 1, at most 2,000.
std::uint32_t reflog_count(std::optional<std::uint32_t> max_count);
// "reflog", "-z", "--date=unix", the entry format, "--max-count={count}".
GitArgs reflog_args(std::uint32_t count);
// Every entry of a run made with reflog_args, in output order.
std::vector<ReflogEntry> parse_reflog_records(std::string_view out);
// The action and message of a reflog subject ("checkout: moving from a to b"): split at the first
// ": "; a subject without one is both.
void split_reflog_subject(std::string_view subject, ReflogEntry& entry);
// The time of a selector written under --date=unix ("HEAD@{1700000000}") in milliseconds,
// saturated; 0 when it holds no such number.
std::int64_t reflog_selector_millis(std::string_view selector);

Result<ReflogResponse> read_reflog(const RepoHandle& repo, const ReflogRequest& req);

// ---- Bisect ----

struct BisectStartArgs {
    std::optional<CheckedName> bad;
    std::optional<CheckedName> good;
};

enum class BisectMark : bool { Good, Bad };

// "bisect", "start", then bad and good ("HEAD" for bad when only good is given), then "--": after
// it Git takes every value as a revision, so a mistyped one fails instead of becoming a path filter.
GitArgs bisect_start_args(const std::optional<CheckedName>& bad, const std::optional<CheckedName>& good);
// "bisect", "good" or "bad", then the revision when there is one.
GitArgs bisect_mark_args(BisectMark mark, const std::optional<CheckedName>& revision);
// Git's two streams as the answer's text: each trimmed, joined by a line feed when both have text.
std::string combine_git_output(std::string_view out, std::string_view err);

Result<Prepared<BisectStartArgs>> check_bisect_start(App& app, const BisectStartRequest& req);
Result<Prepared<std::optional<CheckedName>>> check_bisect_mark(App& app, const BisectRefRequest& req);

Result<BisectResponse> bisect_start(const RepoHandle& repo, BisectStartArgs args);
Result<BisectResponse> bisect_good(const RepoHandle& repo, std::optional<CheckedName> revision);
Result<BisectResponse> bisect_bad(const RepoHandle& repo, std::optional<CheckedName> revision);
Result<BisectResponse> bisect_skip(const RepoHandle& repo, const BisectResetRequest& req);
Result<BisectResponse> bisect_reset(const RepoHandle& repo, const BisectResetRequest& req);

}  // namespace lb
