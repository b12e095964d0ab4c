// Placing stash entries in a page of history, on hand-made records.
#include <gtest/gtest.h>

#include "src/git/history/log_page_stashes.h"

namespace lb {
namespace {

// Checks how stash commits are placed into one page of history, on records built in memory so that
// order, times and parents are fully controlled. Small builders make the commits and stash
// entries, and two reducers turn a result into plain strings that can be compared as a whole. A
// placing test hands over a page, the stash commits and the stash entries together, and entries
// are tied to commits by sha. The later tests cover choosing entries for a branch, finding the
// stash commits a page lacks and reading the branch from a page.
CommitInfo commit(std::string sha, std::int64_t ts, std::vector<std::string> parents = {},
                  std::vector<RefDecoration> refs = {}) {
    CommitInfo c;
    c.sha = std::move(sha);
    c.timestamp = ts;
    c.parents = std::move(parents);
    c.refs = std::move(refs);
    return c;
}

StashEntry entry(std::uint32_t index, std::string sha, std::optional<std::string> branch = "main") {
    StashEntry e;
    e.index = index;
    e.sha = std::move(sha);
    e.branch = std::move(branch);
    return e;
}

std::vector<std::string> order(const std::vector<CommitInfo>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.sha);
    return out;
}

// Keeps the decorations' order and any repeats, so a stash name added twice would show up in a
// comparison.
std::vector<std::string> stash_names(const CommitInfo& c) {
    std::vector<std::string> out;
    for (const auto& r : c.refs) {
        if (r.type == RefDecorationKind::Stash) out.push_back(r.name);
    }
    return out;
}

using Names = std::vector<std::string>;

// c3 -> c2 -> c1, where c2 was rebased and kept an older author time than its parent c1.
std::vector<CommitInfo> rebased_page() {
    return {commit("c3", 300, {"c2"}), commit("c2", 100, {"c1"}), commit("c1", 200)};
}

TEST(PlaceStashCommits, KeepsGitsOrderAndPutsEachStashAboveItsParent) {
    // s1 is newer than c1 but was made on c2: it must stand above c2, not below it.
    // s2 is older than every page commit but was made on c3: above c3.
    // s3 was made on a commit outside the page: by time, before the first older page commit (c2),
    // after s1 which is newer.
    auto merged = place_stash_commits(
        rebased_page(),
        {commit("s1", 250, {"c2", "i1"}), commit("s2", 50, {"c3", "i2"}), commit("s3", 150, {"x"})},
        {entry(0, "s1"), entry(1, "s2"), entry(2, "s3")});
    // Sorting by time alone would give c3, s1, c1, s3, c2, s2, which puts c1 above its own child
    // c2.
    EXPECT_EQ(order(merged), (Names{"s2", "c3", "s1", "s3", "c2", "c1"}));
    // The name follows the entry's index, not the row: s2 is on top here but is entry 1.
    EXPECT_EQ(stash_names(merged[0]), (Names{"stash@{1}"}));
    EXPECT_EQ(stash_names(merged[2]), (Names{"stash@{0}"}));
    EXPECT_EQ(stash_names(merged[3]), (Names{"stash@{2}"}));
}

TEST(PlaceStashCommits, OlderThanWholePageGoesLast) {
    // The parent is not on the page and 10 is below 100, 200 and 300, so no page commit is older
    // and the stash falls to the end.
    auto merged = place_stash_commits(rebased_page(), {commit("s", 10, {"x"})}, {entry(0, "s")});
    EXPECT_EQ(order(merged), (Names{"c3", "c2", "c1", "s"}));
}

TEST(PlaceStashCommits, EqualTimesKeepPageCommitsFirst) {
    std::vector<CommitInfo> page = {commit("a", 100), commit("b", 100)};
    auto merged = place_stash_commits(page, {commit("s", 100, {"x"})}, {entry(0, "s")});
    EXPECT_EQ(order(merged), (Names{"a", "b", "s"}));
}

TEST(PlaceStashCommits, DecoratesPageCommitsInPlaceOnceAndAddsNothingTwice) {
    // The page already shows "a" with entry 0's name, as well as a bare "stash" that must survive
    // untouched.
    std::vector<CommitInfo> page = {commit("a", 300, {},
                                           {{"stash", RefDecorationKind::Stash, std::nullopt},
                                            {"stash@{0}", RefDecorationKind::Stash, std::nullopt}}),
                                    commit("b", 200)};
    // "a" is already on the page, so it gains a decoration and no second row. "s" is passed twice
    // but gets one row. Entry 2 adds "stash@{2}" to "a", while entry 0 adds nothing because its
    // name is there.
    auto merged =
        place_stash_commits(page, {commit("a", 300), commit("s", 250, {"b"}), commit("s", 250, {"b"})},
                            {entry(0, "a"), entry(1, "s"), entry(2, "a")});
    EXPECT_EQ(order(merged), (Names{"a", "s", "b"}));
    EXPECT_EQ(stash_names(merged[0]), (Names{"stash", "stash@{0}", "stash@{2}"}));
    EXPECT_EQ(stash_names(merged[1]), (Names{"stash@{1}"}));
    EXPECT_EQ(merged[1].refs.back().remote, std::nullopt);
}

TEST(PlaceStashCommits, EntryWithoutItsCommitGetsNothing) {
    auto merged = place_stash_commits(rebased_page(), {}, {entry(0, "gone")});
    EXPECT_EQ(order(merged), (Names{"c3", "c2", "c1"}));
    for (const auto& c : merged) EXPECT_TRUE(c.refs.empty());
}

TEST(StashEntriesForBranch, FiltersOnlyWhenTheBranchIsKnown) {
    std::vector<StashEntry> all = {entry(0, "a", "main"), entry(1, "b", "feature/x"),
                                   entry(2, "c", std::nullopt)};
    auto shas = [](const std::vector<StashEntry>& es) {
        Names out;
        for (const auto& e : es) out.push_back(e.sha);
        return out;
    };
    // An empty name and "HEAD" both mean that the branch is unknown, so every entry passes, even
    // "c", which has no branch.
    EXPECT_EQ(shas(stash_entries_for_branch(all, "")), (Names{"a", "b", "c"}));
    EXPECT_EQ(shas(stash_entries_for_branch(all, "HEAD")), (Names{"a", "b", "c"}));
    EXPECT_EQ(shas(stash_entries_for_branch(all, "feature/x")), (Names{"b"}));
    // This counts as a known name that matches no entry, so the result is empty rather than
    // unfiltered.
    EXPECT_EQ(shas(stash_entries_for_branch(all, "(abc1234)")), Names{});
}

TEST(MissingStashCommits, InEntryOrderEachOnce) {
    // "c2" is dropped because the page has it, and the second "s2" because it was already listed.
    auto missing = missing_stash_commits(rebased_page(),
                                         {entry(0, "s2"), entry(1, "c2"), entry(2, "s1"), entry(3, "s2")});
    EXPECT_EQ(missing, (Names{"s2", "s1"}));
    EXPECT_TRUE(page_holds_stash_commit(rebased_page(), {entry(0, "x"), entry(1, "c1")}));
    EXPECT_FALSE(page_holds_stash_commit(rebased_page(), {entry(0, "x")}));
}

TEST(BranchFromPage, FirstNamedHeadDecoration) {
    std::vector<CommitInfo> page = {commit("a", 1, {}, {{"HEAD", RefDecorationKind::Head, std::nullopt}}),
                                    commit("b", 1, {},
                                           {{"main", RefDecorationKind::Branch, std::nullopt},
                                            {"topic", RefDecorationKind::Head, std::nullopt}})};
    // The decoration named "HEAD" is passed over because it names no branch, and "main" because
    // its kind is Branch.
    EXPECT_EQ(branch_from_page(page), "topic");
    EXPECT_EQ(branch_from_page(rebased_page()), "");
}

}  // namespace
}  // namespace lb
