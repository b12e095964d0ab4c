// Plan trees: one cumulative tree per card, rebuilt in a private index inside the run's folder,
// so the repository's own index, HEAD and working tree are never touched.
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/composer/composer.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEveryUnitOnce = "Cards must contain every unit exactly once";

// Binary mode keeps the patch's line ends as they are, and truncation replaces the patch the card
// before left at the same path.
Result<void> write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) return git_error(ErrorCode::Io, std::error_code(errno, std::generic_category()).message());
    return {};
}

Result<ComposerTreesResponse> plan(const RepoHandle& repo, const ComposerPlanRequest& req) {
    // The plan works from the ids the run saved, not the live HEAD and index, so files staged
    // since then don't shift the units.
    auto head = verify_composer_ref(repo, req.run_id, "head");
    if (!head) return std::move(head).error();
    auto index = verify_composer_ref(repo, req.run_id, "index");
    if (!index) return std::move(index).error();
    const auto head_id = ObjectId::from_git(*head);
    const auto index_id = ObjectId::from_git(*index);
    if (!head_id || !index_id) return invalid_argument_error("Composer snapshot is gone");
    auto units = composer_collect_units(repo, *head_id, *index_id);
    if (!units) return std::move(units).error();

    std::unordered_map<std::string_view, std::size_t> card_of;
    for (std::size_t c = 0; c < req.cards.size(); ++c) {
        if (req.cards[c].empty()) return invalid_argument_error("Empty card");
        for (const auto& id : req.cards[c])
            if (!card_of.emplace(id, c).second) return invalid_argument_error(kEveryUnitOnce);
    }
    // A repeated id was refused above. With equal counts and every unit found in the map, no card
    // can name an id that isn't a unit: units {a, b} against cards {a, x} match in count but fail
    // on b.
    if (card_of.size() != units->size()) return invalid_argument_error(kEveryUnitOnce);
    for (const auto& u : *units)
        if (!card_of.contains(u.unit.id)) return invalid_argument_error(kEveryUnitOnce);

    auto dir = composer_run_dir(repo, req.run_id);
    if (!dir) return std::move(dir).error();
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return git_error(ErrorCode::Io, ec.message());
    const fs::path plan_index = *dir / "plan.index";
    const fs::path plan_patch = *dir / "plan.patch";
    // The path's bytes exactly: a lossy text would name another file.
    const GitEnv env{{"GIT_INDEX_FILE", plan_index.string()}};
    // As long as this repository's own ids, so it fits either hash length.
    const std::string zero_id(head->size(), '0');

    ComposerTreesResponse out;
    for (std::size_t k = 0; k < req.cards.size(); ++k) {
        // Every card starts again from the run's head commit and applies all units of cards 0 to
        // k, so nothing carries over from the previous round's index.
        GitArgs read{"read-tree"};
        read.add(*head_id);
        if (auto r = run_git(repo, GitCall(std::move(read), env)); !r) return std::move(r).error();
        std::string info;
        std::string patch;
        const std::string* last_header = nullptr;
        std::string_view last_hunk_path;
        std::int64_t offset = 0;
        for (const auto& e : *units) {
            const bool hunk = e.unit.kind == "hunk";
            const bool included = card_of.at(e.unit.id) <= k;
            // The offset counts lines within one file; it relies on a file's hunks standing next
            // to each other and in file order.
            if (hunk && e.unit.path != last_hunk_path) {
                last_hunk_path = e.unit.path;
                offset = 0;
            }
            if (included && !hunk) {
                // Mode 0 drops a path from the index. A rename is the old path dropped and the new
                // one added.
                if (e.raw.old_path) append_index_info(info, "0", zero_id, *e.raw.old_path);
                if (e.raw.status == 'D')
                    append_index_info(info, "0", zero_id, e.raw.path);
                else
                    append_index_info(info, e.raw.new_mode, e.raw.new_sha, e.raw.path);
            } else if (included) {
                // Hunks of one file share a header, which git apply expects once, ahead of the
                // first hunk that is included.
                if (!last_header || *last_header != e.header) {
                    patch += e.header;
                    last_header = &e.header;
                }
                // new_start assumes every earlier hunk of the file was applied, so the growth of
                // those left out is taken off. If a skipped hunk turned 6 lines into 8, the offset
                // is 2 and a hunk at +42 moves to +40.
                const std::int64_t start = static_cast<std::int64_t>(e.new_start) - offset;
                patch += rebase_hunk_header(e.hunk, start > 0 ? static_cast<std::uint32_t>(start) : 0);
            } else if (hunk) {
                offset += static_cast<std::int64_t>(e.new_lines) - static_cast<std::int64_t>(e.old_lines);
            }
        }
        if (!info.empty()) {
            auto r = run_git(repo, GitCall(GitArgs{"update-index", "-z", "--index-info"}, env, std::move(info)));
            if (!r) return std::move(r).error();
        }
        if (!patch.empty()) {
            if (auto w = write_bytes(plan_patch, patch); !w) return std::move(w).error();
            // Only the private index is patched.
            GitCall apply{"apply", "--cached", "--recount"};
            apply.args.add(ProgramArg::made_here(plan_patch.string()));
            apply.env = env;
            // A user's setting of "fix" or "error" would alter the staged bytes or refuse the
            // patch.
            apply.config = {{"apply.whitespace", "nowarn"}};
            if (auto r = run_git(repo, std::move(apply)); !r) return std::move(r).error();
        }
        auto tree = run_git_trimmed(repo, GitCall(GitArgs{"write-tree"}, env));
        if (!tree) return std::move(tree).error();
        out.trees.push_back(std::move(*tree));
    }
    fs::remove(plan_index, ec);
    fs::remove(plan_patch, ec);
    // The last card includes every unit, so its tree must equal the staged tree the run saved. No
    // cards and no units pass the checks above and end here.
    if (out.trees.empty() || out.trees.back() != *index)
        return git_error(ErrorCode::GitCommandFailed, "Plan does not reproduce the staged state");
    return out;
}

}  // namespace

Result<ComposerTreesResponse> composer_plan_trees(const RepoHandle& repo, const ComposerPlanRequest& req) {
    // Errors made inside plan get the repository's id here, in one place.
    auto r = plan(repo, req);
    if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    return r;
}

}  // namespace lb
