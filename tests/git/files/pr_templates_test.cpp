// Pull-request templates through the dispatcher: the fixed places, their order, names and limits,
// and links that lead out of the repository.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/git/files/files_test_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace files_test;
using test::RepoSession;

// Checks the list that repo_pr_templates returns for work trees holding files, folders, pipes and
// links. templates() makes the call and entry() builds one expected item, so comparing whole
// arrays fixes the order as well as the content. A candidate that cannot be used is left out
// without an error. Since an empty list does not prove that nothing was touched, one test also
// watches the outside files for being opened.
json templates(RepoSession& s) {
    return s.ok("repo_pr_templates");
}

json entry(std::string_view name, std::string_view path, std::string_view content) {
    return json{{"name", name}, {"path", path}, {"content", content}};
}

TEST(PrTemplates, NoneAnswersAnEmptyList) {
    RepoSession s;
    auto r = s.call("repo_pr_templates");
    ASSERT_TRUE(r.ok) << r.value;
    // Compares the raw text, so that null or an object would fail.
    EXPECT_EQ(r.value, "[]");
}

TEST(PrTemplates, SingleFilesFirstThenEachFolderInByteOrder) {
    RepoSession s;
    s.repo.write(".github/pull_request_template.md", "default\n");
    s.repo.write(".github/pull_request_template/bug.md", "bug\n");
    s.repo.write(".github/pull_request_template/Feature.MD", "feature\n");
    s.repo.write(".github/pull_request_template/notes.txt", "not a template\n");
    s.repo.write(".gitlab/merge_request_templates/Release.md", "release\n");
    s.repo.write("DOCS/Pull_Request_Template.md", "docs\n");
    // Single files from all places come first, then the folders. Byte order puts "Feature" (F is
    // 0x46) before "bug" (b is 0x62). DOCS and .MD show that case is ignored when matching, while
    // each path keeps its spelling on disk.
    EXPECT_EQ(templates(s),
              json::array({entry("Default", ".github/pull_request_template.md", "default\n"),
                           entry("Default", "DOCS/Pull_Request_Template.md", "docs\n"),
                           entry("Feature", ".github/pull_request_template/Feature.MD", "feature\n"),
                           entry("bug", ".github/pull_request_template/bug.md", "bug\n"),
                           entry("Release", ".gitlab/merge_request_templates/Release.md", "release\n")}));
}

TEST(PrTemplates, AFileSpelledInUpperCaseIsFoundUnderItsOwnSpelling) {
    RepoSession s;
    s.repo.write("PULL_REQUEST_TEMPLATE.MD", "upper\n");
    EXPECT_EQ(templates(s), json::array({entry("Default", "PULL_REQUEST_TEMPLATE.MD", "upper\n")}));
}

TEST(PrTemplates, PassesOverWhatCannotBeATemplate) {
    RepoSession s;
    const std::string dir = ".gitlab/merge_request_templates/";
    // 262,144 bytes is 256 KiB and still accepted; one byte more is passed over.
    s.repo.write(dir + "at-limit.md", std::string(262'144, 'a'));
    s.repo.write(dir + "too-large.md", std::string(262'145, 'a'));
    // The byte E9 opens a three-byte UTF-8 sequence, but a line break follows, so the text is
    // invalid.
    s.repo.write(dir + "latin1.md", "caf\xe9\n");
    fs::create_directories(s.repo.path() / (dir + "folder.md"));
    // Opening a FIFO for reading can wait for a writer without end, so this would hang a reader
    // that does not check the kind of file first.
    ASSERT_EQ(::mkfifo((s.repo.path() / (dir + "pipe.md")).c_str(), 0644), 0);
    // A folder where a single file is expected.
    fs::create_directories(s.repo.path() / "pull_request_template.md");
    auto got = templates(s);
    ASSERT_EQ(got.size(), 1u) << got.dump().substr(0, 300);
    EXPECT_EQ(got[0]["path"], dir + "at-limit.md");
}

TEST(PrTemplates, ALinkOutOfTheRepositoryIsNotRead) {
    RepoSession s;
    test::TempDir home;
    std::ofstream(home.path() / "id_ed25519") << "PRIVATE KEY\n";
    fs::create_directories(home.path() / "templates");
    std::ofstream(home.path() / "templates/leak.md") << "PRIVATE\n";
    fs::create_directories(s.repo.path() / ".github");
    fs::create_symlink(home.path() / "id_ed25519", s.repo.path() / ".github/pull_request_template.md");
    fs::create_directory_symlink(home.path() / "templates", s.repo.path() / "docs");
    fs::create_directories(s.repo.path() / ".gitlab");
    // Resolved from .gitlab, this leads to the repository's own .git/config: inside the root, yet
    // still not to be read.
    fs::create_symlink("../.git/config", s.repo.path() / ".gitlab/merge_request_templates");
    // A link that stays inside the repository is followed.
    s.repo.write("shared/pr.md", "shared\n");
    fs::create_symlink("shared/pr.md", s.repo.path() / "pull_request_template.md");
    EXPECT_EQ(templates(s), json::array({entry("Default", "pull_request_template.md", "shared\n")}));
}

TEST(PrTemplates, AFileOutsideTheRepositoryIsNeverOpened) {
    RepoSession s;
    test::TempDir outside;
    const fs::path fifo = outside.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(s.repo.path() / ".github");
    fs::create_symlink(fifo, s.repo.path() / ".github/pull_request_template.md");
    // The same pipe through a relative link, so that both an absolute target and one climbing out
    // with ".." are covered.
    fs::create_symlink(fs::relative(fifo, s.repo.path()), s.repo.path() / "pull_request_template.md");
    fs::create_directories(s.repo.path() / ".gitlab");
    fs::create_directory_symlink(outside.path(), s.repo.path() / ".gitlab/merge_request_templates");
    std::ofstream(outside.path() / "leak.md") << "PRIVATE\n";

    // The watches start after the setup, because creating leak.md would itself count as an opening
    // in the watched folder.
    const OpenWatch pipe(fifo), folder(outside.path());
    EXPECT_EQ(templates(s), json::array());
    // Opening the FIFO would wake a writer waiting on it; listing the folder shows its names.
    EXPECT_FALSE(pipe.opened());
    // A watch on a folder reports the opening of the folder itself and of files directly in it, so
    // reading leak.md would show here too.
    EXPECT_FALSE(folder.opened());
}

// An unknown id must give an error, not the empty list of a repository without templates.
TEST(PrTemplates, AnUnknownRepositoryIsRefused) {
    RepoSession s;
    test::expect_error(s.call("repo_pr_templates", {{"repo_id", "nope"}}),
                       {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
}

}  // namespace
}  // namespace lb
