// A folder is worked on only where Git works on that folder itself: one whose files send Git to
// another working tree is refused at opening, and a registered one whose files changed so is
// refused by every command, before Git runs; a linked worktree and a Git folder kept elsewhere
// keep working.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "src/git/command/repo_command.h"
#include "src/git/process/queue.h"
#include "tests/support/counted_git.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string real(const fs::path& p) {
    return fs::canonical(p).string();
}

std::string elsewhere_text(const fs::path& folder, const fs::path& top) {
    return "not the top folder of its git working tree: " + folder.string() + " (Git works in " + real(top) +
           ")";
}

// Makes `repo`'s Git folder live at `git_dir`, named by a ".git" file, with "core.worktree" naming
// the folder by a relative path: a submodule's layout.
void move_git_folder(const TempRepo& repo, const fs::path& git_dir) {
    fs::create_directories(git_dir.parent_path());
    fs::rename(repo.path() / ".git", git_dir);
    std::ofstream(repo.path() / ".git") << "gitdir: " << git_dir.string() << "\n";
    repo.git({"config", "core.worktree", fs::relative(repo.path(), git_dir).string()});
}

TEST(WorkTreeTop, OpeningRefusesAFolderWhereGitWorksOnAnotherWorkTree) {
    TempDir places;
    TempRepo outer;
    outer.commit_file("a.txt", "a\n", "first");
    make_nested_repo(outer.path() / "tp/lib");

    TempRepo pointing;
    const fs::path other = places.path() / "w";
    make_nested_repo(other / "tp/lib");
    pointing.git({"config", "core.worktree", other.string()});

    TempRepo above;
    fs::create_directories(above.path() / "inner");
    git_in(above.path() / "inner", {"init", "-q"});
    // Read from the Git folder, "inner/.git".
    git_in(above.path() / "inner", {"config", "core.worktree", "../.."});

    const fs::path empty = outer.path() / "empty";
    fs::create_directories(empty / ".git");
    const fs::path headless = outer.path() / "headless";
    make_nested_repo(headless);
    fs::remove(headless / ".git/HEAD");

    struct Case {
        const char* what;
        fs::path folder;
        std::string message;
    };
    const Case cases[] = {
        {"core.worktree naming another folder", pointing.path(), elsewhere_text(pointing.path(), other)},
        {"core.worktree naming the folder above", above.path() / "inner",
         elsewhere_text(above.path() / "inner", above.path())},
        {"an empty .git folder inside a repository", empty, elsewhere_text(empty, outer.path())},
        {"a .git folder that lost its HEAD", headless, elsewhere_text(headless, outer.path())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessHost host;
        const auto before = count_files(outer.path()) + count_files(other);
        auto a = call(host, "repo_open", json{{"path", c.folder.string()}});
        EXPECT_EQ(error_of(a), error_text("not_a_git_repo", c.message));
        EXPECT_EQ(count_files(outer.path()) + count_files(other), before);
        EXPECT_TRUE(nested_repo_intact(other / "tp/lib"));
        EXPECT_TRUE(nested_repo_intact(outer.path() / "tp/lib"));
    }
}

TEST(WorkTreeTop, FoldersThatAreTheTopOfGitsWorkTreeOpenAndWork) {
    TempDir places;
    TempRepo plain;
    plain.commit_file("a.txt", "a\n", "first");

    const fs::path linked = places.path() / "linked";
    plain.git({"worktree", "add", "-q", "-b", "side", linked.string()});

    TempRepo separate;
    separate.commit_file("a.txt", "a\n", "first");
    const fs::path git_dir = places.path() / "modules/separate";
    fs::create_directories(git_dir.parent_path());
    fs::rename(separate.path() / ".git", git_dir);
    std::ofstream(separate.path() / ".git") << "gitdir: " << git_dir.string() << "\n";

    TempRepo submodule_like;
    submodule_like.commit_file("a.txt", "a\n", "first");
    move_git_folder(submodule_like, places.path() / "super/.git/modules/lib");

    TempRepo itself;
    itself.commit_file("a.txt", "a\n", "first");
    itself.git({"config", "core.worktree", itself.str()});

    struct Case {
        const char* what;
        fs::path folder;
    };
    const Case cases[] = {{"plain", plain.path()},
                          {"a linked worktree", linked},
                          {"a Git folder elsewhere", separate.path()},
                          {"a submodule's layout", submodule_like.path()},
                          {"core.worktree naming the folder itself", itself.path()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessHost host;
        const auto id = open_repo(host, c.folder);
        ASSERT_FALSE(id.empty());
        std::ofstream(c.folder / "a.txt") << "edited\n";
        auto status = call(host, "git_status", json{{"repo_id", id}});
        ASSERT_TRUE(status.ok) << status.text;
        EXPECT_EQ(status.value["files"].size(), 1u) << status.text;
        auto discard =
            call(host, "git_discard", json{{"repo_id", id}, {"paths", {"a.txt"}}, {"confirm", true}});
        ASSERT_TRUE(discard.ok) << discard.text;
        EXPECT_EQ(read_bytes(c.folder / "a.txt"), "a\n");
    }
}

// A repository with no working tree of its own ("core.bare" set in its ".git") opens as bare.
TEST(WorkTreeTop, AFolderWhoseRepositoryIsBareOpensAsBare) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.git({"config", "core.bare", "true"});
    auto a = call(host, "repo_open", json{{"path", repo.str()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["is_bare"], true);
}

// Registered while it was a good repository; its files change; every command then refuses, with
// the id, and changes nothing where Git would work. Git's approval of a layout it was asked about
// holds only for the configuration it read.
TEST(WorkTreeTop, ARegisteredFolderIsLookedAtAgainByEveryCommand) {
    TempDir places;
    const fs::path other = places.path() / "w";
    make_nested_repo(other / "tp/lib");

    struct Case {
        const char* what;
        bool git_folder_elsewhere;
    };
    for (const Case c : {Case{"a plain repository", false}, Case{"a submodule's layout", true}}) {
        SCOPED_TRACE(c.what);
        RepoSession s;
        s.repo.commit_file("a.txt", "a\n", "first");
        s.repo.commit_file("b.txt", "b\n", "second");
        if (c.git_folder_elsewhere) move_git_folder(s.repo, places.path() / "super/.git/modules" / c.what);
        const json reset = {{"mode", "hard"}, {"target", "HEAD~1"}, {"confirm", true}};
        s.ok("git_status");

        const auto got = s.repo.git_result({"config", "core.worktree"});
        const std::string kept = got.exit_code == 0 ? trim_nl(got.out) : "";
        s.repo.git({"config", "core.worktree", other.string()});
        const auto before = count_files(other);
        expect_error(s.call("git_reset", reset),
                     {"not_a_git_repo", elsewhere_text(s.repo.path(), other), std::nullopt, s.repo_id});
        expect_error(s.call("git_status"),
                     {"not_a_git_repo", elsewhere_text(s.repo.path(), other), std::nullopt, s.repo_id});
        EXPECT_EQ(count_files(other), before);
        EXPECT_TRUE(nested_repo_intact(other / "tp/lib"));
        EXPECT_TRUE(fs::exists(s.repo.path() / "b.txt"));

        if (kept.empty()) {
            s.repo.git({"config", "--unset", "core.worktree"});
        } else {
            s.repo.git({"config", "core.worktree", kept});
        }
        s.ok("git_reset", reset);
        EXPECT_FALSE(fs::exists(s.repo.path() / "b.txt"));
    }
}

// A call looked at the folder as it arrived, then waited in the repository's queue behind a long
// operation while the folder's files changed: when its turn comes it is looked at again, and
// refused, before Git works on the other folder (a discard there would take the user's own edit).
TEST(WorkTreeTop, ACallThatWaitedInTheQueueIsLookedAtAgainWhenItsTurnComes) {
    TempDir places;
    const fs::path other = places.path() / "w";
    make_nested_repo(other / "tp/lib");
    struct Case {
        const char* command;
        json req;
    };
    for (const Case& c : {Case{"git_discard", {{"paths", {"a.txt"}}, {"confirm", true}}},
                          Case{"git_status", json::object()}}) {
        SCOPED_TRACE(c.command);
        std::ofstream(other / "a.txt") << "the user's own\n";
        RepoSession s;
        s.repo.commit_file("a.txt", "a\n", "first");
        auto lock = resolve_repo(s.host.app(), s.repo_id)->lock;
        auto held = lock->acquire();
        std::optional<CallResult> answer;
        json req = c.req;
        req["repo_id"] = s.repo_id;
        s.host.submit(c.command, json{{"req", req}}.dump(), "main",
                      [&](CallResult r) { answer = std::move(r); });
        // Its checks passed: it waits with its work.
        for (int i = 0; i < 30000 && lock->reserved() != 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(lock->reserved(), 0u);
        ASSERT_EQ(lock->waiting(), 1u);
        ASSERT_FALSE(answer);

        s.repo.git({"config", "core.worktree", other.string()});
        const auto before = count_files(other);
        held.release();
        s.host.shell().run_until([&] { return answer.has_value(); });
        expect_error(*answer,
                     {"not_a_git_repo", elsewhere_text(s.repo.path(), other), std::nullopt, s.repo_id});
        EXPECT_EQ(count_files(other), before);
        EXPECT_EQ(read_bytes(other / "a.txt"), "the user's own\n");
        EXPECT_TRUE(nested_repo_intact(other / "tp/lib"));
    }
}

// Points the link `at` at `target`, in place of whatever it pointed at.
void point(const fs::path& at, const fs::path& target) {
    fs::remove(at);
    fs::create_directory_symlink(target, at);
}

// "core.worktree" names the folder itself through a link, and Git approved the folder. The link is
// then pointed so that the value leads to another folder, with the configuration's text the same:
// Git would work there, where the user keeps a repository of their own at "vendor/lib" and the
// branch tracks a file "vendor" (a hard reset deletes that repository). Every call is refused,
// between calls and when a call's turn comes after waiting in the queue; with the link back, the
// folder works again.
TEST(WorkTreeTop, AWorkTreeNamedThroughALinkIsLookedAtWhereTheLinkLeads) {
    struct Case {
        const char* what;
        const char* key;
        // The configuration file that holds the value: the repository's, or the working tree's own.
        const char* file;
        // The value, for the folder at `folder`; links are made in `at`, or in the folder.
        std::string (*value)(const fs::path& at, const fs::path& folder);
        // Points the layout's link at the folder itself (`home`) or at what leads to `other`.
        void (*lead)(const fs::path& at, const fs::path& folder, const fs::path& other, bool home);
    };
    const auto to_folder = [](const fs::path& at, const fs::path&) { return (at / "link").string(); };
    const auto lead_link = [](const fs::path& at, const fs::path& folder, const fs::path& other, bool home) {
        point(at / "link", home ? folder : other);
    };
    const Case cases[] = {
        {"a link to the folder", "core.worktree", "--local", to_folder, lead_link},
        {"a link to the folder, the key spelt as Git was given it", "core.workTree", "--local", to_folder,
         lead_link},
        {"a link to the folder, set only in the working tree's own configuration", "core.worktree",
         "--worktree", to_folder, lead_link},
        {"a relative value through a link inside the folder", "core.worktree", "--local",
         [](const fs::path&, const fs::path&) { return std::string("../lnk/.."); },
         [](const fs::path&, const fs::path& folder, const fs::path& other, bool home) {
             point(folder / "lnk", home ? folder / "d" : other / "x");
         }},
        {"a link in a parent of the value", "core.worktree", "--local",
         [](const fs::path& at, const fs::path& folder) {
             return (at / "parent" / folder.filename()).string();
         },
         [](const fs::path& at, const fs::path& folder, const fs::path& other, bool home) {
             point(at / "parent", home ? folder.parent_path() : other.parent_path());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir at;
        RepoSession s;
        const fs::path other = at.path() / "elsewhere" / s.repo.path().filename();
        make_nested_repo(other / "vendor/lib");
        fs::create_directories(other / "x");
        std::ofstream(other / "mine.txt") << "the user's own\n";
        fs::create_directories(s.repo.path() / "d");
        s.repo.commit_file("vendor", "tracked\n", "a file where the user keeps a repository");
        c.lead(at.path(), s.repo.path(), other, true);
        if (std::string_view(c.file) == "--worktree") s.repo.git({"config", "extensions.worktreeConfig", "true"});
        s.repo.git({"config", c.file, c.key, c.value(at.path(), s.repo.path())});
        s.ok("git_status");

        const json reset = {{"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}};
        const auto before = count_files(other);
        const auto refused = [&](const CallResult& r) {
            expect_error(r,
                         {"not_a_git_repo", elsewhere_text(s.repo.path(), other), std::nullopt, s.repo_id});
            EXPECT_EQ(count_files(other), before);
            EXPECT_TRUE(nested_repo_intact(other / "vendor/lib"));
            EXPECT_EQ(read_bytes(other / "mine.txt"), "the user's own\n");
        };
        c.lead(at.path(), s.repo.path(), other, false);
        refused(s.call("git_reset", reset));

        c.lead(at.path(), s.repo.path(), other, true);
        s.ok("git_status");
        // Queued while the link led to the folder; it moves before the call's turn.
        auto lock = resolve_repo(s.host.app(), s.repo_id)->lock;
        auto held = lock->acquire();
        std::optional<CallResult> answer;
        json req = reset;
        req["repo_id"] = s.repo_id;
        s.host.submit("git_reset", json{{"req", req}}.dump(), "main",
                      [&](CallResult r) { answer = std::move(r); });
        for (int i = 0; i < 30000 && lock->reserved() != 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(lock->reserved(), 0u);
        ASSERT_EQ(lock->waiting(), 1u);
        ASSERT_FALSE(answer);
        c.lead(at.path(), s.repo.path(), other, false);
        held.release();
        s.host.shell().run_until([&] { return answer.has_value(); });
        refused(*answer);
    }
}

// "core.worktree" names the folder through a link, Git approved the folder, and the call's look
// passed; then, inside the safety backup before its write, a hook of the repository's points the
// link at another folder, where the user keeps a repository of their own at "vendor/lib" and an
// "a.txt" of their own. The call's runs go on working where the look approved: the reset and the
// discard put the folder's "a.txt" back, and the other folder is untouched. The next call is
// refused, as the link leads elsewhere now.
TEST(WorkTreeTop, AWorkTreeNamedThroughALinkStaysWhereTheLookApprovedItForTheWholeCall) {
    struct Case {
        const char* command;
        json req;
    };
    const Case cases[] = {
        {"git_reset", {{"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}}},
        {"git_discard", {{"paths", {"a.txt"}}, {"confirm", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir at;
        RepoSession s;
        const fs::path other = at.path() / "elsewhere";
        make_nested_repo(other / "vendor/lib");
        std::ofstream(other / "a.txt") << "the user's own\n";
        s.repo.commit_file("vendor", "tracked\n", "a file where the user keeps a repository");
        s.repo.commit_file("a.txt", "a\n", "first");
        const fs::path link = at.path() / "link";
        fs::create_directory_symlink(s.repo.path(), link);
        s.repo.git({"config", "core.worktree", link.string()});
        s.ok("git_status");

        // Runs at every change of a reference: the backup's own is the call's first.
        const fs::path hook = s.repo.path() / ".git/hooks/reference-transaction";
        std::ofstream(hook) << "#!/bin/sh\nln -sfn '" << other.string() << "' '" << link.string() << "'\n";
        fs::permissions(hook, fs::perms::owner_all);
        std::ofstream(s.repo.path() / "a.txt") << "edited\n";
        const auto before = count_files(other);

        s.ok(c.command, c.req);
        EXPECT_EQ(fs::read_symlink(link), other);
        EXPECT_EQ(read_bytes(s.repo.path() / "a.txt"), "a\n");
        EXPECT_EQ(read_bytes(s.repo.path() / "vendor"), "tracked\n");
        EXPECT_EQ(count_files(other), before);
        EXPECT_TRUE(nested_repo_intact(other / "vendor/lib"));
        EXPECT_EQ(read_bytes(other / "a.txt"), "the user's own\n");

        expect_error(s.call(c.command, c.req),
                     {"not_a_git_repo", elsewhere_text(s.repo.path(), other), std::nullopt, s.repo_id});
        EXPECT_EQ(count_files(other), before);
        EXPECT_TRUE(nested_repo_intact(other / "vendor/lib"));
    }
}

// What the look costs where "core.worktree" names the folder: Git is asked once for the files
// (where it works, and the value it reads), as the folder is opened, and calls follow the value's
// links without a run, until they lead elsewhere. A
// submodule's layout (a relative value from a Git folder elsewhere) is followed as Git follows it.
TEST(WorkTreeTop, AWorkTreeNamedByTheConfigurationIsAskedOfGitOnceForItsFiles) {
    TempDir at;
    TempRepo through_link;
    through_link.commit_file("a.txt", "a\n", "first");
    fs::create_directory_symlink(through_link.path(), at.path() / "link");
    through_link.git({"config", "core.worktree", (at.path() / "link").string()});
    TempRepo submodule_like;
    submodule_like.commit_file("a.txt", "a\n", "first");
    move_git_folder(submodule_like, at.path() / "super/.git/modules/lib");

    CountedProgram counted;
    for (const TempRepo* repo : {&through_link, &submodule_like}) {
        const auto opening = counted.runs_of("repo_open", {{"path", repo->str()}});
        const auto id = counted.answer()["ok"].value("repo_id", "");
        ASSERT_FALSE(id.empty()) << counted.answer();
        EXPECT_EQ(opening, (std::vector<std::string>{"rev-parse", "config", "symbolic-ref", "rev-parse"}));
        const json req = {{"repo_id", id}};
        EXPECT_EQ(counted.runs_of("git_status", req), (std::vector<std::string>{"status"}));
        EXPECT_EQ(counted.runs_of("git_status", req), (std::vector<std::string>{"status"}));
        if (repo != &through_link) continue;

        fs::create_directories(at.path() / "w");
        point(at.path() / "link", at.path() / "w");
        EXPECT_EQ(counted.runs_of("git_status", req), (std::vector<std::string>{"rev-parse", "rev-parse"}));
        EXPECT_EQ(counted.answer().value("err", ""),
                  error_text("not_a_git_repo", elsewhere_text(repo->path(), at.path() / "w"), nullptr, id));
    }
}

TEST(WorkTreeTop, ASubfolderWhoseGitFolderEmptiedIsRefusedByEveryCommand) {
    RepoSession outer;
    outer.repo.commit_file("a.txt", "a\n", "first");
    const std::string committed = outer.rev("HEAD");
    outer.repo.commit_file("b.txt", "b\n", "second");
    make_nested_repo(outer.repo.path() / "tp/lib");
    const fs::path sub = outer.repo.path() / "sub";
    make_nested_repo(sub);
    const auto id = register_repo_in(outer.host, sub);

    for (const char* what : {"HEAD gone", "emptied"}) {
        SCOPED_TRACE(what);
        if (std::string_view(what) == "HEAD gone") {
            fs::remove(sub / ".git/HEAD");
        } else {
            fs::remove_all(sub / ".git");
            fs::create_directory(sub / ".git");
        }
        const auto before = count_files(outer.repo.path());
        expect_error(
            outer.call("git_reset",
                       {{"repo_id", id}, {"mode", "hard"}, {"target", committed}, {"confirm", true}}),
            {"not_a_git_repo", elsewhere_text(sub, outer.repo.path()), std::nullopt, id});
        EXPECT_EQ(count_files(outer.repo.path()), before);
        EXPECT_TRUE(nested_repo_intact(outer.repo.path() / "tp/lib"));
        EXPECT_TRUE(fs::exists(outer.repo.path() / "b.txt"));
    }
}

}  // namespace
}  // namespace lb
