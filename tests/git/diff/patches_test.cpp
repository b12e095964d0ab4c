// git_create_patch, git_apply_patch, git_diff_branches and save_patch_file through the dispatcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "src/git/diff/patch_text.h"
#include "src/platform/dialog.h"
#include "tests/support/git_helpers.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// The system's temporary folder is a private one for each of these tests, so that what the
// commands leave in it can be seen.
class PrivateTmp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* t = std::getenv("TMPDIR")) old_ = t;
        setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (old_) {
            setenv("TMPDIR", old_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    test::TempDir tmp_;
    std::optional<std::string> old_;
};

// The session's repository ("a") and, once made, a clone of it ("b") in the same host.
class Patches : public PrivateTmp, protected test::RepoSession {
  protected:
    test::TempDir dirs;
    const fs::path& a_path = repo.path();
    const std::string& a_id = repo_id;
    fs::path b_path = dirs.path() / "b";

    void make_clones() {
        write(a_path, "latin1.txt", "caf\xe9\nna\xefve\n");
        write(a_path, "image.bin", std::string("\x89PNG\0\0\1\2", 8));
        write(a_path, "text.txt", "1\n2\n3\n");
        write(a_path, "crlf.txt", "c1\r\nc2\r\n");
        write(a_path, "move me.txt", "m1\nm2\nm3\nm4\nm5\n");
        write(a_path, "\xc3\xa9 name.txt", "e\n");
        git(a_path, {"add", "-A"});
        git(a_path, {"commit", "-q", "-m", "init"});
        test::run(dirs.path(), {"git", "clone", "-q", a_path.string(), b_path.string()});
    }
    static void write(const fs::path& dir, const std::string& rel, const std::string& content) {
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    static std::string read(const fs::path& dir, const std::string& rel) {
        return test::read_bytes(dir / rel);
    }
    static std::string git(const fs::path& dir, std::vector<std::string> args) {
        return test::git_in(dir, std::move(args));
    }
};

TEST(PatchText, BinaryAttributeLinesMatchOnlyTheirFile) {
    EXPECT_EQ(binary_attribute_line("a b/c*d?.txt"), "\"/a b/c\\\\*d\\\\?.txt\" -diff\n");
    EXPECT_EQ(binary_attribute_line("q\"\xc3\xa9"), "\"/q\\\"\\303\\251\" -diff\n");
    EXPECT_EQ(apply_lines_args(false, false).argv(),
              (std::vector<std::string>{"apply", "--cached", "--recount", "--whitespace=nowarn", "-"}));
    EXPECT_EQ(apply_lines_args(true, false).argv(),
              (std::vector<std::string>{"apply", "--cached", "--recount", "--reverse", "--whitespace=nowarn",
                                        "-"}));
    EXPECT_EQ(apply_lines_args(false, true).argv(),
              (std::vector<std::string>{"apply", "--recount", "--reverse", "--whitespace=nowarn", "-"}));
}

TEST_F(Patches, APatchFromOneCloneAppliesByteForByteInAnother) {
    make_clones();
    const auto b_id = test::register_repo_in(host, b_path);
    // Configuration in the source that would change a patch's text.
    for (const auto& [k, v] :
         std::vector<std::pair<std::string, std::string>>{{"diff.noprefix", "true"},
                                                          {"color.ui", "always"},
                                                          {"core.quotePath", "false"},
                                                          {"diff.external", "/bin/false"}}) {
        git(a_path, {"config", k, v});
    }
    write(a_path, "latin1.txt", "caf\xe9 cr\xe8me\nna\xefve\n");
    write(a_path, "image.bin", std::string("\x89PNG\0\0\3\4\5", 9));
    write(a_path, "text.txt", "1\ntwo\n3\n");
    write(a_path, "crlf.txt", "c1\r\nC2\r\n");
    write(a_path, "\xc3\xa9 name.txt", "E\n");
    write(a_path, "new \xe9.txt", "new\n");  // a name that is not UTF-8
    git(a_path, {"mv", "move me.txt", "moved.txt"});
    git(a_path, {"add", "-A"});

    EXPECT_EQ(call("git_create_patch", {{"repo_id", a_id}}).value, "\"\"");
    auto made = call("git_create_patch", {{"repo_id", a_id}, {"staged", true}});
    ASSERT_TRUE(made.ok) << made.value;
    const auto patch = json::parse(made.value).get<std::string>();
    EXPECT_NE(patch.find("diff --git a/text.txt b/text.txt\n"), std::string::npos) << patch;
    EXPECT_NE(patch.find("+two\n"), std::string::npos) << patch;
    EXPECT_EQ(patch.find('\x1b'), std::string::npos);
    // The Latin-1 file travels as a binary patch; the JSON text could not carry its bytes.
    auto latin = patch.find("diff --git a/latin1.txt b/latin1.txt\n");
    ASSERT_NE(latin, std::string::npos) << patch;
    EXPECT_EQ(patch.find("GIT binary patch", latin), patch.find('\n', patch.find("index ", latin)) + 1)
        << patch;
    EXPECT_NE(patch.find("\"b/new \\351.txt\""), std::string::npos) << patch;

    auto check = call("git_apply_patch", {{"repo_id", b_id}, {"content", patch}, {"check_only", true}});
    ASSERT_TRUE(check.ok) << check.value;
    EXPECT_EQ(read(b_path, "text.txt"), "1\n2\n3\n");
    EXPECT_EQ(git(b_path, {"status", "--porcelain"}), "");

    auto applied = call("git_apply_patch", {{"repo_id", b_id}, {"content", patch}});
    ASSERT_TRUE(applied.ok) << applied.value;
    EXPECT_EQ(applied.value, R"({"repo_id":")" + b_id + R"(","ok":true})");
    for (const std::string f : {"latin1.txt", "image.bin", "text.txt", "crlf.txt", "moved.txt",
                                "\xc3\xa9 name.txt", "new \xe9.txt"}) {
        EXPECT_EQ(read(b_path, f), read(a_path, f)) << f;
    }
    EXPECT_FALSE(fs::exists(b_path / "move me.txt"));
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});

    // Applied once, the same patch no longer applies: Git's message, nothing changed.
    auto again = call("git_apply_patch", {{"repo_id", b_id}, {"content", patch}, {"check_only", true}});
    ASSERT_FALSE(again.ok);
    auto e = json::parse(again.value);
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["repo_id"], b_id);
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});
}

TEST_F(Patches, UnstagedPatchAndRefusals) {
    make_clones();
    write(a_path, "text.txt", "1\n2\nthree\n");
    git(a_path, {"add", "text.txt"});
    write(a_path, "text.txt", "1\n2\nthree\nfour\n");
    auto unstaged = json::parse(call("git_create_patch", {{"repo_id", a_id}}).value).get<std::string>();
    EXPECT_NE(unstaged.find("+four\n"), std::string::npos);
    EXPECT_EQ(unstaged.find("+three\n"), std::string::npos);

    // A file the repository itself declares diffable text can't travel as a binary patch: the
    // command says so instead of answering a patch with its bytes replaced.
    write(a_path, ".gitattributes", "latin1.txt diff\n");
    write(a_path, "latin1.txt", "caf\xe9 au lait\n");
    auto lossy = call("git_create_patch", {{"repo_id", a_id}});
    ASSERT_FALSE(lossy.ok) << lossy.value;
    EXPECT_EQ(
        json::parse(lossy.value)["message"],
        "cannot make a patch that keeps the bytes of latin1.txt: its changes are not UTF-8 text and its "
        "attributes mark it as text");
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});

    auto empty = call("git_apply_patch", {{"repo_id", "nope"}, {"content", " \n\r\n"}});
    ASSERT_FALSE(empty.ok);
    EXPECT_EQ(json::parse(empty.value)["message"], "patch content is empty");
    EXPECT_EQ(json::parse(empty.value)["code"], "invalid_argument");
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});
}

// A temporary folder that can't be used is an input/output failure like any other: a plain text
// for git_apply_patch, an "io" error for git_create_patch; nothing is applied.
TEST_F(Patches, AnUnusableTemporaryFolderIsReportedAsSuch) {
    make_clones();
    write(a_path, "latin1.txt", "caf\xe9 au lait\n");
    const auto missing = tmp_.path() / "missing";
    setenv("TMPDIR", missing.c_str(), 1);

    auto made = call("git_create_patch", {{"repo_id", a_id}});
    ASSERT_FALSE(made.ok);
    auto e = json::parse(made.value);
    EXPECT_EQ(e["code"], "io");
    EXPECT_EQ(e["message"], "No such file or directory (os error 2)");

    auto applied =
        call("git_apply_patch", {{"repo_id", a_id}, {"content", "diff --git a/text.txt b/text.txt\n"}});
    ASSERT_FALSE(applied.ok);
    EXPECT_EQ(applied.value, "No such file or directory (os error 2)");
    EXPECT_EQ(read(a_path, "text.txt"), "1\n2\n3\n");
}

TEST_F(Patches, BranchSummary) {
    make_clones();
    const auto& id = a_id;
    git(a_path, {"config", "color.ui", "always"});
    git(a_path, {"checkout", "-q", "-b", "feature"});
    write(a_path, "text.txt", "1\n2\n3\n4\n");
    git(a_path, {"commit", "-q", "-am", "add four"});
    write(a_path, "f.txt", "f\n");
    git(a_path, {"add", "f.txt"});
    git(a_path, {"commit", "-q", "-m", "add f"});
    // The names as sent: with blanks around them they are no branches, and Git says so.
    auto padded = call("git_diff_branches", {{"repo_id", id}, {"base", " main "}, {"head", "feature\n"}});
    ASSERT_FALSE(padded.ok);
    EXPECT_EQ(json::parse(padded.value)["git_stderr"], "fatal: bad revision ' main ..feature\n'\n");
    auto r = call("git_diff_branches", {{"repo_id", id}, {"base", "main"}, {"head", "feature"}});
    ASSERT_TRUE(r.ok) << r.value;
    auto text = json::parse(r.value).get<std::string>();
    const auto log = git(a_path, {"log", "--oneline", "--no-color", "-n", "20", "main..feature"});
    const auto stat = git(a_path, {"diff", "--stat", "--no-color", "main..feature"});
    EXPECT_EQ(text, "Commits:\n" + log.substr(0, log.size() - 1) + "\n\nDiff stat:\n" +
                        stat.substr(1, stat.size() - 2));
    EXPECT_EQ(text.find('\x1b'), std::string::npos);

    auto none = json::parse(
        call("git_diff_branches", {{"repo_id", id}, {"base", "feature"}, {"head", "feature"}}).value);
    EXPECT_EQ(none, "Commits:\n\n\nDiff stat:\n");

    struct Case {
        json req;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{{"repo_id", "x"}, {"base", "main"}, {"head", " "}}, "base and head branches are required"},
             {{{"repo_id", "x"}, {"base", "-main"}, {"head", "-x"}}, "Base branch must not start with \"-\""},
             {{{"repo_id", "x"}, {"base", "main"}, {"head", "--output=/tmp/x"}},
              "Head branch must not start with \"-\""},
         }) {
        auto e = call("git_diff_branches", c.req);
        ASSERT_FALSE(e.ok);
        EXPECT_EQ(json::parse(e.value)["message"], c.message);
        EXPECT_EQ(json::parse(e.value)["code"], "invalid_argument");
    }
    auto unknown = call("git_diff_branches", {{"repo_id", id}, {"base", "main"}, {"head", "nope"}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(json::parse(unknown.value)["repo_id"], id);
}

class SavePatch : public ::testing::Test {
  protected:
    HeadlessHost host;
    test::TempDir dir;
    HeadlessSaveDialog& dialog = static_cast<HeadlessSaveDialog&>(host.app().state<SaveDialog>());
    CallResult save(const std::string& content) {
        return host.call("save_patch_file",
                         json{{"req", {{"content", content}, {"file_name", "changes.patch"}}}}.dump());
    }
};

TEST_F(SavePatch, CancelWritesNothingAndAnswersNull) {
    dialog.answer_cancel();
    auto r = save("x");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, "null");
    ASSERT_TRUE(dialog.last_asked());
    EXPECT_EQ(dialog.last_asked()->title, "Save patch");
    EXPECT_EQ(dialog.last_asked()->file_name, "changes.patch");
    ASSERT_EQ(dialog.last_asked()->filters.size(), 1u);
    EXPECT_EQ(dialog.last_asked()->filters[0].name, "Patch");
    EXPECT_EQ(dialog.last_asked()->filters[0].extensions, (std::vector<std::string>{"patch", "diff"}));
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(SavePatch, WritesANewFileOrReplacesAnExistingOneWhole) {
    const auto target = dir.path() / "out \xc3\xa9.patch";
    dialog.answer_path(target.string());
    auto r = save("diff --git a/x b/x\r\n\xc3\xa9\n");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(json::parse(r.value), target.string());
    std::ifstream f(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "diff --git a/x b/x\r\n\xc3\xa9\n");

    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(save("short\n").ok);
    std::ifstream g(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(g), {}), "short\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out \xc3\xa9.patch"});
}

// The process's file-creation mask as the kernel reports it, without setting it.
std::optional<unsigned long> umask_now() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Umask:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 8);
    }
    return std::nullopt;
}

// The mask is shared by every thread of the process and inherited by every Git child it spawns
// meanwhile, so saving a patch must never change it, not even for a moment; a new file still gets
// the usual permissions.
TEST_F(SavePatch, NewFilesFollowTheUmaskWithoutEverChangingIt) {
    if (!umask_now()) GTEST_SKIP() << "no Umask line in /proc/self/status";
    const mode_t old_mask = ::umask(027);
    std::atomic<bool> stop{false};
    std::atomic<int> changed{0};
    std::thread watcher([&] {
        while (!stop) {
            if (auto m = umask_now(); m && *m != 027) ++changed;
        }
    });
    int saved = 0;
    for (int i = 0; i < 300; ++i) {
        const auto target = dir.path() / ("p" + std::to_string(i) + ".patch");
        dialog.answer_path(target.string());
        if (!save("x\n").ok) break;
        ++saved;
    }
    stop = true;
    watcher.join();
    ::umask(old_mask);
    ASSERT_EQ(saved, 300);
    EXPECT_EQ(changed.load(), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "p0.patch").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SavePatch, DialogAndFileFailuresArePlainTexts) {
    dialog.answer_failure("no display");
    auto r = save("x");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, "no display");

    dialog.answer_path((dir.path() / "missing" / "x.patch").string());
    auto missing = save("x");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "No such file or directory (os error 2)");

    dialog.answer_path("relative.patch");
    auto rel = save("x");
    ASSERT_FALSE(rel.ok);
    EXPECT_EQ(rel.value, "not a local file path: relative.patch");
}

}  // namespace
}  // namespace lb
