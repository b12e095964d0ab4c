// The later areas' readers of Git output: blame porcelain (whole and as it arrives, which must
// agree), reflog records, unmerged index entries (paths and stages), a stash drop's report, Git LFS
// file lines, gpg's colon listing, the worktree listing, submodule status lines and the index's
// gitlinks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_commit.h"
#include "records/answers_history_tools.h"
#include "records/answers_settings.h"
#include "records/json_writer.h"
#include "src/git/history/blame_porcelain.h"
#include "src/git/history/history_commands.h"
#include "src/git/settings/settings.h"
#include "src/git/stash/stash.h"
#include "src/git/state/conflict_state.h"
#include "src/git/submodule/submodule.h"
#include "src/git/worktree/worktree.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace lb::fuzz;

// Goes through the write_json overload that fits the item's type, so one template serves every
// record list here. An empty list still writes an array with nothing in it, and that text is
// checked too.
template <class Items>
void check_items_json(const Items& items, const char* what) {
    lb::JsonWriter w;
    w.begin_array();
    for (const auto& item : items) lb::write_json(w, item);
    w.end_array();
    check_json(w.str(), what);
}

// Holds the blame code to three agreements on the same bytes: the reader fed in pieces against the
// whole parse, each hash against the input, and the run writer against lines written singly.
void blame(std::string_view out) {
    const auto whole = lb::parse_blame_porcelain(out);
    std::vector<lb::BlameLine> streamed;
    lb::BlamePorcelainReader reader;
    // The reader hands out views, so the text is copied into owned strings that can be compared
    // after the callback has returned.
    auto keep = [&](const lb::BlameLineView& v) {
        streamed.push_back({v.line_number, std::string(v.content), std::string(v.sha),
                            std::string(v.author), v.date});
    };
    // finish comes after the last piece and takes the same callback, so a line handed out only at
    // the end is still kept.
    for (auto piece : pieces(out)) reader.feed(piece, keep);
    reader.finish(keep);
    // The counts are compared before the loop, which runs to whole.size() and uses the same index
    // into streamed.
    check(streamed.size() == whole.size(), "blame read as it arrives has as many lines as read whole");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto& a = whole[i];
        const auto& b = streamed[i];
        check(a.line_number == b.line_number && a.content == b.content && a.sha == b.sha &&
                  a.author == b.author && a.date == b.date,
              "blame read as it arrives agrees with blame read whole", a.content);
        check(contains(out, a.sha), "a blamed hash is in the output", a.sha);
    }
    check_items_json(whole, "the blame lines are JSON");
    lb::JsonWriter alone, runs;
    // One writer serves all lines, because it must see consecutive lines to treat them as a run; a
    // new one for each line would test nothing beyond write_json.
    lb::BlameLineWriter writer;
    for (const auto& line : whole) {
        const lb::BlameLineView v{line.line_number, line.content, line.sha, line.author, line.date};
        lb::write_json(alone, v);
        writer.write(runs, v);
    }
    check(runs.str() == alone.str(), "blame lines written in runs of a commit are written as each alone");
}

}  // namespace

// Every parser gets the same arbitrary bytes, whatever format it expects, so the checks are
// relations that must hold for any input rather than fixed results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view out = as_text(data, size);
    blame(out);

    const auto entries = lb::parse_reflog_records(out);
    for (const auto& e : entries) check(contains(out, e.sha), "a reflog hash is in the output", e.sha);
    check_items_json(entries, "the reflog entries are JSON");

    const auto unmerged = lb::parse_unmerged_entries(out);
    // Only neighbours are compared: a, a fails, while a, b, a passes, since arbitrary input need
    // not be in path order.
    for (std::size_t i = 0; i < unmerged.size(); ++i) {
        check(!unmerged[i].empty(), "an unmerged path is not empty");
        check(contains(out, unmerged[i]), "an unmerged path is in the output byte for byte", unmerged[i]);
        // Git lists an index in path order, so the stages of one path come together and make one entry.
        if (i > 0) check(unmerged[i - 1] != unmerged[i], "the stages of one path make one entry");
    }
    for (const auto& st : lb::parse_unmerged_stages(out))
        check(contains(out, st.path) && st.stage >= 0 && st.stage <= 3,
              "an unmerged stage is read from the output", st.path);

    // Input without a drop report gives no value, and then there is nothing to check.
    if (const auto dropped = lb::dropped_stash_commit(out))
        check(contains(out, *dropped), "the dropped stash commit is in the output", *dropped);

    check_items_json(lb::parse_lfs_files(out), "the LFS files are JSON");
    check_items_json(lb::parse_gpg_keys(out), "the gpg keys are JSON");

    const auto worktrees = lb::parse_worktree_list(out);
    for (std::size_t i = 0; i < worktrees.size(); ++i) {
        // Three worktrees must read true, false, false; an empty list passes.
        check(worktrees[i].main == (i == 0), "only the first worktree is the main one", worktrees[i].path);
        check(contains(out, worktrees[i].path), "a worktree path is in the output byte for byte", worktrees[i].path);
        // The rule goes one way: a worktree may be locked without a reason.
        check(!worktrees[i].lock_reason || worktrees[i].locked, "a lock reason comes with a lock", worktrees[i].path);
    }
    check_items_json(worktrees, "the worktrees are JSON");

    const auto gitlinks = lb::parse_gitlink_paths(out);
    lb::GitlinkReader gitlink_reader;
    for (auto piece : pieces(out)) gitlink_reader.feed(piece);
    check(gitlink_reader.finish() == gitlinks, "gitlinks read as they arrive agree with gitlinks read whole");
    for (const auto& p : gitlinks) check(!p.empty() && contains(out, p), "a gitlink path is in the output", p);
    // The same bytes serve as the status lines and as the source of the gitlinks passed beside
    // them.
    for (const auto& sub : lb::parse_submodule_list(out, gitlinks)) {
        check(!sub.path.empty() && contains(out, sub.path), "a submodule path is in the output", sub.path);
        check(!sub.sha.empty() && contains(out, sub.sha), "a submodule id is in the output", sub.sha);
    }
    // Called without gitlinks this time, so the form with one argument is run as well.
    check_items_json(lb::parse_submodule_list(out), "the submodules are JSON");
    return 0;
}
