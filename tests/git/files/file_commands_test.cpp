// Reading, writing and deleting working-tree files and reading blobs, through the dispatcher on
// real repositories. The refusal of hostile paths is in files_headless_program_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/git/files/files.h"
#include "tests/git/files/files_test_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace files_test;
using test::ExpectedError;
using test::RepoSession;

// Git computes the expected name itself, from the bytes on its standard input. Without
// --no-filters a conversion set in the repository could change the bytes before they are hashed.
std::string blob_name(const test::TempRepo& repo, std::string_view bytes) {
    return test::trim_nl(repo.git({"hash-object", "--no-filters", "--stdin"}, bytes));
}

TEST(ReadRepoFile, AnswersTheBytesUnchangedWithTheirBlobName) {
    RepoSession s;
    // With line-ending conversion on, the name still identifies the bytes as they lie on disk.
    s.repo.git({"config", "core.autocrlf", "true"});
    // These are contents that a helpful reader would spoil: nothing at all, a byte order mark with
    // CRLF endings, trailing blanks without a final newline, and a path whose name starts and ends
    // with a space.
    const std::pair<std::string, std::string> files[] = {
        {"empty.txt", ""},
        {"bom.txt",
         "\xef\xbb\xbf"
         "first\r\nsecond\r\n"},
        {"no-final-newline.txt", "last line  "},
        {"dir/ spaced name .txt", "kept\n"},
    };
    for (const auto& [path, bytes] : files) {
        s.repo.write(path, bytes);
        auto a = s.ok("fs_read_repo_file", {{"path", path}});
        // The whole answer is compared, so an extra or missing field fails as well as a wrong
        // value.
        EXPECT_EQ(a, (json{{"repo_id", s.repo_id},
                           {"path", path},
                           {"content", bytes},
                           {"sha", blob_name(s.repo, bytes)}}))
            << path;
    }
    // This is Git's SHA-1 name for the empty blob, written out so that one check does not rest on
    // the helper.
    EXPECT_EQ(s.ok("fs_read_repo_file", {{"path", "empty.txt"}})["sha"],
              "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    // The answer's path is the normalised one.
    EXPECT_EQ(s.ok("fs_read_repo_file", {{"path", "./dir//x/../ spaced name .txt"}})["path"],
              "dir/ spaced name .txt");
}

TEST(ReadRepoFile, FailuresNameThePathAndTheReason) {
    RepoSession s;
    // The byte 89 is a UTF-8 continuation byte with nothing before it to continue. It follows the
    // three letters, hence index 3 in the expected message.
    s.repo.write("image.bin", std::string("GIF\x89\x01", 5));
    s.repo.write("folder/x.txt", "x");
    // Nobody ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((s.repo.path() / "pipe").c_str(), 0644), 0);
    {
        // Sparse: larger than any read may be, without writing 50 MB.
        const int fd = ::open((s.repo.path() / "huge.log").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // One byte over the limit of 52428800, which is 50 times 1024 times 1024, so the case sits
        // right at the boundary.
        ASSERT_EQ(::ftruncate(fd, 52'428'801), 0);
        ::close(fd);
    }
    // A missing file or folder is the one case with a code of its own, not_found; the other
    // reasons share io and differ in the message.
    const std::pair<std::string, ExpectedError> cases[] = {
        {"missing.txt", {"not_found", "read missing.txt: No such file or directory (os error 2)"}},
        {"nowhere/missing.txt",
         {"not_found", "read nowhere/missing.txt: No such file or directory (os error 2)"}},
        {"image.bin", {"io", "read image.bin: invalid utf-8 sequence of 1 bytes from index 3"}},
        {"folder", {"io", "read folder: Is a directory (os error 21)"}},
        {"pipe", {"io", "read pipe: not a regular file"}},
        {"huge.log", {"io", "read huge.log: file is larger than 52428800 bytes"}},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        test::expect_error(s.call("fs_read_repo_file", {{"path", path}}), want);
    }
}

TEST(WriteRepoFile, NewFilesGetTheirFoldersAndUsualPermissions) {
    RepoSession s;
    auto a = s.ok("fs_write_repo_file", {{"path", "new/deeper/notes.md"}, {"content", "# Notes\r\n"}});
    // A write answers in the same shape as a read, so a client can take the answer as the file's
    // new state without reading it again.
    EXPECT_EQ(a, (json{{"repo_id", s.repo_id},
                       {"path", "new/deeper/notes.md"},
                       {"content", "# Notes\r\n"},
                       {"sha", blob_name(s.repo, "# Notes\r\n")}}));
    EXPECT_EQ(test::read_bytes(s.repo.path() / "new/deeper/notes.md"), "# Notes\r\n");
    // These are the permissions a file created in the ordinary way would have: with a umask of
    // 022, 0644.
    EXPECT_EQ(mode_of(s.repo.path() / "new/deeper/notes.md"), 0666 & ~current_umask());
    // Content goes through a temporary file in the target's own folder, and none may be left there
    // after a successful write.
    EXPECT_TRUE(temp_files_in(s.repo.path() / "new/deeper").empty());
}

TEST(WriteRepoFile, AnExistingFileKeepsItsModeAndIsReplacedWhole) {
    RepoSession s;
    s.repo.write("run.sh", "#!/bin/sh\necho old\n");
    // The mode 0750 is unlike what a new file would get, as it has execute bits. A replacement
    // that did not copy the old mode would show below.
    ASSERT_EQ(::chmod((s.repo.path() / "run.sh").c_str(), 0750), 0);
    s.ok("fs_write_repo_file", {{"path", "run.sh"}, {"content", "#!/bin/sh\necho new\n"}});
    EXPECT_EQ(test::read_bytes(s.repo.path() / "run.sh"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(mode_of(s.repo.path() / "run.sh"), 0750u);
    EXPECT_TRUE(temp_files_in(s.repo.path()).empty());
}

TEST(WriteRepoFile, TheBlobNameGuardsAgainstChangesOnDisk) {
    RepoSession s;
    s.repo.write("conf.ini", "a=1\n");
    // The name from the read is the token a client sends back as expected_sha when it saves.
    const std::string first = s.ok("fs_read_repo_file", {{"path", "conf.ini"}})["sha"];

    // One error covers the mismatches in this test, whether the file has moved on or the name is
    // malformed.
    const ExpectedError changed{"invalid_argument",
                                "conf.ini: changed on disk since it was opened; reload before saving",
                                std::nullopt, s.repo_id};
    // The name as sent: with white space around it, it is no blob's name.
    test::expect_error(
        s.call("fs_write_repo_file",
               {{"path", "conf.ini"}, {"content", "a=2\n"}, {"expected_sha", " \n" + first + "\t\n"}}),
        changed);
    // The content is checked after the refusals too, since an error that came after the write
    // would be no protection.
    EXPECT_EQ(s.repo.read("conf.ini"), "a=1\n");
    // The answer's name is the token for the next save.
    auto saved =
        s.ok("fs_write_repo_file", {{"path", "conf.ini"}, {"content", "a=2\n"}, {"expected_sha", first}});
    const std::string second = saved["sha"];
    EXPECT_EQ(second, blob_name(s.repo, "a=2\n"));

    // The client's own save has made the first token stale: the file now holds a=2, so a second
    // save with the old token is refused.
    test::expect_error(
        s.call("fs_write_repo_file", {{"path", "conf.ini"}, {"content", "a=3\n"}, {"expected_sha", first}}),
        changed);
    std::string upper = second;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Names are compared as exact text, so upper-case hex digits do not match although they spell
    // the same number.
    test::expect_error(
        s.call("fs_write_repo_file", {{"path", "conf.ini"}, {"content", "a=3\n"}, {"expected_sha", upper}}),
        changed);
    EXPECT_EQ(s.repo.read("conf.ini"), "a=2\n");

    // Someone else changes the file: the old token no longer fits.
    s.repo.write("conf.ini", "a=9\n");
    test::expect_error(
        s.call("fs_write_repo_file", {{"path", "conf.ini"}, {"content", "a=3\n"}, {"expected_sha", second}}),
        changed);
    EXPECT_EQ(s.repo.read("conf.ini"), "a=9\n");

    // Writing what is already there gives the same name again.
    const std::string now = s.ok("fs_read_repo_file", {{"path", "conf.ini"}})["sha"];
    // The name depends on the bytes alone, so a save without a change passes the check and leaves
    // the token valid.
    EXPECT_EQ(s.ok("fs_write_repo_file",
                   {{"path", "conf.ini"}, {"content", "a=9\n"}, {"expected_sha", now}})["sha"],
              now);
}

TEST(WriteRepoFile, ANameForAFileThatIsNotThereNeverMatches) {
    RepoSession s;
    // The second name is that of an empty blob, and the content sent is empty as well. A missing
    // file must still not pass for an empty one.
    for (const std::string expected : {"", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"}) {
        test::expect_error(
            s.call("fs_write_repo_file",
                   {{"path", "made/later.txt"}, {"content", ""}, {"expected_sha", expected}}),
            {"invalid_argument", "made/later.txt: changed on disk since it was opened; reload before saving",
             std::nullopt, s.repo_id});
    }
    // The folders were made before the check; the file was not.
    EXPECT_TRUE(fs::is_directory(s.repo.path() / "made"));
    // A refused save must not create the file. The second round of the loop also relies on it
    // being absent.
    EXPECT_FALSE(fs::exists(s.repo.path() / "made/later.txt"));
}

TEST(WriteRepoFile, ALinkIsNeverWrittenThrough) {
    RepoSession s;
    s.repo.write("real.txt", "real\n");
    // The target is an ordinary file in the same repository, so the refusal is about the link
    // itself and not about where it leads.
    fs::create_symlink("real.txt", s.repo.path() / "alias.txt");
    test::expect_error(
        s.call("fs_write_repo_file", {{"path", "alias.txt"}, {"content", "evil\n"}}),
        {"invalid_argument", "refusing to overwrite symlink: alias.txt", std::nullopt, s.repo_id});
    // Both sides have to survive: the target keeps its content, and the link below is still a link
    // and was not replaced by a regular file.
    EXPECT_EQ(s.repo.read("real.txt"), "real\n");
    EXPECT_EQ(fs::read_symlink(s.repo.path() / "alias.txt"), "real.txt");
    EXPECT_TRUE(temp_files_in(s.repo.path()).empty());
}

TEST(WriteRepoFile, AFailedReplacementLeavesTheTargetAndNoTemporaryFile) {
    RepoSession s;
    // Writing the inner file creates the folder "taken", and gives the test something that would
    // be lost if the folder were replaced.
    s.repo.write("taken/inner.txt", "inner\n");
    // The rename fails: a folder stands where the file would go.
    test::expect_error(s.call("fs_write_repo_file", {{"path", "taken"}, {"content", "x"}}),
                       {"io", "write taken: Is a directory (os error 21)", std::nullopt, s.repo_id});
    EXPECT_EQ(s.repo.read("taken/inner.txt"), "inner\n");
    // The temporary file for "taken" would lie beside it, in the root of the repository, so that
    // is where leftovers are looked for.
    EXPECT_TRUE(temp_files_in(s.repo.path()).empty());

    // The temporary file cannot be made: the folder is read-only (root may write anyway).
    if (::geteuid() != 0) {
        s.repo.write("locked/file.txt", "old\n");
        // Creating a file takes write permission on its folder, not on the file being replaced. So
        // this save fails although file.txt itself could be written.
        ASSERT_EQ(::chmod((s.repo.path() / "locked").c_str(), 0555), 0);
        // The answer is only stored here, and the folder gets its permissions back before anything
        // is asserted. A failing check would otherwise return early and leave a folder that can't
        // be emptied.
        auto r = s.call("fs_write_repo_file", {{"path", "locked/file.txt"}, {"content", "new\n"}});
        ::chmod((s.repo.path() / "locked").c_str(), 0755);
        // The rest of the temporary file's name is not known in advance, so the message is
        // compared up to ".tmp" by looking for the prefix at position 0.
        const std::string prefix = "write locked/file.txt: Permission denied (os error 13) at path \"" +
                                   (s.repo.path() / "locked").string() + "/.tmp";
        // The value is parsed as an error on the next line, which makes no sense for a successful
        // answer, so the test stops here.
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(json::parse(r.value)["message"].get<std::string>().rfind(prefix, 0), 0u) << r.value;
        EXPECT_EQ(s.repo.read("locked/file.txt"), "old\n");
    }
}

TEST(DeleteRepoFile, TakesABackupFirstAndRefusesFolders) {
    RepoSession s;
    s.repo.commit_file("keep.txt", "k\n", "first");
    // This text is in no commit and not in the index, so once the file is deleted the backup is
    // the one place that has it.
    s.repo.write("keep.txt", "unsaved work\n");
    s.repo.write("dir/a.txt", "a\n");

    test::expect_error(s.call("fs_delete_repo_file", {{"path", "dir"}}),
                       {"invalid_argument", "refusing to delete directory: dir", std::nullopt, s.repo_id});
    // The refusal has to come before the backup is taken, or failed calls would pile up refs.
    EXPECT_TRUE(test::backup_refs(s.repo).empty()) << "a refused folder took a backup";

    EXPECT_EQ(s.ok("fs_delete_repo_file", {{"path", "keep.txt"}}),
              (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_FALSE(fs::exists(s.repo.path() / "keep.txt"));
    const auto refs = test::backup_refs(s.repo);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("delete-file"), std::string::npos) << refs[0];
    // The backup ref can be read like any revision, and it holds the file as it was on disk, not
    // the committed "k".
    EXPECT_EQ(s.repo.git({"show", refs[0] + ":keep.txt"}), "unsaved work\n");

    // Deleting a missing file is reported as io, whereas reading one gives not_found.
    test::expect_error(
        s.call("fs_delete_repo_file", {{"path", "keep.txt"}}),
        {"io", "delete keep.txt: No such file or directory (os error 2)", std::nullopt, s.repo_id});
}

TEST(DeleteRepoFile, ALinkGoesItselfAndWhatItPointsAtStays) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    // A second temporary folder, so that the first link leads out of the repository altogether.
    test::TempDir outside;
    std::ofstream(outside.path() / "secret") << "secret\n";
    // The three links lead outside the repository, into .git and to nothing. Resolving the path
    // before the deletion would hit the wrong file in the first two cases and find none in the
    // third.
    fs::create_symlink(outside.path() / "secret", s.repo.path() / "to-secret");
    fs::create_symlink(".git/config", s.repo.path() / "to-config");
    fs::create_symlink("dangling-target", s.repo.path() / "dangling");
    // Taken before the deletions, to show afterwards that the repository's configuration is byte
    // for byte the same.
    const std::string config = test::read_bytes(s.repo.path() / ".git/config");
    for (const char* link : {"to-secret", "to-config", "dangling"}) {
        EXPECT_TRUE(s.ok("fs_delete_repo_file", {{"path", link}})["ok"]) << link;
        // The check uses is_symlink because exists follows links: for the dangling one it would
        // answer false even if the link were still there.
        EXPECT_FALSE(fs::is_symlink(s.repo.path() / link)) << link;
    }
    EXPECT_EQ(test::read_bytes(outside.path() / "secret"), "secret\n");
    EXPECT_EQ(test::read_bytes(s.repo.path() / ".git/config"), config);
}

TEST(ReadBlob, ReadsHeadTheIndexAndTheWorkingTreeByteForByte) {
    RepoSession s;
    // The length of 10 is needed because of the NUL near the end, where the bare literal would
    // stop.
    const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
    // The order of these steps leaves pic.png with different bytes in four places: the older
    // commit, HEAD, the index and the disk. A read from the wrong place can't give the right
    // answer by chance.
    s.repo.commit_file("empty", "", "empty");
    s.repo.commit_file("pic.png", png, "first");
    s.repo.commit_file("pic.png", "v2", "second");
    s.repo.write("pic.png", "staged");
    s.repo.git({"add", "pic.png"});
    s.repo.write("pic.png", "on disk");
    // The last case is a full commit hash with "^" added, so it reaches the parent of HEAD, where
    // the picture still has its first bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"head", "v2"}, {"index", "staged"}, {"worktree", "on disk"}, {s.rev("HEAD") + "^", png}};
    for (const auto& [rev, bytes] : cases) {
        // The bytes travel as base64 because a JSON string can't hold arbitrary binary data such
        // as this picture.
        EXPECT_EQ(s.ok("git_read_blob", {{"path", "pic.png"}, {"revision", rev}}),
                  (json{{"repo_id", s.repo_id}, {"path", "pic.png"}, {"base64", encode_base64(bytes)}}))
            << rev;
    }
    // Empty content is a success with an empty string, both from Git and from the disk, and not an
    // error.
    for (const char* rev : {"head", "worktree"})
        EXPECT_EQ(s.ok("git_read_blob", {{"path", "empty"}, {"revision", rev}})["base64"], "") << rev;
}

TEST(ReadBlob, FailuresOfGitAndOfTheWorkingTree) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    ASSERT_EQ(::mkfifo((s.repo.path() / "pipe").c_str(), 0644), 0);
    // The word "head" appears as HEAD in the command that is reported, and Git's own message is
    // passed on with its final newline.
    test::expect_error(s.call("git_read_blob", {{"path", "gone.txt"}, {"revision", "head"}}),
                       {"git_command_failed",
                        "git show HEAD:gone.txt failed: fatal: path 'gone.txt' does not exist in 'HEAD'\n"});
    test::expect_error(s.call("git_read_blob", {{"path", "gone.txt"}, {"revision", "worktree"}}),
                       {"io", "read worktree gone.txt: No such file or directory (os error 2)"});
    // As with a plain read, a pipe is refused by its type, so the call does not wait for a writer.
    test::expect_error(s.call("git_read_blob", {{"path", "pipe"}, {"revision", "worktree"}}),
                       {"io", "read worktree pipe: not a regular file"});
    // The path is judged before the revision.
    test::expect_error(s.call("git_read_blob", {{"path", "../x"}, {"revision", "-x"}}),
                       {"path_outside_repo", "path escapes repo root: ../x"});
}

}  // namespace
}  // namespace lb
