/*
 * Checks how the embedded interface files are found, decompressed, typed and served. A request
 * path is decoded and turned into a key, with fallbacks when it names no file; the perfect-hash
 * table gives the entry, its stream is decompressed, and the answer gets a content type and, when
 * a page is served, the policy. Tests use either the real embedded table, compared with the files
 * in the source tree, or a small table from FixtureAssets that borrows real streams. A fixture
 * must outlive the assets it hands out, because they only refer to its storage.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/asset_serving.h"
#include "config/built_in_assets.h"
#include "config/perfect_hash.h"
#include "tests/config/config_test_support.h"

namespace lb {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// A table of our own making, laid out by the same perfect hash as the generated one.
class FixtureAssets {
  public:
    // Replaces whatever key the entry came with by a view of the stored copy, so callers may pass
    // an empty key or an entry borrowed from the real table. The compressed data is not copied and
    // must stay alive elsewhere.
    void add(std::string key, AssetEntry data) {
        keys_.push_back(std::move(key));
        data.key = keys_.back();
        entries_.push_back(data);
    }
    // Call this after the last add. The result points into slots_ and seeds_, so a second call or
    // the end of the fixture makes an earlier result invalid.
    BuiltInAssets assets() {
        std::vector<std::string_view> views;
        for (const auto& e : entries_) views.push_back(e.key);
        auto layout = ph::build_perfect_hash(views);
        EXPECT_TRUE(layout);
        slots_.assign(entries_.size(), {});
        // layout->slot[i] is the place of the i-th key. There are as many slots as keys, so each
        // one gets filled.
        for (std::size_t i = 0; i < entries_.size(); ++i) slots_[layout->slot[i]] = entries_[i];
        seeds_ = layout->seeds;
        return BuiltInAssets{.asset_table = {slots_, seeds_}, .script_asset_hashes = {}, .page_hashes = {}};
    }

  private:
    // A deque, because push_back leaves its existing elements where they are. A vector would move
    // the strings as it grows, and views of short strings, whose text lies inside the object,
    // would dangle.
    std::deque<std::string> keys_;
    std::vector<AssetEntry> entries_;
    // The entries in hash order; together with seeds_ this is the storage behind the returned
    // table.
    std::vector<AssetEntry> slots_;
    std::vector<std::uint32_t> seeds_;
};

TEST(BuiltInAssets, EveryFileOfTheInterfaceIsEmbeddedAndDecompressesToItsBytes) {
    const BuiltInAssets assets = built_in_assets();
    const auto keys = test::ui_keys();
    ASSERT_FALSE(keys.empty());
    // Equal counts, together with finding every key below, mean that the table holds no entry
    // without a file.
    EXPECT_EQ(assets.asset_table.size(), keys.size());
    for (const auto& key : keys) {
        auto bytes = assets.get(key);
        // The leading slash has to go: joining a folder with an absolute path would drop the
        // folder.
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(as_text(*bytes), test::read_bytes(test::ui_dir() / key.substr(1))) << key;
    }
    for (const char* page : {"/index.html", "/splashscreen.html"}) EXPECT_TRUE(assets.contains(page)) << page;
}

// The table compares keys byte by byte and does no tidying. Case, slashes and missing extensions
// are dealt with earlier, when a request path is resolved.
TEST(BuiltInAssets, LookupIsExact) {
    const BuiltInAssets assets = built_in_assets();
    for (const char* key :
         {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "/assets", "//index.html"})
        EXPECT_FALSE(assets.get(key)) << key;
}

TEST(BuiltInAssets, DamagedStreamsAreRefusedNotTruncated) {
    const BuiltInAssets real = built_in_assets();
    const AssetEntry* index = real.asset_table.find("/index.html");
    ASSERT_NE(index, nullptr);
    FixtureAssets f;
    // The undamaged entry is the control: it shows that the fixture itself works, so the failures
    // below come from the damage.
    f.add("/index.html", *index);
    f.add("/truncated.js", {{}, index->data.first(index->data.size() / 2), index->size});
    // The stream is whole here but the recorded size is off by one, in either direction. Both must
    // be refused, so the decompressed length has to match exactly.
    f.add("/longer.js", {{}, index->data, index->size - 1});
    f.add("/shorter.js", {{}, index->data, index->size + 1});
    const BuiltInAssets assets = f.assets();
    EXPECT_TRUE(assets.get("/index.html"));
    for (const char* key : {"/truncated.js", "/longer.js", "/shorter.js"}) {
        EXPECT_FALSE(assets.get(key)) << key;
        // The key exists, so there is no fallback to the main page: a damaged file gives an error,
        // and that answer carries no policy.
        const auto r = serve_asset(assets, production_content_security_policy(), {}, key);
        EXPECT_EQ(r.status, 500) << key;
        EXPECT_FALSE(r.content_security_policy);
    }
}

TEST(AssetPaths, DecodingAndKeys) {
    // Escapes are decoded and trailing slashes dropped, but the root keeps its single slash.
    EXPECT_EQ(decode_request_path("/a%20b/"), "/a b");
    EXPECT_EQ(decode_request_path("//"), "/");
    // A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
    EXPECT_EQ(decode_request_path("/%FF"), "/\xEF\xBF\xBD");
    // Malformed or cut escapes stay as they are and do not fail the request.
    EXPECT_EQ(decode_request_path("/%zz%4"), "/%zz%4");
    EXPECT_EQ(decode_request_path("/assets/main%2Ejs"), "/assets/main.js");
    // A leading slash is added, backslashes become slashes, and empty and "." segments vanish.
    // ".." is kept as an ordinary segment and not resolved.
    EXPECT_EQ(asset_key("assets//a\\b/./c/../d"), "/assets/a/b/c/../d");
    EXPECT_EQ(asset_key(""), "");
    EXPECT_EQ(uri_path("app://localhost/assets/main.js?x=1#top"), "/assets/main.js");
    // An address without a path gives an empty string, which later resolves to the main page.
    EXPECT_EQ(uri_path("app://localhost"), "");
    EXPECT_EQ(uri_path("app://localhost?x"), "");
    EXPECT_EQ(uri_path("/a/b#c"), "/a/b");
}

TEST(AssetPaths, RequestPathsResolveToKeys) {
    const BuiltInAssets assets = built_in_assets();
    struct Case {
        const char* path;
        const char* key;
    };
    // The two paths with ".." show that it is not folded away: "/assets/../assets/main.js" would
    // otherwise find the script, but it matches no key and gets the main page. Unknown paths get
    // the main page as well, with status 200.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/splashscreen.html", "/splashscreen.html"},
        {"/splashscreen", "/splashscreen.html"},
        {"assets/main.js", "/assets/main.js"},
        {"/assets/main.js/", "/assets/main.js"},
        {"/assets//main.js", "/assets/main.js"},
        {"//assets//main.js//", "/assets/main.js"},
        {"\\assets\\main.js", "/assets/main.js"},
        {"/assets/./main.js", "/assets/main.js"},
        {"/assets/main%2Ejs", "/assets/main.js"},
        {"/assets/../index.html", "/index.html"},
        {"/assets/../assets/main.js", "/index.html"},
        {"/assets/old-Abc123.js", "/index.html"},
        {"/%FF", "/index.html"},
        {"/Index.html", "/index.html"},
        {"/no-such-page", "/index.html"},
        {"/assets", "/index.html"},
    };
    for (const auto& c : cases) {
        // The substitute text makes a missing result show up as an ordinary mismatch.
        EXPECT_EQ(resolve_asset_key(assets, c.path).value_or("<none>"), c.key) << "path: " << c.path;
        const auto r = serve_asset(assets, production_content_security_policy(), {}, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.resolved_key, c.key);
        EXPECT_EQ(as_text(r.body), test::read_bytes(test::ui_dir() / std::string(c.key).substr(1))) << c.path;
    }
}

TEST(AssetPaths, FallbacksTryHtmlThenFolderIndex) {
    const BuiltInAssets real = built_in_assets();
    const AssetEntry* index = real.asset_table.find("/index.html");
    FixtureAssets f;
    f.add("/index.html", *index);
    f.add("/guide.html", *index);
    f.add("/docs/index.html", *index);
    f.add("/docs.html", *index);
    const BuiltInAssets assets = f.assets();
    EXPECT_EQ(resolve_asset_key(assets, "/guide"), "/guide.html");
    EXPECT_EQ(resolve_asset_key(assets, "/docs"), "/docs.html");  // ".html" is tried first
    // The trailing slash is dropped first, so this is the same request as "/docs".
    EXPECT_EQ(resolve_asset_key(assets, "/docs/"), "/docs.html");
    EXPECT_EQ(resolve_asset_key(assets, "/docs/index"), "/docs/index.html");
    // The last resort is the main page at the root, not the index of the nearest folder.
    EXPECT_EQ(resolve_asset_key(assets, "/docs/other"), "/index.html");

    FixtureAssets without_index;
    without_index.add("/guide.html", *index);
    const BuiltInAssets none = without_index.assets();
    // With no "/index.html" in the table the last fallback fails too, and the answer is an error,
    // not an empty page.
    EXPECT_FALSE(resolve_asset_key(none, "/missing"));
    const auto r = serve_asset(none, production_content_security_policy(), {}, "/missing");
    EXPECT_EQ(r.status, 500);
}

TEST(AssetServing, ContentTypesAndPolicyHeaderOnlyOnPages) {
    const BuiltInAssets real = built_in_assets();
    const AssetEntry* index = real.asset_table.find("/index.html");
    const AssetEntry* svg = real.asset_table.find("/app-icon.svg");
    ASSERT_TRUE(index && svg);
    // Font, raster and icon files with borrowed contents: the type follows the requested path.
    FixtureAssets f;
    f.add("/index.html", *index);
    f.add("/splashscreen.html", *index);
    f.add("/assets/app.js", *svg);
    f.add("/assets/app.css", *svg);
    f.add("/assets/inter-latin-400-normal.woff", *svg);
    f.add("/assets/inter-latin-400-normal.woff2", *svg);
    f.add("/favicon.ico", *svg);
    f.add("/app-icon.png", *svg);
    f.add("/app-icon.svg", *svg);
    const BuiltInAssets assets = f.assets();
    const std::vector<std::string> exempt = {"style-src"};

    // The policy flag tells whether the answer must carry the policy header.
    struct Case {
        const char* path;
        const char* type;
        bool policy;
    };
    const Case cases[] = {
        {"/index.html", "text/html", true},
        {"/", "text/html", true},
        {"/splashscreen.html", "text/html", true},
        {"/splashscreen", "text/html", true},
        {"/no-such-page", "text/html", true},
        {"/assets/app.js", "text/javascript", false},
        {"/assets/app.css", "text/css", false},
        {"/assets/inter-latin-400-normal.woff", "application/font-woff", false},
        {"/assets/inter-latin-400-normal.woff2", "application/font-woff", false},
        {"/ASSETS/INTER.WOFF2", "application/font-woff", true},  // missing: the main page, typed by its path
        {"/favicon.ico", "image/vnd.microsoft.icon", false},
        {"/app-icon.png", "image/png", false},
        {"/app-icon.svg", "image/svg+xml", false},
        {"/assets/old.js", "text/javascript", true},
        // The script's key, typed as a page by the empty last segment: served as a page, with the policy.
        {"/assets/app.js%2F", "text/html", true},
        {"/assets/app.js%2f%2F", "text/html", true},
        {"/assets/app.js/.", "text/html", true},
    };
    // Type and policy follow different rules. The missing "/assets/old.js" is typed as a script by
    // its path, yet it carries the policy because the main page is what gets served.
    for (const auto& c : cases) {
        const auto r = serve_asset(assets, production_content_security_policy(), exempt, c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(r.content_security_policy.has_value(), c.policy) << c.path;
    }
}

TEST(AssetServing, RealAssetsAreTyped) {
    const AppContext ctx = build_app_context(built_in_assets());
    for (const auto& key : test::ui_keys()) {
        const auto r = serve_asset(ctx, key);
        const std::string ext = key.substr(key.rfind('.') + 1);
        // The question mark matches no real type, so a file with an extension not listed here
        // fails until it is added.
        const std::string want = ext == "html"  ? "text/html"
                                 : ext == "js"  ? "text/javascript"
                                 : ext == "css" ? "text/css"
                                 : ext == "svg" ? "image/svg+xml"
                                 : ext == "png" ? "image/png"
                                                : "?";
        EXPECT_EQ(r.content_type, want) << key;
        EXPECT_EQ(r.content_security_policy.has_value(), ext == "html") << key;
    }
}

TEST(AssetServing, ContentTypeBySignatureWhenTheExtensionSaysNothing) {
    // Takes a string_view, and the inputs use the sv suffix, so that zero bytes count. A plain
    // literal would end at its first zero, and the icon signature begins with one.
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    using namespace std::string_view_literals;
    EXPECT_EQ(content_type_for("/blob", bytes("\x89PNG\r\n\x1a\nrest"sv)), "image/png");
    // An extension that is not known is treated like none, and the bytes decide.
    EXPECT_EQ(content_type_for("/blob.bin", bytes("wOF2...."sv)), "application/font-woff");
    EXPECT_EQ(content_type_for("/blob", bytes("\0\0\1\0\1\0"sv)), "image/vnd.microsoft.icon");
    EXPECT_EQ(content_type_for("/blob", bytes("GIF89a"sv)), "image/gif");
    EXPECT_EQ(content_type_for("/blob", bytes("<!doctype html>"sv)), "text/html");
    // With neither an extension nor any bytes to go by, the type is that of a page.
    EXPECT_EQ(content_type_for("/blob", {}), "text/html");
    // The extension decides before the bytes do.
    EXPECT_EQ(content_type_for("/a.JS", bytes("\x89PNG\r\n\x1a\n"sv)), "text/javascript");
    // Only the last segment can supply an extension, so the ".js" of the folder does not count,
    // and text without a signature is typed as a page.
    EXPECT_EQ(content_type_for("/dir.js/name", bytes("plain"sv)), "text/html");
}

TEST(PerfectHash, FindsEveryKeyAndOnlyThose) {
    // The fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (std::size_t n : {1u, 2u, 3u, 5u, 17u, 112u, 1000u}) {
        std::set<std::string> unique;
        // The set drops duplicates, so keys are drawn until n different ones exist.
        while (unique.size() < n) {
            std::string k = "/assets/";
            // The limit is drawn anew on each pass, which gives between 1 and 12 letters, more
            // often few than many. With at least one letter, the bare "/assets/" is never a key
            // and can serve as a miss below.
            for (int i = 0; i < 1 + static_cast<int>(rng() % 12); ++i)
                k += static_cast<char>('a' + rng() % 26);
            unique.insert(k);
        }
        std::vector<std::string> keys(unique.begin(), unique.end());
        std::vector<std::string_view> views(keys.begin(), keys.end());
        auto layout = ph::build_perfect_hash(views);
        ASSERT_TRUE(layout) << n;
        struct E {
            std::string_view key;
        };
        std::vector<E> slots(n);
        std::vector<bool> used(n, false);
        // No slot may be given out twice. With n keys and n slots this also means that none stays
        // empty.
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_FALSE(used[layout->slot[i]]);
            used[layout->slot[i]] = true;
            slots[layout->slot[i]] = {views[i]};
        }
        ph::Table<E> table{slots, layout->seeds};
        for (const auto& k : keys) {
            const E* e = table.find(k);
            ASSERT_NE(e, nullptr) << k;
            EXPECT_EQ(e->key, k);
        }
        // As no slot is empty, an unknown key can only be told by comparing it with the key stored
        // in the slot.
        EXPECT_EQ(table.find("/assets/"), nullptr);
        EXPECT_EQ(table.find(keys.front() + "x"), nullptr);
    }
    const std::string_view dup[] = {"/a", "/b", "/a"};
    // Equal keys hash alike under any seed and can never get separate slots, so building must fail
    // and not search on forever.
    EXPECT_FALSE(ph::build_perfect_hash(dup));
    // A table without slots answers null for any key; there is nothing to index.
    EXPECT_EQ((ph::Table<AssetEntry>{}.find("/index.html")), nullptr);
}

}  // namespace
}  // namespace lb
