// Reading the release manifest: only a newer version over HTTPS is offered.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "src/platform/update_manifest.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

TEST(UpdateManifest, OnlyANewerVersionOverHttpsIsOffered) {
    const std::string sig = "dW50cnVzdGVkIGNvbW1lbnQ6IHg=";  // any Base64; checked when downloaded
    auto manifest = [&](std::string version, std::string url) {
        return R"({"version":")" + version +
               R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
               url + R"(","signature":")" + sig + R"("}}})";
    };
    struct Case {
        std::string json;
        bool offered;
        std::string error;
    };
    const Case cases[] = {
        {manifest("0.4.2", "https://h/a"), true, ""},
        {manifest("v0.5.0", "https://h/a"), true, ""},
        {manifest("0.4.1", "https://h/a"), false, ""},
        {manifest("0.4.0", "https://h/a"), false, ""},
        {manifest("0.4.1-rc.1", "https://h/a"), false, ""},
        {manifest("0.4.2", "http://h/a"), false, "the release file is not offered over HTTPS: http://h/a"},
        {manifest("four", "https://h/a"), false,
         "the release manifest's version is not a semantic version: four"},
        // What the server sent is shown by its start: the manifest may be a megabyte of it.
        {manifest("0.4.2", "http://" + std::string(5000, 'h')), false,
         "the release file is not offered over HTTPS: http://" + std::string(93, 'h') + "\u2026"},
        {manifest("four" + std::string(5000, 'r'), "https://h/a"), false,
         "the release manifest's version is not a semantic version: four" + std::string(96, 'r') + "\u2026"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h","signature":""}}})", false,
         "the release manifest has no file for linux-x86_64"},
        {"[]", false, "the release manifest is not a JSON object"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto offer = read_update_manifest(c.json, "0.4.1", "linux-x86_64", error);
        EXPECT_EQ(offer.has_value(), c.offered) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
        if (offer) {
            EXPECT_EQ(offer->signature, "untrusted comment: x");
            EXPECT_EQ(offer->platform, "linux-x86_64");
        }
    }
}

// A downloaded release file of `n` bytes of `c`, on disk in `dir`.
ReleaseFile release_file(const std::filesystem::path& dir, std::size_t n, char c) {
    auto f = ReleaseFile::create(dir);
    EXPECT_TRUE(f);
    EXPECT_TRUE(f->append(std::string(n, c)));
    return std::move(*f);
}

// A release file is held only between its download and its install, and a newer check drops
// what an older one left.
TEST(UpdateManifest, DownloadedBytesAreDroppedOnceInstalledOrReplaced) {
    test::TempDir tmp;
    PendingUpdates pending;
    UpdateOffer offer;
    offer.version = "0.4.2";
    const auto first = pending.replace(offer);
    EXPECT_FALSE(pending.take_download(first));
    auto first_file = release_file(tmp.path(), 1 << 20, 'x');
    const std::string first_path = first_file.path();
    ASSERT_TRUE(pending.set_download(first, std::move(first_file)));
    EXPECT_EQ(pending.held_bytes(), 1u << 20);

    // A newer check: the earlier offer and its file are gone, and a download of it that ends late
    // keeps nothing.
    offer.version = "0.4.3";
    const auto second = pending.replace(offer);
    EXPECT_NE(second, first);
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_FALSE(std::filesystem::exists(first_path));
    EXPECT_FALSE(pending.offer(first));
    auto late = release_file(tmp.path(), 1 << 20, 'y');
    const std::string late_path = late.path();
    EXPECT_FALSE(pending.set_download(first, std::move(late)));
    EXPECT_FALSE(std::filesystem::exists(late_path));
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_EQ(pending.offer(second)->version, "0.4.3");

    // An install takes the file; a failed one puts it back, a done one forgets the offer.
    ASSERT_TRUE(pending.set_download(second, release_file(tmp.path(), 1 << 20, 'z')));
    auto file = pending.take_download(second);
    ASSERT_TRUE(file);
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_TRUE(pending.set_download(second, std::move(*file)));
    EXPECT_EQ(pending.held_bytes(), 1u << 20);
    ASSERT_TRUE(pending.take_download(second));
    pending.forget(second);
    EXPECT_FALSE(pending.offer(second));
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A download goes to a file only its owner can read, never into memory; the install puts exactly
// its bytes in the program's place in one rename and leaves nothing beside it.
TEST(UpdateManifest, AReleaseFileIsPrivateOnDiskAndInstalledWhole) {
    test::TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "bin");
    const auto program = tmp.path() / "bin" / "larchbow";
    std::ofstream(program) << "the old program";
    auto file = ReleaseFile::create(tmp.path());
    ASSERT_TRUE(file);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "piece " + std::to_string(i) + "\n";
    for (std::size_t at = 0; at < bytes.size(); at += 4096)
        ASSERT_TRUE(file->append(std::string_view(bytes).substr(at, 4096)));
    EXPECT_EQ(file->size(), bytes.size());
    struct stat st {};
    ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(install_release_file(*file, program));
    std::ifstream in(program);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "bin"), {}), 1);
}

// The files in `dir`, by name.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// A run killed while it downloads (or before it installs what it verified) leaves its release file;
// the next run's sweep removes exactly that: never a download of a run still going, a temporary file
// of another program, or anything that only looks like a download.
TEST(UpdateManifest, WhatAKilledRunDownloadedGoesAtTheNextStartAndNothingElse) {
    test::TempDir tmp;
    const auto dir = tmp.path() / "updates", outside = tmp.path() / "outside";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(outside / "download-keep01");
    std::ofstream(outside / "download-keep01" / "x") << "x";

    auto live = ReleaseFile::create(dir);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->append("the download of a run still going"));
    EXPECT_EQ(live->folder().parent_path(), dir);
    EXPECT_EQ(std::filesystem::path(live->path()).parent_path(), live->folder());

    // A run killed in the middle of its download.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto f = ReleaseFile::create(dir);
        if (f && f->append(std::string(1 << 16, 'k'))) (void)!::write(pipe_fds[1], "made", 4);
        ::kill(::getpid(), SIGKILL);
    }
    ::close(pipe_fds[1]);
    char made[4] = {};
    EXPECT_EQ(::read(pipe_fds[0], made, sizeof made), 4);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto before = names_in(dir);
    ASSERT_EQ(before.size(), 2u);

    // Beside them: another program's temporary file, and names of downloads that are none.
    std::ofstream(dir / ".tmpAb12Cd") << "another program's";
    std::ofstream(dir / "download-file01") << "a file, not a folder";
    std::filesystem::create_directory_symlink(outside / "download-keep01", dir / "download-link01");
    std::filesystem::create_directories(dir / "download-longer01");
    std::filesystem::create_directories(dir / "other-abc123");

    EXPECT_EQ(remove_abandoned_release_files(dir), 1u);
    auto after = names_in(dir);
    EXPECT_EQ(after,
              (std::set<std::string>{live->folder().filename().string(), ".tmpAb12Cd", "download-file01",
                                     "download-link01", "download-longer01", "other-abc123"}));
    EXPECT_TRUE(std::filesystem::exists(live->path()));
    EXPECT_TRUE(std::filesystem::exists(outside / "download-keep01" / "x"));
    EXPECT_EQ(remove_abandoned_release_files(dir), 0u);
}

// The downloads' folder lies in the temporary folder, private to the user: a folder or link that
// another user could have put at its name is refused.
TEST(UpdateManifest, TheDownloadsFolderIsPrivateToTheUser) {
    test::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const auto expected = tmp.path() / ("larchbow-updates-" + std::to_string(::geteuid()));
    auto none = release_download_folder(false);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(std::filesystem::exists(expected));
    auto made = release_download_folder(true);
    ASSERT_TRUE(made);
    ASSERT_TRUE(*made);
    EXPECT_EQ(**made, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(**release_download_folder(false), expected);

    ::chmod(expected.c_str(), 0755);
    EXPECT_FALSE(release_download_folder(true));
    EXPECT_FALSE(release_download_folder(false));
    std::filesystem::remove(expected);
    std::filesystem::create_directories(tmp.path() / "elsewhere");
    ::chmod((tmp.path() / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", expected);
    EXPECT_FALSE(release_download_folder(true));
    EXPECT_FALSE(release_download_folder(false));
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// When the run ends, what it downloaded goes: a download still under way and a verified file that
// waits for its install alike. Another run's download stays.
TEST(UpdateManifest, WhatARunDownloadedGoesWhenItEnds) {
    test::TempDir tmp;
    ReleaseDownloads mine, other_run;
    PendingUpdates pending;
    UpdateOffer offer;
    offer.version = "0.4.2";
    const auto rid = pending.replace(offer);
    auto verified = mine.create(tmp.path());
    ASSERT_TRUE(verified);
    ASSERT_TRUE(verified->append("verified"));
    const auto verified_folder = verified->folder();
    ASSERT_TRUE(pending.set_download(rid, std::move(*verified)));
    auto under_way = mine.create(tmp.path());
    ASSERT_TRUE(under_way);
    ASSERT_TRUE(under_way->append("half"));
    {
        auto dropped = mine.create(tmp.path());
        ASSERT_TRUE(dropped);
    }
    auto theirs = other_run.create(tmp.path());
    ASSERT_TRUE(theirs);
    EXPECT_EQ(names_in(tmp.path()).size(), 3u);

    mine.remove_all();
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{theirs->folder().filename().string()});
    EXPECT_FALSE(std::filesystem::exists(verified_folder));
    EXPECT_FALSE(std::filesystem::exists(under_way->path()));
    EXPECT_TRUE(std::filesystem::exists(theirs->path()));
}

TEST(UpdateManifest, VersionPrecedence) {
    auto v = [](const char* s) { return *parse_semantic_version(s); };
    EXPECT_LT(compare_versions(v("1.0.0-alpha"), v("1.0.0")), 0);
    EXPECT_LT(compare_versions(v("1.0.0-alpha"), v("1.0.0-alpha.1")), 0);
    EXPECT_LT(compare_versions(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta")), 0);
    EXPECT_LT(compare_versions(v("1.0.0-beta.2"), v("1.0.0-beta.11")), 0);
    EXPECT_LT(compare_versions(v("1.0.0-rc.1"), v("1.0.0")), 0);
    EXPECT_EQ(compare_versions(v("1.0.0+build.1"), v("1.0.0")), 0);
    EXPECT_GT(compare_versions(v("0.10.0"), v("0.9.9")), 0);
}

}  // namespace
}  // namespace lb
