// The run model the composer commands share: run ids, reference names, the Git runs, deleting a
// run and judging whether the index holds a state the run produced.
#include <system_error>
#include <utility>

#include "records/error.h"
#include "src/git/composer/composer.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidRunId = "invalid composer run id";
constexpr std::string_view kSnapshotGone = "Composer snapshot is gone";

}  // namespace

Result<void> check_composer_run_id(std::string_view run_id) {
    if (run_id.size() != 32) return invalid_argument_error(kInvalidRunId);
    for (char c : run_id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return invalid_argument_error(kInvalidRunId);
    return {};
}

std::string composer_ref_name(std::string_view run_id, std::string_view name) {
    std::string out(kComposerNamespace);
    out.push_back('/');
    out.append(run_id);
    out.push_back('/');
    out.append(name);
    return out;
}

std::optional<std::string> parse_composer_run_ref(std::string_view name) {
    if (!name.starts_with(kComposerNamespace)) return std::nullopt;
    name.remove_prefix(kComposerNamespace.size());
    if (name.empty() || name.front() != '/') return std::nullopt;
    name.remove_prefix(1);
    return std::string(name.substr(0, name.find('/')));
}

std::vector<std::string> collect_composer_runs(std::span<const RefRow> refs) {
    std::vector<std::string> runs;
    for (const auto& ref : refs) {
        auto id = parse_composer_run_ref(ref.name);
        if (id && (runs.empty() || runs.back() != *id)) runs.push_back(std::move(*id));
    }
    return runs;
}

bool has_hidden_index_flags(std::string_view listing) {
    bool hidden = false;
    for_each_line(listing, [&](std::string_view line) {
        if (line.empty()) return;
        const char c = line.front();
        if (c == 'S' || (c >= 'a' && c <= 'z')) hidden = true;
    });
    return hidden;
}

Result<std::vector<RefRow>> list_composer_refs(const RepoHandle& repo, std::string prefix) {
    GitArgs args = ref_rows_args();
    args.add(ProgramArg::made_here(std::move(prefix)));
    auto r = run_git(repo, GitCall(std::move(args)));
    if (!r) return std::move(r).error();
    return parse_ref_rows(r->out);
}

Result<std::string> verify_composer_ref(const RepoHandle& repo, std::string_view run_id, std::string_view name) {
    if (auto ok = check_composer_run_id(run_id); !ok) return std::move(ok).error();
    GitArgs args{"rev-parse", "-q", "--verify"};
    args.add(ProgramArg::made_here(composer_ref_name(run_id, name)));
    auto out = run_git_trimmed(repo, std::move(args));
    if (!out || out->empty()) return invalid_argument_error(kSnapshotGone);
    return std::move(*out);
}

Result<fs::path> composer_run_dir(const RepoHandle& repo, std::string_view run_id) {
    if (auto ok = check_composer_run_id(run_id); !ok) return std::move(ok).error();
    return rev_parse_git_path(repo, ProgramArg::made_here("larchbow-composer/" + std::string(run_id)));
}

Result<void> delete_composer_run(const RepoHandle& repo, std::string_view run_id) {
    if (auto ok = check_composer_run_id(run_id); !ok) return std::move(ok).error();
    auto refs = list_composer_refs(repo, std::string(kComposerNamespace) + "/" + std::string(run_id));
    if (!refs) return std::move(refs).error();
    // One transaction: an interruption leaves the whole run or none of it, never a run whose
    // snapshot is half gone.
    std::string input;
    for (const auto& ref : *refs) input.append("delete ").append(ref.name).push_back('\n');
    if (!input.empty()) {
        auto del = run_git(repo, GitCall(GitArgs{"update-ref", "--stdin"}, {}, std::move(input)));
        if (!del) return std::move(del).error();
    }
    auto dir = composer_run_dir(repo, run_id);
    if (!dir) return std::move(dir).error();
    std::error_code ec;
    if (fs::exists(*dir, ec)) {
        fs::remove_all(*dir, ec);
        if (ec) return git_error(ErrorCode::Io, ec.message());
    }
    return {};
}

Result<ComposerIndexState> composer_index_state(const RepoHandle& repo, std::string_view run_id,
                                                std::string_view index_tree) {
    auto tree = run_git_trimmed(repo, {"write-tree"});
    if (!tree) return std::move(tree).error();
    // Putting the staged tree back into an index that already holds it changes nothing.
    if (*tree == index_tree) return ComposerIndexState{true, true};
    auto head = run_git_trimmed(repo, {"rev-parse", "HEAD", "HEAD^{tree}"});
    if (!head) return std::move(head).error();
    const auto nl = head->find('\n');
    const std::string_view head_commit = std::string_view(*head).substr(0, nl);
    const std::string_view head_tree =
        nl == std::string::npos ? std::string_view() : std::string_view(*head).substr(nl + 1);
    auto refs = list_composer_refs(repo, std::string(kComposerNamespace) + "/" + std::string(run_id));
    if (!refs) return std::move(refs).error();
    const std::string planned = composer_ref_name(run_id, "planned/");
    const std::string created = composer_ref_name(run_id, "created/");
    const std::string start = composer_ref_name(run_id, "head");
    // HEAD's tree is a state of the run only while HEAD is a commit of the run (its start or a
    // card's): after a commit of the user's the index equals that commit's tree too, and taking it
    // for the run's would put the run's staged state over the user's commit.
    const bool index_is_heads_tree = head_tree == *tree;
    ComposerIndexState state;
    for (const auto& ref : *refs) {
        const bool is_planned = ref.name.starts_with(planned);
        if (is_planned && ref.id == *tree) state.ours = true;
        if (index_is_heads_tree && ref.id == head_commit &&
            (ref.name.starts_with(created) || ref.name == start))
            state.ours = true;
        // A failed attempt's tree holds what a hook staged before refusing the commit: a commit
        // with that tree is none the run planned.
        if ((is_planned && !ref.name.ends_with("-failed") && ref.id == head_tree) ||
            (ref.name == start && ref.id == head_commit))
            state.head_as_planned = true;
    }
    return state;
}

Result<void> refresh_index(const RepoHandle& repo) {
    GitCall call{"update-index", "-q", "--refresh"};
    call.accept = {0, 1};  // 1: some entries differ from the working tree, which is expected
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return {};
}

}  // namespace lb
