// The argument rules of the commit command as pure functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/git/commit/commit_args.h"
#include "src/git/process/parsers.h"

namespace lb {
namespace {

using Args = std::vector<std::string>;

struct CoAuthorCase {
    const char* text;  // already trimmed
    bool valid;
};

TEST(CoAuthorRule, AcceptsOnlyNameSpaceAngleAddress) {
    const CoAuthorCase cases[] = {
        {"Ada Lovelace <ada@example.com>", true},
        {"Ada <@>", true},                        // the address is not examined further
        {"Zoë Ünïcode <zoe@example.org>", true},  // non-ASCII names pass
        {"Ada  <ada@example.com>", false},        // two spaces: the name would end in white space
        {"Ada\u00a0 <ada@example.com>", false},   // a no-break space ends the name as well
        {"Ada <ada@example.com", false},          // no final ">"
        {" <ada@example.com>", false},            // no name (the text is trimmed, so this is "<...>")
        {"<ada@example.com>", false},
        {"Ada <>", false},                       // empty address
        {"Ada <ada@example.com>>", false},       // a second ">" at the end
        {"Ada <ada @example.com>", false},       // blank inside the address
        {"Ada <ada\u2003@example.com>", false},  // Unicode white space inside the address
        {"Ada <ada.example.com>", false},        // no "@"
        {"Ada <ada@x<y>", false},
        {"A<da <ada@example.com>", false},    // "<" in the name
        {"Ada\nB <ada@example.com>", false},  // line feed in the name
        {"Ada <a\r@b>", false},
        {"", false},
        {"Ada", false},
        {"Ada <", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_co_author(c.text), c.valid) << c.text;
}

TEST(BuildCommitArgs, PutsOptionsBeforeTrailersInListOrder) {
    auto r = build_commit_args(true, true, {"  A <a@x>\t", "B <b@x>", "A <a@x>"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->argv(),
              (Args{"commit", "-F", "-", "--amend", "--no-verify", "--trailer=Co-authored-by: A <a@x>",
                    "--trailer=Co-authored-by: B <b@x>", "--trailer=Co-authored-by: A <a@x>"}));

    auto plain = build_commit_args(false, false, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->argv(), (Args{"commit", "-F", "-"}));
    EXPECT_FALSE(plain->pathspec_input());
}

// Git takes a space, a tab, a line feed or a carriage return off a trailer's ends itself; any other
// white space around a co-author would reach the commit, and is refused with the rest of the text.
TEST(BuildCommitArgs, TakesOffOnlyTheWhiteSpaceGitTakesOff) {
    for (const char* kept : {" A <a@x>", "A <a@x>\t", "\r\nA <a@x>\n"}) {
        auto r = build_commit_args(false, false, {kept});
        ASSERT_TRUE(r) << kept;
        EXPECT_EQ(r->argv(), (Args{"commit", "-F", "-", "--trailer=Co-authored-by: A <a@x>"})) << kept;
    }
    for (const char* refused :
         {"\u00a0A <a@x>", "A <a@x>\u00a0", "\u3000A <a@x>", "A <a@x>\v", "\fA <a@x>"}) {
        auto r = build_commit_args(false, false, {refused});
        ASSERT_FALSE(r) << refused;
        EXPECT_EQ(r.error().message, std::string("co-author must be \"Name <email>\": ") + refused);
    }
}

TEST(CommitMessageInput, IsTheMessageEndedByOneLineFeed) {
    EXPECT_EQ(commit_message_input("-m looks like an option"), "-m looks like an option\n");
    EXPECT_EQ(commit_message_input("msg\n\nbody"), "msg\n\nbody\n");
}

TEST(BuildCommitArgs, ReportsTheFirstBadCoAuthorTrimmed) {
    auto r = build_commit_args(false, false, {"A <a@x>", "  bad  ", "also bad"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message, "co-author must be \"Name <email>\": bad");
    EXPECT_FALSE(r.error().git_stderr);
    EXPECT_FALSE(r.error().repo_id);

    auto empty = build_commit_args(false, false, {" "});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "co-author must be \"Name <email>\": ");
}

TEST(CommitReadback, ReadsOneRecordOfHeadOnly) {
    auto args = commit_readback_args().argv();
    auto expected = build_log_args(1, 0, false).argv();
    expected.insert(expected.end(), {"HEAD", "--"});
    EXPECT_EQ(args, expected);
    EXPECT_NE(std::find(args.begin(), args.end(), "--max-count=1"), args.end());
}

}  // namespace
}  // namespace lb
