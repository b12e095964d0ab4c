// Reading the release manifest: only a newer version over HTTPS is offered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
