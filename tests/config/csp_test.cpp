/*
 * Checks the Content-Security-Policy text that pages are served with, from the fixed policy
 * strings up to the header of a served asset. A policy literal written out here is the reference.
 * The first tests compare policy strings and feed made-up hash sources to the header builder; the
 * later ones build the real application context and compare its headers and hash tables with
 * digests worked out afresh from the files under ui/. Headers are compared directive by directive
 * through two small parsing helpers, so a failure names the directive that differs.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/csp.h"
#include "tests/config/config_test_support.h"

namespace lb {
namespace {

// Written out in full rather than taken from the code under test, so that a change to the policy
// has to be made here as well. The order of the directives matters: tests below address script-src
// as index 1 and connect-src as index 6.
const std::string kProduction =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' https: http: data: blob: asset: asset://localhost; "
    "media-src 'self' data: blob: asset: asset://localhost; font-src 'self' data:; "
    "connect-src 'self' ipc: ipc://localhost https: http: wss:; object-src 'none'; frame-src 'none'; "
    "base-uri 'self'; form-action 'none'";

// Splits on the exact separator "; ", so it suits a normalised policy without a trailing
// separator. The last piece runs to the end of the text; an empty policy gives one empty piece.
std::vector<std::string> split_directives(const std::string& policy) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = policy.find("; ", start);
        out.push_back(policy.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out;
}

// The space after the name keeps "script-src" from matching a longer name such as
// "script-src-elem"; the second test finds a directive without values. A missing directive gives
// "", which no expected text below equals.
std::string directive(const std::string& header, const std::string& name) {
    for (const auto& d : split_directives(header))
        if (d.rfind(name + " ", 0) == 0 || d == name) return d;
    return "";
}

TEST(ContentSecurityPolicy, ProductionTextNamesOurOriginsAfterTheirSchemes) {
    EXPECT_EQ(production_content_security_policy(), kProduction);
    EXPECT_EQ(kProduction.size(), 348u);
}

TEST(ContentSecurityPolicy, DevelopmentDiffersOnlyInScriptAndConnect) {
    const auto prod = split_directives(production_content_security_policy());
    const auto dev = split_directives(dev_content_security_policy_text());
    // Equal counts are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(prod.size(), 11u);
    ASSERT_EQ(dev.size(), 11u);
    for (std::size_t i = 0; i < prod.size(); ++i) {
        if (i == 1) {
            EXPECT_EQ(dev[i], "script-src 'self' 'unsafe-inline' 'unsafe-eval'");
        } else if (i == 6) {
            EXPECT_EQ(dev[i], prod[i] + " ws:");
        } else {
            EXPECT_EQ(dev[i], prod[i]) << i;
        }
    }
    // 348 characters of the production text, plus 30 for " 'unsafe-inline' 'unsafe-eval'" and 4
    // for " ws:", make 382.
    EXPECT_EQ(dev_content_security_policy_text().size(), 382u);
}

// A browser ignores 'unsafe-inline' in a directive that also holds a hash, so a style hash added
// to style-src would block the inline styles the policy means to allow. The exemption prevents
// that.
TEST(ContentSecurityPolicy, HeaderAppendsScriptHashesAndLeavesExemptStyleAlone) {
    const std::vector<std::string> exempt = {"style-src"};
    const CspHashSource sources[] = {{CspHashKind::Script, "'sha256-a'"},
                                     {CspHashKind::Style, "'sha256-style'"},
                                     {CspHashKind::Script, "'sha256-b'"}};
    const auto header = page_policy_header(kProduction, exempt, sources);
    // Both script hashes keep their order in the source list, although a style hash stands between
    // them.
    EXPECT_EQ(directive(header, "script-src"), "script-src 'self' 'sha256-a' 'sha256-b'");
    EXPECT_EQ(directive(header, "style-src"), "style-src 'self' 'unsafe-inline'");
    // Without the exemption the style hash goes to style-src.
    const auto unexempt = page_policy_header(kProduction, {}, sources);
    EXPECT_EQ(directive(unexempt, "style-src"), "style-src 'self' 'unsafe-inline' 'sha256-style'");
    // Nothing to add: the header is the policy itself.
    EXPECT_EQ(page_policy_header(kProduction, exempt, {}), kProduction);
}

TEST(ContentSecurityPolicy, HeaderParsingToleratesSpacingAndEmptyPieces) {
    const CspHashSource sources[] = {{CspHashKind::Script, "'sha256-x'"}};
    // Runs of spaces collapse, empty pieces between semicolons vanish, and the hash still lands at
    // the end of script-src.
    EXPECT_EQ(page_policy_header("  default-src   'self' ;;script-src 'self'  data: ; ", {}, sources),
              "default-src 'self'; script-src 'self' data: 'sha256-x'");
    // A policy without script-src gets none: creating one would shut out what default-src allows.
    EXPECT_EQ(page_policy_header("default-src 'self'", {}, sources), "default-src 'self'");
}

// The hash sources of the pages, recomputed with the sha256sum program from ui/ itself.
struct ExpectedHashes {
    std::vector<std::string> scripts;  // one per .js file, in key order
    // Kept apart from the file hashes because it belongs to index.html's header and not to the
    // splash screen's.
    std::string index_inline;
};

// The leading "/" of a key is cut off before joining: appending an absolute path to ui_dir() would
// replace the directory instead of extending it.
ExpectedHashes expected_hashes() {
    ExpectedHashes e;
    for (const auto& key : test::ui_keys())
        if (key.ends_with(".js"))
            e.scripts.push_back(
                test::independent_hash_source(test::read_bytes(test::ui_dir() / key.substr(1))));
    const std::string html = test::read_bytes(test::ui_dir() / "index.html");
    const std::size_t open = html.find("<script>");
    const std::size_t close = html.find("</script>", open);
    EXPECT_NE(open, std::string::npos);
    // A hash source covers the exact bytes between the tags, whitespace included. The 8 is the
    // length of "<script>", so the text starts at open + 8 and runs up to close.
    e.index_inline = test::independent_hash_source(html.substr(open + 8, close - open - 8));
    return e;
}

TEST(ContentSecurityPolicy, PageHeadersCarryEveryScriptHashAndTheInlineOne) {
    const AppContext ctx = build_app_context(built_in_assets());
    const ExpectedHashes e = expected_hashes();
    ASSERT_EQ(e.scripts.size(), 3u);

    std::string scripts = "script-src 'self'";
    for (const auto& h : e.scripts) {
        // 32 digest bytes give 44 base64 characters; with "sha256-" (7) and two quotes that is 53.
        EXPECT_EQ(h.size(), 53u);
        scripts += " " + h;
    }

    // Each of these paths is answered with the index page, the unknown one included, so each must
    // carry the inline script's hash too.
    for (const char* path : {"/index.html", "", "/", "index.html", "/no-such-page"}) {
        const auto r = serve_asset(ctx, path);
        ASSERT_EQ(r.status, 200) << path;
        ASSERT_TRUE(r.content_security_policy) << path;
        EXPECT_EQ(directive(*r.content_security_policy, "script-src"), scripts + " " + e.index_inline)
            << path;
        EXPECT_EQ(directive(*r.content_security_policy, "style-src"), "style-src 'self' 'unsafe-inline'");
        // Every other directive is the policy's own.
        auto got = split_directives(*r.content_security_policy);
        auto want = split_directives(kProduction);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Index 1 is script-src, already compared above with its hashes added.
            if (i != 1) {
                EXPECT_EQ(got[i], want[i]);
            }
        }
    }

    const auto splash = serve_asset(ctx, "/splashscreen.html");
    ASSERT_TRUE(splash.content_security_policy);
    EXPECT_EQ(directive(*splash.content_security_policy, "script-src"), scripts);
    // The path without its extension must get the same policy as the page itself.
    EXPECT_EQ(serve_asset(ctx, "/splashscreen").content_security_policy, splash.content_security_policy);
}

TEST(ContentSecurityPolicy, HashTablesMatchTheFiles) {
    const BuiltInAssets assets = built_in_assets();
    const ExpectedHashes e = expected_hashes();
    std::vector<std::string> got;
    for (const auto& s : assets.script_asset_hashes) {
        EXPECT_EQ(s.kind, CspHashKind::Script);
        got.emplace_back(s.source);
    }
    // Compares order as well as content: the table must list the scripts in the sorted key order
    // of ui_keys().
    EXPECT_EQ(got, e.scripts);
    ASSERT_EQ(assets.page_hashes.size(), 2u);
    const PageHashes* index = assets.page_hashes.find("/index.html");
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->sources.size(), 1u);
    EXPECT_EQ(index->sources[0].source, e.index_inline);
    const PageHashes* splash = assets.page_hashes.find("/splashscreen.html");
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->sources.empty());
    // The shared script hashes come with every page: 3 + 0 inline for the splash screen, 3 + 1 for
    // the index.
    EXPECT_EQ(assets.csp_hash_sources("/splashscreen.html").size(), 3u);
    EXPECT_EQ(assets.csp_hash_sources("/index.html").size(), 4u);
    // A key without an entry counts as a page without inline scripts.
    EXPECT_EQ(assets.csp_hash_sources("/other.html").size(), 3u);
}

}  // namespace
}  // namespace lb
