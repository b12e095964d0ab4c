// The confinement below the path guards: what a link swapped in after the guard had judged the
// path reaches (nothing outside the tree, nothing in its Git directory).
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/git/process/confined.h"
#include "tests/git/files/files_test_support.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using namespace files_test;
using Kind = FileFailure::Kind;

// A work tree and a folder beside it, with links in the tree that lead to each kind of place the
// confinement tells apart: a file inside, the Git directory, a file outside and a folder outside.
struct Tree {
    // The links that leave the tree hold absolute targets, while the two that stay in it hold
    // relative ones, which resolve from the folder the link is in.
    Tree() {
        fs::create_directories(root.path() / ".git");
        std::ofstream(root.path() / ".git/config") << "[core]\n";
        std::ofstream(root.path() / "inside.txt") << "inside\n";
        std::ofstream(outside.path() / "secret") << "secret\n";
        fs::create_symlink(outside.path() / "secret", root.path() / "out-link");
        fs::create_directory_symlink(outside.path(), root.path() / "out-dir");
        fs::create_symlink(".git/config", root.path() / "git-link");
        fs::create_symlink("inside.txt", root.path() / "in-link");
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    WorkTree open() const {
        auto t = WorkTree::open(root.path());
        EXPECT_TRUE(t);
        return *t;
    }
    // Members are initialised before the constructor's body runs, so both folders exist when it
    // fills them, although they are declared below it.
    test::TempDir root, outside;
};

// The verdict follows the place a path resolves to, not its spelling: each path here begins inside
// the root, yet two count as outside and one as the Git directory.
TEST(ReadConfined, JudgesTheFileWhereItReallyLies) {
    Tree t;
    const WorkTree tree = t.open();
    const auto at = [&](const char* rel) { return (t.root.path() / rel).string(); };
    EXPECT_EQ(read_confined(tree, AT_FDCWD, at("in-link"), 100).value(), "inside\n");
    EXPECT_EQ(read_confined(tree, AT_FDCWD, at("out-link"), 100).error().kind, Kind::Outside);
    EXPECT_EQ(read_confined(tree, AT_FDCWD, at("out-dir/secret"), 100).error().kind, Kind::Outside);
    EXPECT_EQ(read_confined(tree, AT_FDCWD, at("git-link"), 100).error().kind, Kind::GitDir);
    // "inside\n" is 7 bytes long, one more than the limit of 6, and the limit appears in the
    // reason.
    EXPECT_EQ(read_confined(tree, AT_FDCWD, at("inside.txt"), 6).error().reason,
              "file is larger than 6 bytes");
}

// In Create mode missing folders are made on the way, so the place must be judged before each one
// is made. Checking the error alone would miss a folder made first and refused afterwards, hence
// the look at the disk after each refusal.
TEST(OpenParent, MakesNoFolderBeyondALink) {
    Tree t;
    const WorkTree tree = t.open();
    auto out = open_parent(tree, "out-dir/new/f.txt", FolderWalk::Create);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, Kind::Outside);
    EXPECT_FALSE(fs::exists(t.outside.path() / "new"));

    // The setup puts just a config file in .git, so a "hooks" folder there could come from nothing
    // but this call.
    fs::create_directory_symlink(".git", t.root.path() / "git-dir-link");
    auto git = open_parent(tree, "git-dir-link/hooks/pre-commit", FolderWalk::Create);
    ASSERT_FALSE(git);
    EXPECT_EQ(git.error().kind, Kind::GitDir);
    EXPECT_FALSE(fs::exists(t.root.path() / ".git/hooks"));

    // Without links, nothing is followed at all, inside the tree or not.
    fs::create_directories(t.root.path() / "real");
    // One link inside the tree, tried in two modes: Create follows it to "real", NoLinks refuses
    // it. The last check shows that NoLinks refuses the link and not the folder behind it.
    fs::create_directory_symlink("real", t.root.path() / "alias");
    EXPECT_TRUE(open_parent(tree, "alias/x", FolderWalk::Create));
    EXPECT_FALSE(open_parent(tree, "alias/x", FolderWalk::NoLinks));
    EXPECT_TRUE(open_parent(tree, "real/x", FolderWalk::NoLinks));
}

// Opening can itself have an effect: a plain open of a pipe for reading blocks until a writer
// comes. The place must therefore be settled without opening the target.
TEST(Confined, NothingOutsideTheTreeIsOpenedToJudgeIt) {
    Tree t;
    const WorkTree tree = t.open();
    const fs::path fifo = t.outside.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(fifo, t.root.path() / "to-pipe");
    // The same pipe by a relative target, which climbs out of the root through "..", so that both
    // forms of link are judged.
    fs::create_symlink(fs::relative(fifo, t.root.path()), t.root.path() / "up-to-pipe");
    // The watches start once the pipe and the links are made, so the setup does not count as an
    // opening.
    const OpenWatch pipe(fifo), folder(t.outside.path());
    for (const char* rel : {"to-pipe", "up-to-pipe", "out-dir/pipe"}) {
        auto r = read_confined(tree, AT_FDCWD, (t.root.path() / rel).string(), 100);
        ASSERT_FALSE(r) << rel;
        EXPECT_EQ(r.error().kind, Kind::Outside) << rel;
    }
    EXPECT_EQ(open_parent(tree, "out-dir/f.txt", FolderWalk::Create).error().kind, Kind::Outside);
    EXPECT_FALSE(pipe.opened());
    EXPECT_FALSE(folder.opened());
}

// As Git reads the tree: a link is the path it points at, wherever that is, and nothing is
// followed, neither the link nor a link on the way.
TEST(ReadAsGit, ALinkIsItsTargetPathAndNothingIsFollowed) {
    Tree t;
    const WorkTree tree = t.open();
    const std::string secret = (t.outside.path() / "secret").string();
    struct Case {
        const char* rel;
        bool link;
        std::string bytes;  // the content, or the failure's reason
    };
    const Case read[] = {
        {"inside.txt", false, "inside\n"},
        {"in-link", true, "inside.txt"},
        {"out-link", true, secret},
        {"git-link", true, ".git/config"},
    };
    // Watches the file and its folder, since reading through "out-link" would open the first and
    // walking through "out-dir" could open the second.
    const OpenWatch watch(t.outside.path() / "secret"), folder(t.outside.path());
    for (const auto& c : read) {
        auto r = read_as_git(tree, c.rel, 100);
        ASSERT_TRUE(r) << c.rel << ": " << r.error().reason;
        EXPECT_EQ(*r, c.bytes) << c.rel;
        // The target text is expected for a link and nothing for a plain file, so a caller can
        // tell a link from a file that holds the same bytes.
        EXPECT_EQ(link_as_git(tree, c.rel), c.link ? std::optional<std::string>(c.bytes) : std::nullopt)
            << c.rel;
    }
    fs::create_directories(t.root.path() / "folder");
    ASSERT_EQ(::mkfifo((t.root.path() / "pipe").c_str(), 0644), 0);
    // "out-dir" is a link and is not followed, so as a step on the way it counts as no directory,
    // although it points at one. The pipe has to be refused without waiting for a writer.
    const Case refused[] = {
        {"out-dir/secret", false, "Not a directory (os error 20)"},
        {"folder", false, "Is a directory (os error 21)"},
        {"pipe", false, "not a regular file"},
        {"gone", false, "No such file or directory (os error 2)"},
        {"inside.txt", false, "file is larger than 6 bytes"},
    };
    for (const auto& c : refused) {
        auto r = read_as_git(tree, c.rel, c.rel == std::string("inside.txt") ? 6 : 100);
        ASSERT_FALSE(r) << c.rel;
        EXPECT_EQ(r.error().reason, c.bytes) << c.rel;
        // No target is given for a path that cannot be read either, so an empty answer does not
        // prove that a regular file is there.
        EXPECT_FALSE(link_as_git(tree, c.rel)) << c.rel;
    }
    EXPECT_EQ(read_as_git(tree, "gone", 100).error().kind, Kind::Missing);
    EXPECT_FALSE(watch.opened());
    EXPECT_FALSE(folder.opened());
}

// Here .git is a file whose "gitdir:" line names "meta", so the guard has to follow that line;
// refusing the name ".git" alone would leave meta/config open to reads.
TEST(WorkTree, AGitDirectoryElsewhereInTheTreeIsOffLimitsToo) {
    test::TempDir root;
    fs::create_directories(root.path() / "meta/objects");
    std::ofstream(root.path() / "meta/config") << "[core]\n";
    std::ofstream(root.path() / ".git") << "gitdir: meta\n";
    auto tree = WorkTree::open(root.path());
    ASSERT_TRUE(tree);
    EXPECT_EQ(read_confined(*tree, AT_FDCWD, (root.path() / "meta/config").string(), 100).error().kind,
              Kind::GitDir);
    // "metadata" begins with the letters of "meta" but is another name, so the comparison must go
    // by whole path components. The test never creates it, so the place is judged for a path that
    // does not exist.
    EXPECT_EQ(tree->place(root.path().string() + "/metadata"), WorkTree::Place::Inside);
}

}  // namespace
}  // namespace lb
