// Parsers of the tag listing and the remote list, the tag creation arguments, and the candidate
// rules of reference resolution.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "records/answers_branches.h"
#include "records/json_writer.h"
#include "src/git/branches/branch_commands.h"
#include "src/git/branches/ref_listing.h"
#include "src/git/process/guard.h"
#include "tests/git/branches/listing_support.h"
#include "src/git/remotes/remote_commands.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::checked;
using test::record;
using test::TempDir;
using test::TempRepo;
using V = std::vector<std::string>;

// Hands listings to the text parsers, some taken from a real Git repository and others built byte
// by byte, and compares the records that come out. Tag and branch listings are read both as one
// text and through streams fed in pieces, and the two ways must agree. Command builders are
// compared as exact argument vectors, so a moved or missing "--" fails a test. Request checks are
// judged by their error text, and reference names are expanded into ordered candidates without
// running Git.
TEST(TagListParse, RealListingOfEveryKind) {
    TempRepo repo;
    repo.commit_file("f", "1", "tagged commit subject");
    repo.git({"tag", "light"});
    // The -c options set the tagger for this one command, so the name and address expected below
    // differ from the repository's default "Test User". The message holds a name and an address of
    // its own, which must stay in the message and not reach the tagger.
    repo.git({"-c", "user.name=Tag Ger", "-c", "user.email=tagger@example.com", "tag", "-a", "v1", "-m",
              "release \xE2\x80\xA1 Forged Name \xE2\x80\xA1 <forged@x> one"});
    repo.git({"tag", "-a", "empty", "-m", ""});
    repo.git({"tag", "-a", "multi", "-m", "first line\n\nbody text"});
    // The real argument list produces the text, so the format string and the parser are tested
    // against each other.
    auto tags = parse_tag_list(repo.git(tag_list_args().argv()));
    std::map<std::string, TagInfo> m;
    // Indexing by name frees the checks from the listing order. The count is taken from the
    // vector, because a repeated name would collapse into one map entry.
    for (const auto& t : tags) m[t.name] = t;
    ASSERT_EQ(tags.size(), 4u);

    EXPECT_FALSE(m["light"].is_annotated);
    EXPECT_FALSE(m["light"].message);
    EXPECT_FALSE(m["light"].tagger);
    // rev-parse ends its output with a newline, so it is cut to the length of the listed sha
    // before comparing.
    EXPECT_EQ(m["light"].sha, repo.git({"rev-parse", "--short", "light"}).substr(0, m["light"].sha.size()));

    const auto& v1 = m["v1"];
    EXPECT_TRUE(v1.is_annotated);
    EXPECT_EQ(v1.message, "release \xE2\x80\xA1 Forged Name \xE2\x80\xA1 <forged@x> one");
    ASSERT_TRUE(v1.tagger);
    EXPECT_EQ(v1.tagger->name, "Tag Ger");
    EXPECT_EQ(v1.tagger->email, "tagger@example.com");
    // The sha of an annotated tag is the tag object's, not the commit's.
    EXPECT_NE(v1.sha, m["light"].sha);

    EXPECT_TRUE(m["empty"].is_annotated);
    EXPECT_FALSE(m["empty"].message);
    ASSERT_TRUE(m["empty"].tagger);
    EXPECT_EQ(m["empty"].tagger->name, "Test User");
    // The listing asks for the subject only, so "body text" after the blank line is not part of
    // the message.
    EXPECT_EQ(m["multi"].message, "first line");
}

TEST(TagListParse, RecordShapes) {
    struct Case {
        std::string out;
        std::optional<TagInfo> want;
    };
    // Fields come in the order of the listing format: reference, short sha, object type, subject,
    // tagger name, tagger address. A blank reference gives no record, and missing trailing fields
    // read as empty. Only the type "tag", with blanks around it allowed, makes a tag annotated:
    // "Tag" does not, and for "commit" the subject and tagger are dropped. " <<e@x>> " becomes
    // "e@x". An empty tagger name drops the tagger even with an address, while a missing address
    // leaves it with "". "refs/tags/heads/x" loses only its "refs/tags/" prefix.
    const Case cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {record({" ", "abc", "tag"}), std::nullopt},
        {"solo", TagInfo{"solo", "", std::nullopt, std::nullopt, false}},
        {record({"refs/tags/t", " abc "}),
         TagInfo{"t", "abc", std::nullopt, std::nullopt, false, "refs/tags/t"}},
        {record({"refs/tags/t", "abc", "commit", "subject", "Name", "<e@x>"}),
         TagInfo{"t", "abc", std::nullopt, std::nullopt, false, "refs/tags/t"}},
        // The message and the tagger as Git wrote them: white space at their ends is theirs.
        {record({"refs/tags/t", "abc", " tag ", " msg\u00A0", "Name\u00A0", " <<e@x>> "}),
         TagInfo{"t", "abc", " msg\u00A0", GitIdentity{"Name\u00A0", "e@x"}, true, "refs/tags/t"}},
        {record({"refs/tags/t", "abc", "tag", "\u3000", "\u00A0", "<e@x>"}),
         TagInfo{"t", "abc", "\u3000", GitIdentity{"\u00A0", "e@x"}, true, "refs/tags/t"}},
        {record({"refs/tags/t", "abc", "tag", "msg", "", "<e@x>"}),
         TagInfo{"t", "abc", "msg", std::nullopt, true, "refs/tags/t"}},
        {record({"refs/tags/t", "abc", "tag", "", "Name"}),
         TagInfo{"t", "abc", std::nullopt, GitIdentity{"Name", ""}, true, "refs/tags/t"}},
        {record({"refs/tags/t", "abc", "Tag"}),
         TagInfo{"t", "abc", std::nullopt, std::nullopt, false, "refs/tags/t"}},
        {record({"refs/tags/heads/x", "abc", "commit", "", "", ""}),
         TagInfo{"heads/x", "abc", std::nullopt, std::nullopt, false, "refs/tags/heads/x"}},
    };
    for (const auto& c : cases) {
        auto got = parse_tag_list(c.out);
        ASSERT_EQ(got.size(), c.want ? 1u : 0u) << c.out;
        if (!c.want) continue;
        // Comparing the encoded answers checks the encoded fields in one step and prints both
        // texts when they differ.
        EXPECT_EQ(encode(TagListResponse{"r", got}), encode(TagListResponse{"r", {*c.want}})) << c.out;
    }
    // The extra line end after the first record must not yield a record, and the middle record has
    // an empty reference and is dropped. That leaves "a" and "b", in input order.
    auto list =
        parse_tag_list(record({"refs/tags/a", "1", "", "", "", ""}, "\r\n\n") +
                       record({"", "2", "", "", "", ""}) + record({"refs/tags/b", "3", "", "", "", ""}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].sha, "1");
    EXPECT_EQ(list[1].name, "b");
}

// The listings as Git writes them reach the readers in pieces cut anywhere: inside a record, a
// field, a multi-byte character or an ill-formed sequence. Each cut reads as the whole output read
// after replacing its ill-formed UTF-8 did.
TEST(RefListingStream, AnyCutReadsAsTheWholeOutput) {
    // The ill-formed bytes are of different kinds: a lone lead byte (E9, C3), a cut three-byte
    // character (E2 82), a surrogate (ED A0 80), a lone continuation byte (80), a byte never used
    // in UTF-8 (FF), a value above U+10FFFF (F4 90) and an overlong form (C0 AF). The second
    // listing also ends without a newline, in the middle of a character.
    const std::string listings[] = {
        record({"refs/tags/caf\xE9", "1a", "tag", "msg \xF0\x9F\x8C\xB3 tree", "N\xC3\xA9", "<e@x>"}) +
            record({"refs/tags/cut\xE2\x82", "2b", "commit", "", "", ""}) +
            record({"refs/tags/\xED\xA0\x80surrogate", "3c", "tag", "\xC3", "\x80", "<\xFF>"}, "\r\n") + "\n",
        record({"*", "refs/heads/m\xC3\xBC", "refs/remotes/origin/m\xC3\xBC", "ahead 1, behind 2", "ab",
                "sub\xE2\x80\xA8ject", "1700000000", ""}) +
            record({" ", "refs/remotes/origin/HEAD", "", "", "cd", "s", "1", "refs/remotes/origin/main"}) +
            record({" ", "refs/remotes/origin/x\xF4\x90", "", "", "ef", "\xC0\xAF", "2", ""}) + "trailing\xE2",
    };
    const auto tags_json = [](const std::vector<TagInfo>& v) { return encode(TagListResponse{"r", v}); };
    const auto branches_json = [](const std::vector<BranchInfo>& v) {
        return encode(BranchListResponse{"r", "", v});
    };
    // Both readers get both listings, so each is also held to the rule on text laid out for the
    // other.
    for (const auto& out : listings) {
        // The expected result comes from repairing the whole text first. The streams below get the
        // raw bytes of out instead, so they have to reach the same repair across piece borders.
        const std::string text = sanitize_utf8(out);
        const auto want_tags = tags_json(parse_tag_list(text));
        const auto want_branches = branches_json(parse_branch_list(text));
        // Every piece size, and every cut into two pieces.
        std::vector<std::vector<std::string_view>> cuts;
        // With 5 bytes and size 2 the pieces are 2, 2 and 1 long, since substr stops at the end of
        // the text.
        for (std::size_t size = 1; size <= out.size(); ++size) {
            auto& pieces = cuts.emplace_back();
            for (std::size_t at = 0; at < out.size(); at += size)
                pieces.push_back(std::string_view(out).substr(at, size));
        }
        // The cuts at 0 and at out.size() make one piece empty, so feeding nothing is covered too.
        // The views point into out, which outlives them.
        for (std::size_t at = 0; at <= out.size(); ++at)
            cuts.push_back({std::string_view(out).substr(0, at), std::string_view(out).substr(at)});
        for (const auto& pieces : cuts) {
            std::vector<TagInfo> tags;
            std::vector<BranchInfo> branches;
            // New streams are made for each cut, so that no pending text passes from one cut to
            // the next. The callbacks write to the vectors by reference, which is why those are
            // declared first.
            TagListStream tag_stream([&](TagInfo&& t) { tags.push_back(std::move(t)); });
            BranchListStream branch_stream([&](BranchInfo&& b) { branches.push_back(std::move(b)); });
            for (auto piece : pieces) {
                tag_stream.feed(piece);
                branch_stream.feed(piece);
            }
            // finish has to follow the last feed: it tells the stream that no more bytes will
            // come. The tail "trailing\xE2" has neither a newline nor a complete character, so
            // only then can it be settled.
            tag_stream.finish();
            branch_stream.finish();
            ASSERT_EQ(tags_json(tags), want_tags) << pieces.size() << " pieces, the first " << pieces[0].size();
            ASSERT_EQ(branches_json(branches), want_branches)
                << pieces.size() << " pieces, the first " << pieces[0].size();
        }
    }
}

TEST(TagAnswers, KeysInOrderAndLeftOut) {
    // The text is compared exactly, so key order counts. A tag without message or tagger leaves
    // those keys out, unlike the unresolved sha below, which is written as null.
    EXPECT_EQ(
        encode(TagListResponse{
            "r",
            {{"a", "1", std::nullopt, std::nullopt, false}, {"b", "2", "m", GitIdentity{"N", "e"}, true}}}),
        R"({"repo_id":"r","tags":[{"name":"a","sha":"1","is_annotated":false},)"
        R"({"name":"b","sha":"2","message":"m","tagger":{"name":"N","email":"e"},"is_annotated":true}]})");
    EXPECT_EQ(encode(ResolveRefResponse{"r", std::nullopt}), R"({"repo_id":"r","sha":null})");
    EXPECT_EQ(encode(ResolveRefResponse{"r", "abc"}), R"({"repo_id":"r","sha":"abc"})");
    EXPECT_EQ(encode(RemoteListResponse{"r", {{"o", "f", "p"}}}),
              R"({"repo_id":"r","remotes":[{"name":"o","fetch_url":"f","push_url":"p"}]})");
}

TEST(TagArgs, ExactLists) {
    EXPECT_EQ(tag_list_args().argv(),
              (V{"tag", "-l",
                 "--format=%(refname)%00%(objectname:short)%00%(objecttype)%00%(subject)%00%(taggername)%00"
                 "%(taggeremail)%00"}));
    // The "--" ends the options, so a tag name can't be taken for one.
    EXPECT_EQ(tag_delete_args(checked("v1")).argv(), (V{"tag", "-d", "--", "v1"}));
    // The suffix ^{commit} makes Git follow an annotated tag to its commit, and -q keeps a failed
    // lookup from printing an error.
    EXPECT_EQ(resolve_candidate_args(ProgramArg::made_here("refs/tags/v1^{commit}")).argv(),
              (V{"rev-parse", "--verify", "-q", "refs/tags/v1^{commit}"}));
}

// Request values checked in the command's order, then the argument list and the message that goes
// on standard input.
TEST(TagCreateArgs, Table) {
    using O = std::optional<std::string>;
    // An empty error means that the request must pass, and then args and input are compared.
    // Otherwise only the error is checked.
    struct Case {
        std::string name;
        O ref, message;
        bool annotated;
        V args;
        O input;
        std::string error;
    };
    // A message that isn't blank makes the tag annotated even when the flag is false, and a blank
    // one, no-break and ideographic spaces included, counts as none. The message travels by "-F -"
    // on standard input, so "-n" can't act as an option. A blank ref is left out, but " HEAD~1 "
    // is passed on with its blanks. The name follows without "--", which is why a leading "-" has
    // to be refused. With the ref "-x" and no message, the ref error is the one reported, so the
    // ref is checked before the message.
    const Case cases[] = {
        // Each text as sent: Git refuses a name that ends in a blank rather than make "v1" of it,
        // and cleans a message itself (the no-break space it keeps).
        {" v1 ", O{}, O{}, false, {"tag", " v1 "}, O{}, ""},
        {"v1\t", O{}, O{}, false, {"tag", "v1\t"}, O{}, ""},
        {"v1", O{" HEAD~1 "}, O{}, false, {"tag", "v1", " HEAD~1 "}, O{}, ""},
        {"v1", O{"  "}, O{}, false, {"tag", "v1"}, O{}, ""},
        {"v1",
         O{},
         O{"  padded message "},
         false,
         {"tag", "-a", "v1", "-F", "-"},
         O{"  padded message "},
         ""},
        {"v1", O{}, O{"rel\u00A0"}, false, {"tag", "-a", "v1", "-F", "-"}, O{"rel\u00A0"}, ""},
        {"v1", O{}, O{"\u00A0\u3000"}, false, {"tag", "v1"}, O{}, ""},
        {"v1", O{"abc"}, O{"m"}, true, {"tag", "-a", "v1", "-F", "-", "abc"}, O{"m"}, ""},
        {"v1", O{}, O{"-n"}, false, {"tag", "-a", "v1", "-F", "-"}, O{"-n"}, ""},
        {"v1", O{}, O{"   "}, true, {}, O{}, "An annotated tag needs a message"},
        {"v1", O{"-x"}, O{}, true, {}, O{}, "Ref must not start with \"-\""},
        {"  ", O{}, O{}, false, {}, O{}, "tag name must not be empty"},
        {"-d", O{}, O{"m"}, false, {}, O{}, "Tag name must not start with \"-\""},
    };
    for (const auto& c : cases) {
        TagCreateRequest req{"r", c.name, c.ref, c.message, c.annotated};
        auto r = checked_tag_create(req);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            // The builder is told only whether there is a message. Its text is compared separately
            // as the input.
            EXPECT_EQ(tag_create_args(r->name, r->ref, r->message.has_value()).argv(), c.args) << c.name;
            EXPECT_EQ(r->message, c.input) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
            EXPECT_EQ(r.error().message, c.error);
            // The request names repository "r", yet the error carries no repository.
            EXPECT_FALSE(r.error().repo_id);
        }
    }
}

TEST(RemoteArgs, ExactLists) {
    // The URL begins with "-" and holds a blank: it must stay one unchanged argument, placed after
    // "--".
    const RemoteUrlArgs a{checked("origin"), "-u with space"};
    EXPECT_EQ(remote_add_args(a).argv(), (V{"remote", "add", "--", "origin", "-u with space"}));
    EXPECT_EQ(remote_set_url_args(a).argv(), (V{"remote", "set-url", "--", "origin", "-u with space"}));
    EXPECT_EQ(remote_remove_args(checked("origin")).argv(), (V{"remote", "remove", "--", "origin"}));
}

TEST(RemoteListParse, RealOutputWithSpacesOrderAndPushUrls) {
    TempRepo repo;
    TempDir other;
    // The directory name holds a space, so a parser that split the line at each blank would cut
    // the URL.
    auto spaced = (other.path() / "My Repos" / "project").string();
    repo.git({"remote", "add", "origin", spaced});
    repo.git({"remote", "add", "Upstream", "https://example.com/u.git"});
    repo.git({"remote", "set-url", "--add", "--push", "Upstream", "https://example.com/p1.git"});
    // With two push URLs Git prints two push lines for the remote, and the later one wins: p2 is
    // expected, not p1.
    repo.git({"remote", "set-url", "--add", "--push", "Upstream", "https://example.com/p2.git"});
    auto list = parse_remote_list(repo.git({"remote", "-v"}));
    ASSERT_EQ(list.size(), 2u);
    // "Upstream" was added second but is listed first, as capitals come before small letters in
    // byte order.
    EXPECT_EQ(list[0].name, "Upstream");
    EXPECT_EQ(list[0].fetch_url, "https://example.com/u.git");
    EXPECT_EQ(list[0].push_url, "https://example.com/p2.git");
    EXPECT_EQ(list[1].name, "origin");
    EXPECT_EQ(list[1].fetch_url, spaced);
    EXPECT_EQ(list[1].push_url, spaced);
    // Without -v Git prints bare names. Such lines have no URL and give no remotes.
    EXPECT_TRUE(parse_remote_list(repo.git({"remote"}) + "  \n").size() == 0);
}

TEST(RemoteListParse, LineShapes) {
    // The last line has no newline and must still be read. Lines may end in "\r\n", and the name
    // may be parted from the URL by a tab or a space.
    std::string out =
        "origin\tC:/My Repos/project (fetch)\r\n"
        "origin\tC:/My Repos/project (push)\r\n"
        "\n"
        "fetchonly\t/a (fetch)\n"
        "pushonly /b (push)\n"
        "mirror\t/m (mirror)\n"
        "nospace\n"
        "glued(fetch) x\n"
        "twice\t/1 (push)\n"
        "twice\t/2 (push)\n"
        "  padded\t /p  (fetch)";
    auto list = parse_remote_list(out);
    std::map<std::string, RemoteInfo> m;
    for (const auto& r : list) m[r.name] = r;
    // The fetch and push lines of one name merge into one entry. The six are origin, fetchonly,
    // pushonly, mirror, twice and padded.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(m["origin"].fetch_url, "C:/My Repos/project");
    EXPECT_EQ(m["origin"].push_url, "C:/My Repos/project");
    EXPECT_EQ(m["fetchonly"].push_url, "");
    EXPECT_EQ(m["pushonly"].fetch_url, "");
    EXPECT_EQ(m["pushonly"].push_url, "/b");
    // The "(mirror)" line is neither fetch nor push, so the remote is listed but both its URLs
    // stay empty.
    EXPECT_EQ(m["mirror"].fetch_url, "");
    EXPECT_EQ(m["mirror"].push_url, "");
    EXPECT_EQ(m["twice"].push_url, "/2");
    // A URL is taken as written (a path may begin or end in a blank); a name holds no blank.
    EXPECT_EQ(m["padded"].fetch_url, " /p ");
    // This line has a blank but doesn't end in a kind in parentheses, so it is skipped.
    EXPECT_FALSE(m.count("glued(fetch)"));
    EXPECT_FALSE(m.count("nospace"));
    EXPECT_TRUE(parse_remote_list(" \n\r\n").empty());
}

TEST(ResolveRules, NameRuleAndCandidates) {
    struct Case {
        RefKind kind;
        std::string name;
        bool valid;
    };
    // A commit must be a hexadecimal id in either letter case, so even "HEAD" is refused. For
    // branches and tags the cases refuse an empty name, a leading "-" and a range such as "a..b",
    // while a blank inside the name passes.
    const Case cases[] = {
        {RefKind::branch, "main", true},      {RefKind::branch, "a b", true},
        {RefKind::branch, "", false},         {RefKind::branch, "-x", false},
        {RefKind::tag, "a..b", false},        {RefKind::tag, "v1.0", true},
        {RefKind::commit, "aBc123", true},    {RefKind::commit, "HEAD", false},
        {RefKind::commit, "main", false},     {RefKind::commit, "-1", false},
        {RefKind::commit, "abc..def", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_resolve_name(c.kind, c.name), c.valid) << c.name;

    // Order matters here: the local branch comes first, then each remote in the order given. The
    // last candidate takes the name as already holding its remote, the way "origin/f" would.
    EXPECT_EQ(qualify_ref_name(RefKind::branch, "f/x", {"origin", "up"}),
              (std::vector<std::string>{"refs/heads/f/x", "refs/remotes/origin/f/x", "refs/remotes/up/f/x",
                                        "refs/remotes/f/x"}));
    EXPECT_EQ(qualify_ref_name(RefKind::branch, "f", {}), (std::vector<std::string>{"refs/heads/f"}));
    // A full name is that reference alone.
    EXPECT_EQ(qualify_ref_name(RefKind::branch, "refs/remotes/origin/f", {"origin"}),
              (std::vector<std::string>{"refs/remotes/origin/f"}));
    EXPECT_EQ(qualify_ref_name(RefKind::branch, "refs/heads/f", {"origin"}),
              (std::vector<std::string>{"refs/heads/f"}));
    // Remotes play no part for a tag, which has a single candidate.
    EXPECT_EQ(qualify_ref_name(RefKind::tag, "v1", {"origin"}), (std::vector<std::string>{"refs/tags/v1"}));
    EXPECT_EQ(qualify_ref_name(RefKind::tag, "refs/tags/v1", {"origin"}),
              (std::vector<std::string>{"refs/tags/v1"}));
    // A commit id isn't a reference name, so it gets no prefix.
    EXPECT_EQ(qualify_ref_name(RefKind::commit, "abc", {"origin"}), (std::vector<std::string>{"abc"}));
}

}  // namespace
}  // namespace lb
