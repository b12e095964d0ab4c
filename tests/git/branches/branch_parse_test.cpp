// Parsers of the branch listing and the cleanup candidates, on output of real Git runs and on
// hand-made lines for the rules that real output rarely shows.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "records/answers_branches.h"
#include "src/git/branches/branch_commands.h"
#include "src/git/branches/ref_listing.h"
#include "src/git/process/guard.h"
#include "tests/git/branches/listing_support.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::checked;
using test::record;
using test::TempDir;
using test::TempRepo;

std::vector<std::string> argv(const GitArgs& a) {
    return a.argv();
}

// Drops the line end that Git prints after a single value. White space at the front stays.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Keyed by full name because a local branch and its remote counterpart can share a short one, such
// as feature/x here. A repeated key keeps the last record.
std::map<std::string, BranchInfo> by_full_name(const std::vector<BranchInfo>& list) {
    std::map<std::string, BranchInfo> m;
    for (const auto& b : list) m[b.full_name] = b;
    return m;
}

// An upstream with main and feature/x, and a clone in which:
//   main is 2 ahead of and 1 behind origin/main, feature/x tracks origin/feature/x exactly,
//   gone tracks a remote branch deleted since, plain has no upstream.
struct TrackingFixture {
    TempRepo up;
    TempDir parent;
    std::filesystem::path clone;
    std::string base_sha;

    // The clone must come after both branches exist and before the second upstream commit. It then
    // knows origin/feature/x and origin/doomed, and its main starts one commit short of the
    // upstream's. The two local commits after the fetch put main ahead.
    TrackingFixture() {
        base_sha = up.commit_file("a.txt", "1", "base commit");
        up.git({"branch", "feature/x"});
        up.git({"branch", "doomed"});
        clone = parent.path() / "clone";
        test::run(parent.path(), {"git", "clone", "-q", up.str(), clone.string()});
        up.commit_file("a.txt", "2", "upstream only");
        up.git({"branch", "-D", "doomed"});
        // Brings in the new upstream commit, and --prune drops origin/doomed, which a plain fetch
        // would keep.
        git({"fetch", "-q", "--prune"});
        write("b.txt", "x");
        git({"add", "b.txt"});
        git({"commit", "-q", "-m", "local one"});
        write("b.txt", "y");
        git({"commit", "-q", "-am", "local two"});
        // --track needs a reference that exists, and origin/doomed has just been pruned. The
        // branch therefore starts out tracking origin/main, and the next line points its
        // configuration at the deleted branch.
        git({"branch", "--track", "gone", "origin/main"});
        git({"config", "branch.gone.merge", "refs/heads/doomed"});
        // Starting from the local main sets no upstream by default. Its tip equals main's, which
        // the cleanup test uses as its base.
        git({"branch", "plain"});
        git({"branch", "--track", "feature/x", "origin/feature/x"});
    }
    std::string git(const std::vector<std::string>& args) const { return test::git_in(clone, args); }
    void write(const std::string& rel, const std::string& content) const {
        std::ofstream(clone / rel) << content;
    }
};

TEST(BranchListArgs, RemotesOnlyOnRequest) {
    // Each field ends in a NUL, which a subject cannot contain, so no text in a commit message can
    // be taken for a separator. The full reference name is asked for, not the short one, which
    // changes when a tag has the same name.
    const std::string format =
        "--format=%(HEAD)%00%(refname)%00%(upstream)%00%(upstream:track,nobracket)%00%(objectname:short)%00"
        "%(subject)%00%(creatordate:unix)%00%(symref)%00";
    EXPECT_EQ(argv(build_branch_list_args(false)), (std::vector<std::string>{"branch", format}));
    EXPECT_EQ(argv(build_branch_list_args(true)), (std::vector<std::string>{"branch", "-a", format}));
}

TEST(BranchArgs, ExactLists) {
    using V = std::vector<std::string>;
    // The builders take checked names, so the lists below start from names that have already
    // passed validation.
    const auto name = checked("topic");
    const auto start = std::optional<CheckedName>(checked("1a2b3c4"));
    EXPECT_EQ(argv(branch_create_args(name, start)), (V{"branch", "topic", "1a2b3c4"}));
    EXPECT_EQ(argv(branch_create_args(name, std::nullopt)), (V{"branch", "topic"}));
    // The last argument adds --discard-changes. The name has to follow -c directly because it is
    // that option's value.
    EXPECT_EQ(argv(switch_create_args(name, start, true)),
              (V{"switch", "--no-overwrite-ignore", "--discard-changes", "-c", "topic", "1a2b3c4"}));
    EXPECT_EQ(argv(switch_create_args(name, std::nullopt, false)),
              (V{"switch", "--no-overwrite-ignore", "-c", "topic"}));
    // The "--" ends the options, so what follows cannot be read as one. Without force,
    // --no-overwrite-ignore makes Git refuse to replace an ignored file, which it would otherwise
    // do silently.
    EXPECT_EQ(argv(checkout_args(name, false, false, false)),
              (V{"switch", "--no-overwrite-ignore", "--", "topic"}));
    EXPECT_EQ(argv(checkout_args(name, true, true, false)),
              (V{"switch", "--no-overwrite-ignore", "--discard-changes", "--detach", "--", "topic"}));
    // The last flag adds --no-guess, which stops Git from creating a local branch out of a remote
    // one when no local branch has that name.
    EXPECT_EQ(argv(checkout_args(name, false, false, true)),
              (V{"switch", "--no-overwrite-ignore", "--no-guess", "--", "topic"}));
    EXPECT_EQ(
        argv(cleanup_branches_args()),
        (V{"for-each-ref", "--format=%(refname)%00%(committerdate:unix)%00%(upstream)%00", "refs/heads"}));
    // The base is spelled out as refs/heads/dev/x, so a tag with the same name cannot be taken for
    // it.
    EXPECT_EQ(argv(cleanup_merged_args(checked("dev/x"))),
              (V{"for-each-ref", "--merged=refs/heads/dev/x", "--format=%(refname)%00", "refs/heads"}));
    EXPECT_EQ(argv(branch_rename_args(checked("a"), checked("b"))), (V{"branch", "-m", "--", "a", "b"}));
    // -d leaves the check for unmerged commits to Git, and -D skips it.
    EXPECT_EQ(argv(branch_delete_args(name, false)), (V{"branch", "-d", "--", "topic"}));
    EXPECT_EQ(argv(branch_delete_args(name, true)), (V{"branch", "-D", "--", "topic"}));
    EXPECT_EQ(argv(branch_tip_args(name)), (V{"rev-parse", "--verify", "-q", "refs/heads/topic"}));
}

TEST(BranchListParse, RealListingWithUpstreamsTrackingAndRemotes) {
    TrackingFixture fx;
    auto out = fx.git(build_branch_list_args(true).argv());
    // The parser gets what Git printed for the very arguments the builder made, so a change of
    // fields on one side alone shows up here.
    auto list = parse_branch_list(out);
    auto m = by_full_name(list);

    ASSERT_TRUE(m.count("main"));
    // The reference stays valid while later lookups add entries, since a std::map does not move
    // its elements.
    const auto& main = m["main"];
    EXPECT_TRUE(main.current);
    EXPECT_EQ(main.name, "main");
    EXPECT_FALSE(main.remote);
    EXPECT_EQ(main.upstream, "origin/main");
    EXPECT_EQ(main.ahead, 2u);
    EXPECT_EQ(main.behind, 1u);
    EXPECT_EQ(main.last_commit_message, "local two");
    EXPECT_EQ(main.last_commit_sha, trimmed(fx.git({"rev-parse", "--short", "main"})));
    auto secs = std::stoll(trimmed(fx.git({"log", "-1", "--format=%ct", "main"})));
    EXPECT_EQ(main.last_commit_date, secs * 1000);

    const auto& gone = m["gone"];
    // The upstream is still reported from the configuration after the remote branch is gone. Git's
    // tracking text is then "gone", which gives zero for both counts.
    EXPECT_EQ(gone.upstream, "origin/doomed");
    EXPECT_EQ(gone.ahead, 0u);
    EXPECT_EQ(gone.behind, 0u);
    EXPECT_FALSE(gone.current);

    const auto& plain = m["plain"];
    EXPECT_FALSE(plain.upstream);
    EXPECT_EQ(plain.ahead, 0u);
    EXPECT_EQ(plain.behind, 0u);

    const auto& fx_local = m["feature/x"];
    EXPECT_EQ(fx_local.name, "feature/x");
    EXPECT_FALSE(fx_local.remote);
    EXPECT_EQ(fx_local.upstream, "origin/feature/x");

    ASSERT_TRUE(m.count("origin/feature/x"));
    const auto& fx_remote = m["origin/feature/x"];
    // The remote is split off the front at the first slash, and the rest is the name even though
    // it holds a slash too: "origin/feature/x" gives "origin" and "feature/x".
    EXPECT_EQ(fx_remote.name, "feature/x");
    EXPECT_EQ(fx_remote.remote, "origin");
    EXPECT_FALSE(fx_remote.upstream);
    EXPECT_EQ(m["origin/main"].last_commit_message, "upstream only");

    // The clone's origin/HEAD alias is not a branch of its own.
    EXPECT_FALSE(fx.git({"symbolic-ref", "refs/remotes/origin/HEAD"}).empty());
    // Both spellings are looked for, because Git's short form of refs/remotes/origin/HEAD can be
    // just "origin".
    for (const auto& b : list) {
        EXPECT_NE(b.name, "HEAD") << b.full_name;
        EXPECT_NE(b.full_name, "origin");
    }
    EXPECT_EQ(list.size(), 6u);  // feature/x gone main plain, origin/feature/x origin/main
    EXPECT_EQ(current_branch_name(list), "main");
}

TEST(BranchListParse, RealDetachedHeadIsACurrentLocalRecord) {
    TrackingFixture fx;
    // HEAD~1 is "local one", where no branch points, so Git adds a line for the detached HEAD
    // itself.
    fx.git({"checkout", "-q", "--detach", "HEAD~1"});
    auto list = parse_branch_list(fx.git(build_branch_list_args(false).argv()));
    ASSERT_FALSE(list.empty());
    const auto& first = list.front();
    EXPECT_TRUE(first.current);
    EXPECT_FALSE(first.remote);
    EXPECT_NE(first.name.find("detached"), std::string::npos) << first.name;
    EXPECT_EQ(current_branch_name(list), first.name);
    // With the detached record current, no real branch may be marked as well.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].current);
}

TEST(BranchListParse, RealEmptyRepositoryListsNothing) {
    TempRepo repo;
    auto list = parse_branch_list(repo.git(build_branch_list_args(true).argv()));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(current_branch_name(list), "");
}

TEST(BranchListParse, SubjectWithAnyPrintableCharacterKeepsTheDate) {
    TempRepo repo;
    // The subject has a printable symbol followed by digits. A parser that split on such a symbol
    // could take "12345" for the date.
    repo.commit_file("f", "1", "cut \xE2\x80\xA1 12345 here");
    auto list = parse_branch_list(repo.git(build_branch_list_args(false).argv()));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].last_commit_message, "cut \xE2\x80\xA1 12345 here");
    auto secs = std::stoll(trimmed(repo.git({"log", "-1", "--format=%ct"})));
    EXPECT_EQ(list[0].last_commit_date, secs * 1000);
}

TEST(BranchListParse, TrackingTextsAndDates) {
    struct Case {
        std::string track, date;
        std::uint32_t ahead, behind;
        std::optional<std::int64_t> millis;
    };
    // The limits matter here. 4294967295 is the largest count that fits in 32 bits, and 4294967296
    // gives 0. The largest 64-bit number of seconds would overflow when multiplied by 1000, so it
    // gives no date. A sign or blanks around the digits are accepted, as " 42 " gives 42000, but
    // "+" alone and "12a" are not.
    const Case cases[] = {
        {"ahead 2, behind 1", "1700000000", 2, 1, 1700000000000},
        {"behind 3", "+5", 0, 3, 5000},
        {"ahead 7", "-5", 7, 0, -5000},
        {"gone", "", 0, 0, std::nullopt},
        {"", "12a", 0, 0, std::nullopt},
        {"ahead 4294967296", "+", 0, 0, std::nullopt},
        {"ahead x, behind 4294967295", "9223372036854775807", 0, 4294967295u, std::nullopt},
        {"ahead 1", " 42 ", 1, 0, 42000},
    };
    for (const auto& c : cases) {
        // The eight fields stand in the order of the format: mark, name, upstream, tracking text,
        // hash, subject, date, symref.
        auto list = parse_branch_list(
            record({" ", "refs/heads/b", "refs/remotes/origin/b", c.track, "abc1234", "msg", c.date, ""}));
        ASSERT_EQ(list.size(), 1u) << c.track;
        EXPECT_EQ(list[0].ahead, c.ahead) << c.track;
        EXPECT_EQ(list[0].behind, c.behind) << c.track;
        EXPECT_EQ(list[0].last_commit_date, c.millis) << c.date;
        EXPECT_EQ(list[0].upstream, "origin/b");
    }
}

TEST(BranchListParse, RecordShapes) {
    // CR LF and blank lines between records, a remote without "/", several current marks, a
    // remote HEAD that is not a symbolic ref, and a detached HEAD's description.
    std::string out =
        record({"*", "refs/heads/one", "", "", "", "", "", ""}, "\r\n\r\n  \n") +
        record({"", "refs/remotes/lonely", "", "", "", "", "", ""}, "\r\n") +
        record({"*", "refs/heads/two", "", "", "", "", "", ""}) +
        record({" ", "refs/remotes/up/HEAD", "", "", "", "", "", ""}) +
        record({" ", "refs/remotes/up/HEADLESS", " refs/heads/x ", "", " sha ", " subject ", "", ""}) +
        record({" ", "(HEAD detached at 1a2b3c4)", "", "", "", "", "", ""});
    auto list = parse_branch_list(out);
    // Six records give five branches: refs/remotes/up/HEAD is dropped although its symref field is
    // empty, so its name alone is enough.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].name, "one");
    EXPECT_TRUE(list[0].current);
    // An empty field reads as absent, not as an empty text.
    EXPECT_FALSE(list[0].last_commit_sha);
    EXPECT_FALSE(list[0].last_commit_date);
    EXPECT_EQ(list[1].name, "lonely");
    EXPECT_EQ(list[1].full_name, "lonely");
    // Without a slash there is nothing to split, so the remote, the name and the full name are all
    // "lonely".
    EXPECT_EQ(list[1].remote, "lonely");
    EXPECT_TRUE(list[2].current);
    // Two records have the mark, and the first one wins.
    EXPECT_EQ(current_branch_name(list), "one");
    // HEAD is matched as a whole name, so one that merely begins with it is kept.
    EXPECT_EQ(list[3].name, "HEADLESS");
    EXPECT_EQ(list[3].remote, "up");
    // Blanks around the upstream and the hash are dropped, and the upstream loses its namespace: "
    // refs/heads/x " becomes "x".
    EXPECT_EQ(list[3].upstream, "x");
    EXPECT_EQ(list[3].last_commit_sha, "sha");
    // The subject as written: white space at its ends is the commit message's own.
    EXPECT_EQ(list[3].last_commit_message, " subject ");
    EXPECT_EQ(list[4].name, "(HEAD detached at 1a2b3c4)");
    EXPECT_EQ(list[4].full_name, "(HEAD detached at 1a2b3c4)");
    EXPECT_FALSE(list[4].remote);
    EXPECT_TRUE(parse_branch_list(" \r\n\n").empty());
    EXPECT_TRUE(parse_branch_list("").empty());
}

// Names are the full reference name less its namespace, never Git's short form.
TEST(RefNames, NamespaceOnly) {
    // One namespace is removed and no more, so refs/heads/heads/x keeps its second "heads/". A
    // reference outside the three known namespaces stays whole, as does refs/headsx, where the
    // slash is missing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"refs/heads/v2.0", "v2.0"},
        {"refs/heads/heads/x", "heads/x"},
        {"refs/tags/v2.0", "v2.0"},
        {"refs/remotes/origin/v2.0", "origin/v2.0"},
        {"refs/notes/commits", "refs/notes/commits"},
        {"refs/headsx", "refs/headsx"},
        {"(HEAD detached at 1a2b3c4)", "(HEAD detached at 1a2b3c4)"},
    };
    for (const auto& [full, name] : cases) EXPECT_EQ(ref_display_name(full), name) << full;
}

TEST(StripParentheses, Table) {
    // Parentheses come off when they enclose a hash, with blanks inside them allowed. Other text
    // comes back unchanged, so a label like "(HEAD detached at 1a2b3c4)" is not cut open. Blank or
    // empty input gives no value at all.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"(1a2b3c4)", "1a2b3c4"},
        {"( 1A2b3C4 )", "1A2b3C4"},
        // As sent: blanks around a name are no label's, and a name that holds them is no branch.
        {"  ( 1A2b3C4 )  ", "  ( 1A2b3C4 )  "},
        {"(HEAD detached at 1a2b3c4)", "(HEAD detached at 1a2b3c4)"},
        {"()", "()"},
        {"( )", "( )"},
        {"(-x)", "(-x)"},
        {" -x", " -x"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        // No white space goes: a listed name may end in white space beyond ASCII, and one that ends
        // in ASCII white space is no branch's name.
        {"\xC2\xA0main\xE3\x80\x80", "\xC2\xA0main\xE3\x80\x80"},
        {" main\t", " main\t"},
        {"(", "("},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(strip_parentheses(in), want) << in;
}

TEST(CleanupParse, RealListingsJoinedByName) {
    TrackingFixture fx;
    // HEAD~1 is "local one", which plain contains, so this branch counts as merged.
    fx.git({"branch", "merged-one", "HEAD~1"});
    auto branches = fx.git(cleanup_branches_args().argv());
    auto merged = fx.git(cleanup_merged_args(checked("plain")).argv());
    // Main is passed as the current branch and plain as the base. Both have the same tip and both
    // have to be missing from the result.
    auto list = parse_cleanup_candidates(branches, merged, "main", "plain");
    std::map<std::string, CleanupCandidate> m;
    for (const auto& c : list) m[c.name] = c;
    EXPECT_FALSE(m.count("main"));
    EXPECT_FALSE(m.count("plain"));
    ASSERT_TRUE(m.count("merged-one"));
    EXPECT_TRUE(m["merged-one"].merged);
    EXPECT_FALSE(m["merged-one"].upstream);
    // feature/x is still at the base commit, which plain contains as well.
    EXPECT_TRUE(m["feature/x"].merged);
    EXPECT_EQ(m["feature/x"].upstream, "origin/feature/x");
    EXPECT_EQ(m["gone"].upstream, "origin/doomed");
    auto secs = std::stoll(trimmed(fx.git({"log", "-1", "--format=%ct", "merged-one"})));
    EXPECT_EQ(m["merged-one"].last_commit_unix, secs);
    // merged-one, feature/x and gone remain of the five local branches.
    EXPECT_EQ(list.size(), 3u);
}

TEST(CleanupParse, RecordShapes) {
    std::string branches = record({"refs/heads/a", "12", "refs/remotes/origin/a"}, "\r\n") +
                           record({"refs/heads/b", "x", ""}) + record({"refs/heads/c", "7", " "}) +
                           record({" ", "1", "u"}) + record({"refs/heads/cur", "1", ""}) +
                           record({" refs/heads/base ", "1", ""});
    auto list = parse_cleanup_candidates(
        branches, record({" refs/heads/a "}, "\r\n") + record({"refs/heads/c"}) + "\n", "cur", "base");
    // Six records go in. The one with a blank name is dropped, and so are the current branch and
    // the base, whose name is compared after its blanks are trimmed.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].last_commit_unix, 12);
    EXPECT_EQ(list[0].upstream, "origin/a");
    // The merged list spells the name with blanks around it and ends in CR LF, and it still
    // matches "a".
    EXPECT_TRUE(list[0].merged);
    EXPECT_EQ(list[1].name, "b");
    // A date that is no number reads as 0 here, while the branch listing leaves it out.
    EXPECT_EQ(list[1].last_commit_unix, 0);
    EXPECT_FALSE(list[1].upstream);
    EXPECT_FALSE(list[1].merged);
    EXPECT_EQ(list[2].name, "c");
    EXPECT_EQ(list[2].last_commit_unix, 7);
    // An upstream field of blanks counts as none, like the empty one of "b".
    EXPECT_FALSE(list[2].upstream);
    EXPECT_TRUE(list[2].merged);
}

TEST(BranchAnswers, OptionalKeysAreLeftOutOrNull) {
    // All optional members are empty, so the encoded object must end after `behind`, whereas both
    // counts are written even when they are zero.
    BranchInfo local{"main", "main", true,         std::nullopt, std::nullopt,
                     0,      0,      std::nullopt, std::nullopt, std::nullopt};
    BranchInfo remote{"x", "origin/x", false, "origin", "origin/y", 3, 4, "abc", "msg", 1000};
    EXPECT_EQ(
        encode(BranchListResponse{"r", "main", {local, remote}}),
        R"({"repo_id":"r","current":"main","branches":[)"
        R"({"name":"main","full_name":"main","current":true,"ahead":0,"behind":0},)"
        R"({"name":"x","full_name":"origin/x","current":false,"remote":"origin","upstream":"origin/y",)"
        R"("ahead":3,"behind":4,"last_commit_sha":"abc","last_commit_message":"msg","last_commit_date":1000}]})");
    // Cleanup candidates treat a missing upstream differently: the key stays and its value is
    // null. The -1 shows that a time before 1970 keeps its sign.
    EXPECT_EQ(encode(CleanupCandidatesResponse{
                  "r", "main", {{"a", 5, std::nullopt, true}, {"b", -1, "o/b", false}}}),
              R"({"repo_id":"r","base":"main","branches":[{"name":"a","last_commit_unix":5,"upstream":null,)"
              R"("merged":true},{"name":"b","last_commit_unix":-1,"upstream":"o/b","merged":false}]})");
    // With no branches the list is written as [] and `current` as an empty text, so a reader finds
    // both keys.
    EXPECT_EQ(encode(BranchListResponse{"r", "", {}}), R"({"repo_id":"r","current":"","branches":[]})");
}

}  // namespace
}  // namespace lb
