// Reading the release manifest: only a newer version over HTTPS is offered.
#include <gtest/gtest.h>

#include "src/platform/update_manifest.h"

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

// A release file is held only between its download and its install, and a newer check drops
// what an older one left.
TEST(UpdateManifest, DownloadedBytesAreDroppedOnceInstalledOrReplaced) {
    PendingUpdates pending;
    UpdateOffer offer;
    offer.version = "0.4.2";
    const auto first = pending.replace(offer);
    EXPECT_FALSE(pending.take_download(first));
    ASSERT_TRUE(pending.set_download(first, std::string(1 << 20, 'x')));
    EXPECT_EQ(pending.held_bytes(), 1u << 20);

    // A newer check: the earlier offer and its bytes are gone, and a download of it that ends late
    // keeps nothing.
    offer.version = "0.4.3";
    const auto second = pending.replace(offer);
    EXPECT_NE(second, first);
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_FALSE(pending.offer(first));
    EXPECT_FALSE(pending.set_download(first, std::string(1 << 20, 'y')));
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_EQ(pending.offer(second)->version, "0.4.3");

    // An install takes the bytes; a failed one puts them back, a done one forgets the offer.
    ASSERT_TRUE(pending.set_download(second, std::string(1 << 20, 'z')));
    auto bytes = pending.take_download(second);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(pending.held_bytes(), 0u);
    EXPECT_TRUE(pending.set_download(second, std::move(*bytes)));
    EXPECT_EQ(pending.held_bytes(), 1u << 20);
    ASSERT_TRUE(pending.take_download(second));
    pending.forget(second);
    EXPECT_FALSE(pending.offer(second));
    EXPECT_EQ(pending.held_bytes(), 0u);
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
