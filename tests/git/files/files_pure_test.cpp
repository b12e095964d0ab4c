// The pure pieces of the file commands: Base64, the UTF-8 check's texts, the object name of a
// blob read, template names, and the exact argument lists.
#include <gtest/gtest.h>

#include <string>

#include "src/git/files/files.h"
#include "src/git/process/guard.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

// Calls the helpers behind the file commands directly, with tables of inputs and exact outputs, so
// that a failure points at one function. The blob tests first pass a path through
// validate_repo_path, because blob_object_spec takes its result, and then hand the returned
// argument to show_blob_args to check the final list. The settings test goes further: it runs Git
// with the list from scan_config_args and gives the real output to parse_scan_config.
TEST(EncodeBase64, Rfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\x00?", 4), "//4APw=="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(encode_base64(std::string(in.data(), in.size())), out) << in;
    // The bits 11111011 11111111 split into 62, 63 and 60, which are "+", "/" and "8" in the
    // standard alphabet. The URL-safe alphabet would give "-" and "_".
    EXPECT_EQ(encode_base64(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Utf8Error, NamesTheFirstBadSequenceAsTheReadErrorDoes) {
    // The index counts bytes, and the length covers the bytes that were still valid before the
    // first wrong one: F0 9F 98 followed by "A" gives 3, while E0 80 fails at its second byte and
    // gives 1. Input that merely ends too early is called incomplete instead. The literal before
    // "A" is split because \x would otherwise take the letter as another hex digit.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"plain \xc3\xa9 \xf0\x9f\x98\x80", std::nullopt},
        {"", std::nullopt},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong lead
        {"x\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong 3-byte
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
        {"\xf0\x9f\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 0"},
        {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& [in, want] : cases) {
        auto got = utf8_error(in);
        if (!want) {
            EXPECT_FALSE(got) << *got;
        } else {
            ASSERT_TRUE(got) << *want;
            EXPECT_EQ(*got, *want);
        }
    }
}

TEST(BlobObjectSpec, AcceptsRevisionsOfTheSafeCharactersOnly) {
    test::TempDir dir;
    auto p = validate_repo_path(dir.path(), "img/a b.png");
    ASSERT_TRUE(p);
    const std::string rev128(128, 'a');
    // Lower-case "head" and "index" are keywords: the first becomes HEAD, the second an empty
    // revision, which Git reads as the index. Other accepted text is put before the colon
    // unchanged, up to 128 characters.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"head", "HEAD:img/a b.png"},
        {"index", ":img/a b.png"},
        {"HEAD", "HEAD:img/a b.png"},
        {"HEAD~2", "HEAD~2:img/a b.png"},
        {"abc123^", "abc123^:img/a b.png"},
        {"v1.2.3", "v1.2.3:img/a b.png"},
        {"origin/feature_x", "origin/feature_x:img/a b.png"},
        {rev128, rev128 + ":img/a b.png"},
        {std::string(129, 'a'), std::nullopt},
        {"", std::nullopt},
        {" head", std::nullopt},
        {"Worktree", "Worktree:img/a b.png"},  // exact match only: a revision like any other
        {"-x", std::nullopt},
        {"--output=/tmp/x", std::nullopt},
        {"a:b", std::nullopt},
        {"stash@{0}", std::nullopt},
        {"HEAD@{1}", std::nullopt},
        {"main\xc3\xa9", std::nullopt},
        {"a b", std::nullopt},
    };
    for (const auto& [rev, want] : cases) {
        auto s = blob_object_spec(rev, *p);
        if (!want) {
            ASSERT_FALSE(s) << rev;
            EXPECT_EQ(s.error().code, ErrorCode::InvalidArgument);
            EXPECT_EQ(s.error().message, "unsafe blob revision: " + rev);
            continue;
        }
        ASSERT_TRUE(s) << rev;
        ASSERT_TRUE(std::holds_alternative<ProgramArg>(*s)) << rev;
        EXPECT_EQ(std::get<ProgramArg>(*s).view(), *want);
        // The space in the path needs no quoting, since revision and path travel as a single
        // argument.
        EXPECT_EQ(show_blob_args(std::get<ProgramArg>(*s)).argv(), (std::vector<std::string>{"show", *want}));
    }
    // The work tree is not a Git object, so this keyword gives a different alternative of the
    // variant and no argument for git show.
    auto w = blob_object_spec("worktree", *p);
    ASSERT_TRUE(w);
    EXPECT_TRUE(std::holds_alternative<WorktreeFile>(*w));
}

// Git would take ":1:x" as stage 1 of a file named x. Writing stage 0 out keeps the whole of "1:x"
// as the path.
TEST(BlobObjectSpec, AnIndexPathThatLooksLikeAStageIsReadAtStageZero) {
    test::TempDir dir;
    auto p = validate_repo_path(dir.path(), "1:x");
    ASSERT_TRUE(p);
    auto s = blob_object_spec("index", *p);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::get<ProgramArg>(*s).view(), ":0:1:x");
}

// Without --no-filters, line-ending conversion or a clean filter could change the bytes before
// hashing, and the name would no longer describe the content as sent.
TEST(HashObjectArgs, NoFiltersFromStandardInput) {
    EXPECT_EQ(hash_object_args().argv(),
              (std::vector<std::string>{"hash-object", "--no-filters", "--stdin"}));
}

TEST(TemplateName, StemOrDefault) {
    // Only the last extension goes, so feature.fix.md keeps "feature.fix". A leading dot starts a
    // name and not an extension, which leaves ".md" whole.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"pull_request_template.md", "Default"},
        {"PULL_REQUEST_TEMPLATE.MD", "Default"},
        {"Bug.md", "Bug"},
        {"feature.fix.md", "feature.fix"},
        {".md", ".md"},
        {"noext", "noext"},
        {"trailing.", "trailing"},
    };
    // The "?" stands for a missing name, so that case fails the comparison and does not throw.
    for (const auto& [in, want] : cases) EXPECT_EQ(template_name(in).value_or("?"), want) << in;
    EXPECT_TRUE(has_md_extension("a.md"));
    EXPECT_TRUE(has_md_extension("a.Md"));
    EXPECT_FALSE(has_md_extension(".md"));
    EXPECT_FALSE(has_md_extension("a.mdx"));
    EXPECT_FALSE(has_md_extension("a.markdown"));
    EXPECT_FALSE(has_md_extension("md"));
}

TEST(ScanConfig, OneRunGivesTheLastValueOfEachKeyAsConfigGetWould) {
    EXPECT_EQ(
        scan_config_args().argv(),
        (std::vector<std::string>{"config", "-z", "--get-regexp",
                                  "^(remote\\.origin\\.url|init\\.defaultbranch|branch\\.main\\.name)$"}));
    test::TempRepo repo;
    // The test's global configuration sets init.defaultBranch = main; the repository overrides it.
    repo.git({"config", "init.defaultBranch", "trunk"});
    repo.git({"config", "remote.origin.url", "https://example.invalid/first.git"});
    // Adds a second value to the same key, with white space around it. The later value must win
    // and come out trimmed; its line break is also why the output is separated by NUL (-z).
    repo.git({"config", "--add", "remote.origin.url", " https://example.invalid/second.git\n"});
    // Git ignores case in section and variable names but not in the middle part, so this is a
    // different key and the pattern must not match it.
    repo.git({"config", "remote.Origin.url", "other case: another remote"});
    // An empty value counts as not set.
    repo.git({"config", "branch.main.name", ""});
    auto out = test::runner_git(repo.path(), scan_config_args().argv());
    ASSERT_TRUE(out) << out.error().message;
    const ScanConfig c = parse_scan_config(out->out);
    EXPECT_EQ(c.remote_url, "https://example.invalid/second.git");
    EXPECT_EQ(c.init_default_branch, "trunk");
    EXPECT_EQ(c.main_branch_name, std::nullopt);

    const ScanConfig none = parse_scan_config("");
    EXPECT_FALSE(none.remote_url || none.init_default_branch || none.main_branch_name);
}

}  // namespace
}  // namespace lb
