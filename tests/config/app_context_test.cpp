/*
 * Checks that the context built from the embedded assets holds the expected identity, windows,
 * policies, plug-in settings, paths and icon, and that the per-user folders follow the
 * environment. Most tests read one shared context, built on first use; the others build their own
 * input. Window definitions are compared as text: the str overloads render each value, fields
 * lists them in a fixed order, and one table holds the expected text for both windows. Some tests
 * read files through the source root, so they need the source tree on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/user_folders.h"
#include "tests/config/config_test_support.h"

namespace lb {
namespace {

// The static local is built once, on the first call, and is const, so no test can change it for
// another. Tests that compare addresses, such as that of a window or a setting, rely on getting
// the same object each time.
const AppContext& context() {
    static const AppContext ctx = build_app_context(built_in_assets());
    return ctx;
}

// ---- identity ----

TEST(AppContext, Identity) {
    const auto& ctx = context();
    EXPECT_EQ(ctx.product_name, "Larchbow v2");
    EXPECT_EQ(ctx.version, "0.4.1");
    EXPECT_EQ(ctx.identifier, "com.larchbow.v2");
    const auto& p = ctx.package_info;
    EXPECT_EQ(p.name, "Larchbow v2");
    // The extra parentheses are needed because commas inside braces would otherwise split the
    // macro's arguments. The two empty strings are the pre-release and build parts.
    EXPECT_EQ(p.version, (SemanticVersion{0, 4, 1, "", ""}));
    EXPECT_EQ(p.authors, "you");
    // The three escaped bytes are one em dash in UTF-8. The space after them also ends the last
    // hex escape; a hex digit there would be read as part of it.
    EXPECT_EQ(p.description, "Larchbow v2 \xE2\x80\x94 GTK git client");
    EXPECT_EQ(p.internal_name, "larchbow");
    const auto& v = ctx.version_info;
    EXPECT_EQ(v.company_name, "larchbow");
    EXPECT_EQ(v.file_description, "Larchbow v2");
    EXPECT_EQ(v.file_version, "0.4.1");
    EXPECT_EQ(v.product_name, "Larchbow v2");
    EXPECT_EQ(v.product_version, "0.4.1");
    // The fixed version has four numbers, so 0.4.1 is filled up with a final 0.
    EXPECT_EQ(v.fixed_version, (std::array<std::uint16_t, 4>{0, 4, 1, 0}));
}

TEST(AppContext, SemanticVersions) {
    EXPECT_EQ(parse_semantic_version("10.20.30"), (SemanticVersion{10, 20, 30, "", ""}));
    // The pre-release part runs from the hyphen to the plus sign, the build part from there to the
    // end; neither keeps its separator.
    EXPECT_EQ(parse_semantic_version("1.0.0-rc.1+build.5"), (SemanticVersion{1, 0, 0, "rc.1", "build.5"}));
    // Leading zeros are allowed in the build part, unlike in a numeric pre-release part:
    // "1.2.3-01" is refused below.
    EXPECT_EQ(parse_semantic_version("1.0.0+001"), (SemanticVersion{1, 0, 0, "", "001"}));
    // Covers missing and surplus parts, leading zeros, empty suffixes, a sign, a leading space,
    // and a major number of twenty digits that does not fit in 64 bits.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                            "1..3", "-1.2.3", "1.2.3-a..b", " 1.2.3", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

// ---- windows ----

std::string str(bool b) {
    // A string literal passed to str would land here, because pointer to bool is a standard
    // conversion and beats the one to std::string. Pass a std::string to get quoted text.
    return b ? "true" : "false";
}
// Stream formatting drops trailing zeros, so 1400.0 gives "1400" as the table expects, where
// std::to_string would give "1400.000000". It keeps six significant digits, so a longer number
// would be rounded.
std::string str(double d) {
    std::ostringstream o;
    o << d;
    return o.str();
}
// The quotes keep an empty string, or one that reads unset, apart from an optional without a
// value.
std::string str(const std::string& s) {
    return "\"" + s + "\"";
}
// std::to_string prints each channel as a decimal number, even for a one-byte type that a stream
// would print as a character.
std::string str(const RgbaColor& c) {
    return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) +
           "," + std::to_string(c.alpha) + ")";
}
std::string str(const LogicalPosition& p) {
    return "(" + str(p.x) + "," + str(p.y) + ")";
}
// Only presence is reported for this type and for the others that return "set". The table expects
// "unset" for both windows, so any value at all makes the comparison fail.
std::string str(const PreventOverflow&) {
    return "set";
}
std::string str(const WindowEffects&) {
    return "set";
}
// Every value other than Light reads as "dark", so a further theme would need its own branch.
std::string str(WindowTheme t) {
    return t == WindowTheme::Light ? "light" : "dark";
}
std::string str(BackgroundThrottling) {
    return "set";
}
std::string str(const std::array<std::uint8_t, 16>&) {
    return "set";
}
// Whatever is neither Visible nor Transparent reads as "overlay"; a new style would need a branch
// to be told apart.
std::string str(TitleBarStyle s) {
    return s == TitleBarStyle::Visible       ? "visible"
           : s == TitleBarStyle::Transparent ? "transparent"
                                             : "overlay";
}
std::string str(ScrollBarStyle s) {
    return s == ScrollBarStyle::Default ? "default" : "fluentOverlay";
}
// The overload for the contained type must be declared above this template. Argument-dependent
// lookup at instantiation finds neither overloads for standard or built-in types nor those in this
// unnamed namespace.
template <class T>
std::string str(const std::optional<T>& v) {
    return v ? str(*v) : "unset";
}

// Every field by its key, in the order of the definition format.
std::vector<std::pair<std::string, std::string>> fields(const WindowDefinition& w) {
// Takes the key and the value from the same member name, so the two cannot drift apart. For
// example, F(width) becomes {"width", str(w.width)}.
#define F(k) \
    { #k, str(w.k) }
    // The rows must stay in the order of the expected table, which is compared by index. A new
    // window field needs a line here, a row in that table and a new count in the size checks. The
    // url is written out by hand because only its path is compared.
    return {F(label),
            F(create),
            {"url", str(w.url.path)},
            F(userAgent),
            F(dragDropEnabled),
            F(center),
            F(x),
            F(y),
            F(width),
            F(height),
            F(minWidth),
            F(minHeight),
            F(maxWidth),
            F(maxHeight),
            F(preventOverflow),
            F(resizable),
            F(maximizable),
            F(minimizable),
            F(closable),
            F(title),
            F(fullscreen),
            F(focus),
            F(focusable),
            F(transparent),
            F(maximized),
            F(visible),
            F(decorations),
            F(alwaysOnBottom),
            F(alwaysOnTop),
            F(visibleOnAllWorkspaces),
            F(contentProtected),
            F(skipTaskbar),
            F(windowClassname),
            F(noRedirectionBitmap),
            F(theme),
            F(titleBarStyle),
            F(trafficLightPosition),
            F(hiddenTitle),
            F(acceptFirstMouse),
            F(tabbingIdentifier),
            F(additionalBrowserArgs),
            F(shadow),
            F(windowEffects),
            F(incognito),
            F(parent),
            F(proxyUrl),
            F(zoomHotkeysEnabled),
            F(browserExtensionsEnabled),
            F(useHttpsScheme),
            F(devtools),
            F(backgroundColor),
            F(backgroundThrottling),
            F(javascriptDisabled),
            F(allowLinkPreview),
            F(disableInputAccessoryView),
            F(dataDirectory),
            F(dataStoreIdentifier),
            F(scrollBarStyle),
            F(limitNavigationsToAppBoundDomains),
            F(activityName),
            F(createdByActivityName),
            F(requestedBySceneIdentifier),
            F(generalAutofillEnabled)};
#undef F
}

// Compares both windows with one table, row by row, and then checks the lookup by label. The order
// of the windows matters too: the splash screen is first, the main window second.
TEST(AppContext, TwoWindowsInCreationOrderWithEveryField) {
    const auto& ctx = context();
    // The size checks are assertions, not expectations, because the code after them indexes by
    // position and must not run past the end.
    ASSERT_EQ(ctx.windows.size(), 2u);
    const auto splash = fields(ctx.windows[0]);
    const auto main = fields(ctx.windows[1]);
    ASSERT_EQ(splash.size(), 63u);
    ASSERT_EQ(main.size(), 63u);

    // key, "splashscreen", "main"
    const std::vector<std::array<std::string, 3>> table = {
        {"label", "\"splashscreen\"", "\"main\""},
        {"create", "true", "true"},
        {"url", "\"/splashscreen.html\"", "\"index.html\""},
        {"userAgent", "unset", "unset"},
        {"dragDropEnabled", "true", "false"},
        {"center", "true", "false"},
        {"x", "unset", "unset"},
        {"y", "unset", "unset"},
        {"width", "360", "1400"},
        {"height", "280", "900"},
        {"minWidth", "unset", "900"},
        {"minHeight", "unset", "600"},
        {"maxWidth", "unset", "unset"},
        {"maxHeight", "unset", "unset"},
        {"preventOverflow", "unset", "unset"},
        {"resizable", "false", "true"},
        {"maximizable", "false", "true"},
        {"minimizable", "false", "true"},
        {"closable", "true", "true"},
        {"title", "\"Larchbow v2\"", "\"Larchbow v2\""},
        {"fullscreen", "false", "false"},
        {"focus", "true", "true"},
        {"focusable", "true", "true"},
        {"transparent", "false", "false"},
        {"maximized", "false", "false"},
        {"visible", "false", "false"},
        {"decorations", "false", "true"},
        {"alwaysOnBottom", "false", "false"},
        {"alwaysOnTop", "true", "false"},
        {"visibleOnAllWorkspaces", "false", "false"},
        {"contentProtected", "false", "false"},
        {"skipTaskbar", "false", "false"},
        {"windowClassname", "unset", "unset"},
        {"noRedirectionBitmap", "false", "false"},
        {"theme", "unset", "unset"},
        {"titleBarStyle", "visible", "overlay"},
        {"trafficLightPosition", "unset", "(14,22)"},
        {"hiddenTitle", "false", "true"},
        {"acceptFirstMouse", "false", "true"},
        {"tabbingIdentifier", "unset", "unset"},
        {"additionalBrowserArgs", "unset", "unset"},
        {"shadow", "true", "true"},
        {"windowEffects", "unset", "unset"},
        {"incognito", "false", "false"},
        {"parent", "unset", "unset"},
        {"proxyUrl", "unset", "unset"},
        {"zoomHotkeysEnabled", "false", "false"},
        {"browserExtensionsEnabled", "false", "false"},
        {"useHttpsScheme", "false", "false"},
        {"devtools", "unset", "unset"},
        {"backgroundColor", "rgba(10,15,28,255)", "rgba(10,15,28,255)"},
        {"backgroundThrottling", "unset", "unset"},
        {"javascriptDisabled", "false", "false"},
        {"allowLinkPreview", "true", "true"},
        {"disableInputAccessoryView", "false", "false"},
        {"dataDirectory", "unset", "unset"},
        {"dataStoreIdentifier", "unset", "unset"},
        {"scrollBarStyle", "default", "default"},
        {"limitNavigationsToAppBoundDomains", "false", "false"},
        {"activityName", "unset", "unset"},
        {"createdByActivityName", "unset", "unset"},
        {"requestedBySceneIdentifier", "unset", "unset"},
        {"generalAutofillEnabled", "true", "true"},
    };
    // The table and both field lists must have equal length, since the loop uses one index for all
    // three.
    ASSERT_EQ(table.size(), 63u);
    // Keys are compared for the splash screen only: both lists come from the same function, so the
    // main window has the same keys in the same order.
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(splash[i].first, table[i][0]);
        EXPECT_EQ(splash[i].second, table[i][1]) << "splashscreen " << table[i][0];
        EXPECT_EQ(main[i].second, table[i][2]) << "main " << table[i][0];
    }
    // Compares addresses, so the lookup has to return the element inside the context and not a
    // copy. An unknown label gives null.
    EXPECT_EQ(ctx.window("main"), &ctx.windows[1]);
    EXPECT_EQ(ctx.window("splashscreen"), &ctx.windows[0]);
    EXPECT_EQ(ctx.window("other"), nullptr);
}

TEST(AppContext, WindowPagesAreOurOwnAndResolve) {
    const auto& ctx = context();
    // One definition starts with a slash ("/splashscreen.html") and the other does not
    // ("index.html"); both must give an address with exactly one slash after the host.
    EXPECT_EQ(page_url(ctx.windows[0].url), "app://localhost/splashscreen.html");
    EXPECT_EQ(page_url(ctx.windows[1].url), "app://localhost/index.html");
    for (const auto& w : ctx.windows) {
        // Follows the whole way of a page load: definition to address, address to path, path to
        // served asset. A window naming a page that is not embedded would get the main page
        // instead, which the key check below catches.
        const auto r = serve_asset(ctx, uri_path(page_url(w.url)));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.resolved_key, w.label == "main" ? "/index.html" : "/splashscreen.html");
    }
}

TEST(AppContext, InputAssetsChangeNoOtherSection) {
    // Builds a second context from no assets at all. Whatever equals the shared context here
    // cannot depend on the asset input.
    const AppContext empty = build_app_context(BuiltInAssets{});
    EXPECT_EQ(empty.windows, context().windows);
    EXPECT_EQ(empty.product_name, context().product_name);
    EXPECT_EQ(empty.content_security_policy, context().content_security_policy);
    EXPECT_EQ(empty.assets.asset_table.size(), 0u);
    // Without assets, nothing can be served and the answer says so.
    EXPECT_EQ(serve_asset(empty, "/").status, 500);
}

// ---- security, plug-ins, build, packaging ----

TEST(AppContext, SecuritySection) {
    const auto& ctx = context();
    // Both policies are compared with the functions that produce them, so this checks that each
    // one lands in the right field, not how it is worded.
    EXPECT_EQ(ctx.content_security_policy, production_content_security_policy());
    EXPECT_EQ(ctx.dev_content_security_policy, dev_content_security_policy_text());
    EXPECT_EQ(ctx.exempt_directives, std::vector<std::string>{"style-src"});
}

// A small decoder used for both layers of the updater key. It shifts six bits per character into
// acc and takes a byte from the top whenever eight are ready. For "TWFu", T is 19 and W is 22, so
// acc is 1238 with 12 bits; 1238 >> 4 is 77, the letter M, and 4 bits wait for the next character.
std::string base64_decode(std::string_view in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // Padding ends the input; the bits still waiting are fill and are dropped.
        if (c == '=') break;
        const auto v = alphabet.find(c);
        // Any character outside the alphabet, a line break included, ends in this marker. Its nine
        // characters cannot pass the callers' size checks.
        if (v == std::string::npos) return "<invalid>";
        // Older bits run off the top of the unsigned value, which is well defined. At most 12 bits
        // are in use at this point, so nothing needed is lost.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

TEST(AppContext, PluginSettings) {
    const auto& ctx = context();
    ASSERT_EQ(ctx.plugin_settings.size(), 2u);
    EXPECT_EQ(ctx.plugin_settings[0].name, "deep-link");
    EXPECT_EQ(ctx.plugin_settings[0].json, R"({"desktop":{"schemes":["larchbow"]}})");
    EXPECT_EQ(ctx.plugin_settings[1].name, "updater");
    // The lookup returns the address of the JSON text inside the context, and null for a plug-in
    // without settings.
    EXPECT_EQ(ctx.plugin_setting("updater"), &ctx.plugin_settings[1].json);
    EXPECT_EQ(ctx.plugin_setting("opener"), nullptr);

    const auto updater = nlohmann::json::parse(*ctx.plugin_setting("updater"));
    ASSERT_TRUE(updater.is_object());
    // The fourth member is the public key, which has a test of its own. An added setting fails
    // here until it is listed.
    EXPECT_EQ(updater.size(), 4u);
    EXPECT_EQ(updater.at("active"), true);
    EXPECT_EQ(updater.at("dialog"), false);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint, update_endpoint());
    auto url = parse_app_url(endpoint);
    ASSERT_TRUE(url) << endpoint;
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->path, "/larchbow/releases/latest.json");
    EXPECT_FALSE(url->host.empty());
    // The endpoint must be a fixed address: no query, no fragment and no braces of a template left
    // to be filled in.
    EXPECT_EQ(endpoint.find_first_of("?#{}"), std::string::npos);
}

// The key is wrapped twice. The outer base64 holds a small text file of two lines, a comment and a
// second base64 string; that string holds the algorithm mark, the key id and the key itself. The
// id also ends the comment, so the two can be checked against each other.
TEST(AppContext, UpdaterPublicKeyIsAMinisignKeyFile) {
    const std::string pubkey = nlohmann::json::parse(*context().plugin_setting("updater")).at("pubkey");
    EXPECT_EQ(pubkey, kUpdaterPublicKey);
    // 152 characters without padding are 38 groups of four, which decode to 38 * 3 = 114 bytes.
    // These are two lines of 56 characters, each with its line break.
    ASSERT_EQ(pubkey.size(), 152u);
    const std::string text = base64_decode(pubkey);
    ASSERT_EQ(text.size(), 114u);
    const std::size_t nl = text.find('\n');
    ASSERT_EQ(nl, 56u);
    ASSERT_EQ(text.back(), '\n');
    const std::string comment = text.substr(0, 56);
    // The second line starts after the break at 56 and leaves out the final one, which the decoder
    // would refuse.
    const std::string key_line = text.substr(57, 56);
    EXPECT_TRUE(comment.starts_with("untrusted comment: "));
    // The key id is the last word of the comment.
    const std::string key_id_hex = comment.substr(comment.rfind(' ') + 1);
    ASSERT_EQ(key_id_hex.size(), 16u);
    for (char c : key_id_hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << key_id_hex;

    const std::string key = base64_decode(key_line);
    // 56 characters give 42 bytes: 2 for the algorithm mark, 8 for the key id and 32 for the
    // Ed25519 key.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The key id is stored little-endian and written as one 64-bit number.
    std::uint64_t id = 0;
    // Reads bytes 9 down to 2, the most significant first, so stored bytes 01 02 ... 08 become
    // 0x0807060504030201. The cast to unsigned char prevents sign extension, which would set the
    // upper bits of the number.
    for (int i = 7; i >= 0; --i)
        id = (id << 8) | static_cast<unsigned char>(key[2 + static_cast<std::size_t>(i)]);
    // Sixteen digits and the terminating zero. The format pads with zeros and uses capitals, the
    // form the comment line was checked for above.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(key_id_hex, hex);
}

TEST(AppContext, BuildAndPackagingSections) {
    const auto& ctx = context();
    EXPECT_EQ(ctx.dev_server_url.text, "http://localhost:5174/");
    EXPECT_EQ(ctx.dev_server_url.scheme, "http");
    EXPECT_EQ(ctx.dev_server_url.host, "localhost");
    EXPECT_EQ(ctx.dev_server_url.port, 5174);
    EXPECT_EQ(ctx.dev_server_url.path, "/");
    EXPECT_EQ(ctx.frontend_dist, "../ui");
    // The interface folder is given relative to the config folder, so "../ui" means the ui folder
    // directly under the source root.
    EXPECT_TRUE(std::filesystem::is_directory(test::source_root() / "config" / ctx.frontend_dist));
    // An empty list would let the loop below pass without checking anything. The icon paths are
    // relative to the packaging folder.
    ASSERT_FALSE(ctx.bundle_icons.empty());
    for (const auto& icon : ctx.bundle_icons)
        EXPECT_TRUE(std::filesystem::is_regular_file(test::source_root() / "packaging" / icon)) << icon;
}

TEST(AppContext, Urls) {
    auto u = parse_app_url("https://example.com:8443/a/b");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/b");
    // An address without a path gets "/", so the path is not empty.
    EXPECT_EQ(parse_app_url("http://h")->path, "/");
    // Refused are a missing scheme or host, port 0, a port above 65535 or not a number, user
    // names, queries, fragments and spaces.
    for (const char* bad :
         {"", "localhost:5174", "://h/", "http://", "http://h:0/", "http://h:70000/", "http://h:x/",
          "http://u@h/", "http://h/?q", "http://h/#f", "ht tp://h/", "http://h h/"})
        EXPECT_FALSE(parse_app_url(bad)) << bad;
}

TEST(AppContext, DesktopEntryRegistersTheLinkSchemeUnderOurIdentity) {
    const std::string entry =
        test::read_bytes(test::source_root() / "packaging" / (std::string(kAppIdentifier) + ".desktop.in"));
    // Matches whole lines only, by asking for a line break on both sides. "Name=" can therefore
    // not be found inside "GenericName=", nor a value that goes on after the expected text.
    auto has_line = [&](const std::string& line) {
        return entry.find("\n" + line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(has_line("Name=" + std::string(kProductName)));
    // The semicolon belongs to the value, since this entry is a list in the desktop file format.
    EXPECT_TRUE(has_line("MimeType=x-scheme-handler/" + std::string(kDeepLinkScheme) + ";"));
    EXPECT_TRUE(has_line("Icon=" + std::string(kAppIdentifier)));
    EXPECT_TRUE(has_line("StartupWMClass=" + std::string(kAppIdentifier)));
    // The link reaches the program as its argument.
    EXPECT_TRUE(has_line("Exec=@LB_EXEC@ %u"));
}

// ---- icon ----

TEST(AppContext, DefaultWindowIconIsTheEmbedded32PixelImage) {
    // The pixels are RGBA, four bytes each, row by row from the top left, so byte 3 is the alpha
    // of the corner pixel.
    const auto& icon = context().default_window_icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    // A rounded square: transparent corner, the windows' background colour inside.
    EXPECT_EQ(icon->rgba[3], 0);
    // Row 4, column 28: pixel 4 * 32 + 28 = 156, which starts at byte 624. Its colour is in bytes
    // 624 to 626 and its alpha in byte 627.
    const std::size_t inside = (4 * 32 + 28) * 4;
    EXPECT_EQ(icon->rgba[inside + 3], 255);
    EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin() + inside, icon->rgba.begin() + inside + 3),
              (std::vector<std::uint8_t>{10, 15, 28}));
}

TEST(AppContext, IconGroupAndDamagedImages) {
    const auto images = app_icon_images();
    std::vector<std::uint32_t> sizes;
    for (const auto& i : images) {
        sizes.push_back(i.size);
        auto img = load_icon_image(images, i.size);
        ASSERT_TRUE(img) << i.size;
        EXPECT_EQ(img->rgba.size(), std::size_t{i.size} * i.size * 4);
    }
    // The order matters as well as the set: the damaged images below take entry 0 as the 32 pixel
    // image and entry 1 as the 16 pixel one.
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 16, 24, 48, 64, 256}));
    // Only an exact size counts; the nearest one is not substituted.
    EXPECT_FALSE(load_icon_image(images, 33));
    EXPECT_FALSE(load_icon_image({}, 32));
    // A stream for the wrong size, or a cut one, gives no icon rather than garbage.
    const AppIconImage wrong[] = {{32, images[1].rgba_brotli}};
    // The 16 pixel stream holds 16 * 16 * 4 = 1024 bytes where 32 pixels need 4096.
    EXPECT_FALSE(load_icon_image(wrong, 32));
    const AppIconImage cut[] = {{32, images[0].rgba_brotli.first(images[0].rgba_brotli.size() / 2)}};
    EXPECT_FALSE(load_icon_image(cut, 32));
}

// ---- per-user folders ----

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The lambda keeps its own copy of the map, so it stays valid after this function returns. A
    // variable that is not listed gives no value, which differs from one set to the empty string.
    // Tests thus never depend on the real environment.
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(UserFolders, FollowTheXdgBaseDirectories) {
    auto f = user_folders("com.larchbow.v2", env_of({{"HOME", "/home/u"}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->app_config, "/home/u/.config/com.larchbow.v2");
    // The data folder is the same as the config folder and follows XDG_CONFIG_HOME; only the local
    // data folder follows XDG_DATA_HOME.
    EXPECT_EQ(f->app_data, f->app_config);
    EXPECT_EQ(f->app_local_data, "/home/u/.local/share/com.larchbow.v2");

    f = user_folders("com.larchbow.v2",
                     env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->app_data, "/cfg/com.larchbow.v2");
    EXPECT_EQ(f->app_local_data, "/data/com.larchbow.v2");

    // Relative or empty values do not count.
    f = user_folders("com.larchbow.v2",
                     env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->app_config, "/home/u/.config/com.larchbow.v2");
    EXPECT_EQ(f->app_local_data, "/home/u/.local/share/com.larchbow.v2");

    // Without HOME there is nothing to fall back on, so the result is empty unless both XDG
    // variables are given, as in the next check.
    EXPECT_FALSE(user_folders("com.larchbow.v2", env_of({})));
    EXPECT_TRUE(
        user_folders("com.larchbow.v2", env_of({{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}})));
}

TEST(UserFolders, DataFolderIsCreatedPrivate) {
    test::TempDir tmp;
    // The parent "config" does not exist yet either, so the call has to create both levels.
    const auto dir = tmp.path() / "config" / "com.larchbow.v2";
    // The result converts to true on failure, so EXPECT_FALSE means success throughout this test.
    EXPECT_FALSE(ensure_private_folder(dir));
    // The word struct is required, because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask leaves only the permission bits; st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Again: nothing to do.
    EXPECT_FALSE(ensure_private_folder(dir));
    // An existing folder with loose permissions is made private when it is opened.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_FALSE(ensure_private_folder(dir));
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file in the way is an error.
    std::ofstream(tmp.path() / "file") << "x";
    // The temporary stream above was closed at the end of its statement, so the file is already
    // there when the call runs.
    EXPECT_TRUE(ensure_private_folder(tmp.path() / "file"));
}

}  // namespace
}  // namespace lb
