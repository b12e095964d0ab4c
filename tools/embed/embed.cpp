// Build-time generator: turns the interface's files and the application icon into C++ data.
//
//   lb_embed assets <ui-dir> <out.cpp>
//       every file under <ui-dir> (names starting with "." skipped) as one Brotli stream, keyed by
//       "/" + its path; the SHA-256 hash source of every ".js" file and of every inline script of
//       every ".html" file; both tables laid out by the perfect hash of config/perfect_hash.h.
//   lb_embed icons <out.cpp> <size>=<png> ...
//       each PNG's pixels as RGBA in one Brotli stream, in the order given.
//
// The output is written only when it changed, so an unchanged interface rebuilds nothing.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/perfect_hash.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_if_changed(const fs::path& p, const std::string& text) {
    {
        std::ifstream in(p, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text) return;
        }
    }
    fs::create_directories(p.parent_path());
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot write " + tmp.string());
        out << text;
        if (!out.flush()) fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

Bytes brotli(const Bytes& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    Bytes out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               in.data(), &size, out.data()))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-" + standard Base64 (padded) of the digest + "'".
std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr)) fail("SHA-256 failed");
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool istarts_with(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() < at + prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(s[at + i]) != prefix[i]) return false;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The texts of the script elements without a "src" attribute, exactly as written between the end of
// the opening tag and the closing tag.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        if (!istarts_with(html, i, "<script") || i + 7 >= html.size() ||
            !(is_space(html[i + 7]) || html[i + 7] == '>' || html[i + 7] == '/')) {
            ++i;
            continue;
        }
        // Attributes up to the end of the opening tag.
        std::size_t p = i + 7;
        bool has_src = false;
        while (p < html.size() && html[p] != '>') {
            if (is_space(html[p]) || html[p] == '/') {
                ++p;
                continue;
            }
            const std::size_t name_start = p;
            while (p < html.size() && !is_space(html[p]) && html[p] != '=' && html[p] != '>' &&
                   html[p] != '/')
                ++p;
            std::string name;
            for (std::size_t k = name_start; k < p; ++k) name += ascii_lower(html[k]);
            if (name == "src") has_src = true;
            while (p < html.size() && is_space(html[p])) ++p;
            if (p < html.size() && html[p] == '=') {
                ++p;
                while (p < html.size() && is_space(html[p])) ++p;
                if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
                    const std::size_t close = html.find(html[p], p + 1);
                    if (close == std::string_view::npos) fail("unterminated attribute in a script tag");
                    p = close + 1;
                } else {
                    while (p < html.size() && !is_space(html[p]) && html[p] != '>') ++p;
                }
            }
        }
        if (p >= html.size()) fail("unterminated script tag");
        const std::size_t body = p + 1;
        std::size_t close = body;
        while (close < html.size() && !istarts_with(html, close, "</script")) ++close;
        if (close >= html.size()) fail("script element without its closing tag");
        if (!has_src) out.push_back(html.substr(body, close - body));
        i = close + 8;
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f || c == '?') {
            // Octal escapes end after three digits, so the next character can never join them; "?"
            // is escaped too so that no trigraph can form.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void emit_bytes(std::ostringstream& o, const std::string& name, const Bytes& bytes) {
    o << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) o << "\n    ";
        o << static_cast<unsigned>(bytes[i]) << ',';
    }
    o << "\n};\n";
}

template <class T>
std::vector<T> in_slot_order(const std::vector<T>& items, const lb::ph::Layout& layout) {
    std::vector<T> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out[layout.slot[i]] = items[i];
    return out;
}

lb::ph::Layout layout_for(const std::vector<std::string>& keys) {
    std::vector<std::string_view> views(keys.begin(), keys.end());
    auto layout = lb::ph::build_perfect_hash(views);
    if (!layout) fail("no perfect-hash layout for the keys (duplicates?)");
    return *layout;
}

void emit_seeds(std::ostringstream& o, const std::string& name, const lb::ph::Layout& layout) {
    if (layout.seeds.empty()) return;
    o << "constexpr std::uint32_t " << name << "[] = {";
    for (auto s : layout.seeds) o << s << "u,";
    o << "};\n";
}

std::string span_of(const std::string& name, bool empty, const std::string& type) {
    return empty ? "std::span<const " + type + ">{}" : "std::span<const " + type + ">(" + name + ")";
}

struct Asset {
    std::string key;
    Bytes data;
    std::size_t size = 0;
    std::size_t index = 0;
};

int run_assets(const fs::path& root, const fs::path& out_path) {
    if (!fs::is_directory(root)) fail(root.string() + " is not a folder");
    std::vector<Asset> assets;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path rel = fs::relative(entry.path(), root);
        bool hidden = false;
        for (const auto& part : rel)
            if (!part.empty() && part.string()[0] == '.') hidden = true;
        if (hidden || !entry.is_regular_file()) continue;
        const std::string key = "/" + rel.generic_string();
        // A backslash separates segments in a request path, so such a file could never be reached.
        if (key.find('\\') != std::string::npos) fail("file name with a backslash: " + key);
        assets.push_back({key, {}, 0, 0});
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

    std::vector<std::string> script_hashes;
    struct Page {
        std::string key;
        std::vector<std::string> hashes;
    };
    std::vector<Page> pages;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        Asset& a = assets[i];
        const Bytes raw = read_file(root / a.key.substr(1));
        a.size = raw.size();
        a.data = brotli(raw);
        a.index = i;
        const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
        if (ends_with(a.key, ".js")) script_hashes.push_back(sha256_source(text));
        if (ends_with(a.key, ".html")) {
            Page page{a.key, {}};
            for (auto script : inline_scripts(text)) page.hashes.push_back(sha256_source(script));
            pages.push_back(std::move(page));
        }
    }

    std::ostringstream o;
    o << "// Generated by lb_embed from the interface's files. Do not edit.\n"
         "#include \"config/built_in_assets.h\"\n\n"
         "namespace lb {\nnamespace {\n\n";
    for (const auto& a : assets) emit_bytes(o, "kData" + std::to_string(a.index), a.data);

    std::vector<std::string> keys;
    for (const auto& a : assets) keys.push_back(a.key);
    const auto asset_layout = layout_for(keys);
    if (!assets.empty()) {
        o << "\nconstexpr AssetEntry kAssetSlots[] = {\n";
        for (const auto& a : in_slot_order(assets, asset_layout))
            o << "    {" << cpp_string(a.key) << ", std::span<const std::uint8_t>(kData" << a.index << "), "
              << a.size << "u},\n";
        o << "};\n";
    }
    emit_seeds(o, "kAssetSeeds", asset_layout);

    if (!script_hashes.empty()) {
        o << "\nconstexpr CspHashSource kScriptHashes[] = {\n";
        for (const auto& h : script_hashes) o << "    {CspHashKind::Script, " << cpp_string(h) << "},\n";
        o << "};\n";
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].hashes.empty()) continue;
        o << "constexpr CspHashSource kPage" << i << "[] = {\n";
        for (const auto& h : pages[i].hashes) o << "    {CspHashKind::Script, " << cpp_string(h) << "},\n";
        o << "};\n";
    }
    std::vector<std::string> page_keys;
    std::vector<std::size_t> page_index;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        page_keys.push_back(pages[i].key);
        page_index.push_back(i);
    }
    const auto page_layout = layout_for(page_keys);
    if (!pages.empty()) {
        o << "\nconstexpr PageHashes kPageSlots[] = {\n";
        for (std::size_t i : in_slot_order(page_index, page_layout))
            o << "    {" << cpp_string(pages[i].key) << ", "
              << span_of("kPage" + std::to_string(i), pages[i].hashes.empty(), "CspHashSource") << "},\n";
        o << "};\n";
    }
    emit_seeds(o, "kPageSeeds", page_layout);

    o << "\n}  // namespace\n\nBuiltInAssets built_in_assets() {\n    return BuiltInAssets{\n"
      << "        .asset_table = {" << span_of("kAssetSlots", assets.empty(), "AssetEntry") << ", "
      << span_of("kAssetSeeds", asset_layout.seeds.empty(), "std::uint32_t") << "},\n"
      << "        .script_asset_hashes = " << span_of("kScriptHashes", script_hashes.empty(), "CspHashSource")
      << ",\n"
      << "        .page_hashes = {" << span_of("kPageSlots", pages.empty(), "PageHashes") << ", "
      << span_of("kPageSeeds", page_layout.seeds.empty(), "std::uint32_t") << "},\n"
      << "    };\n}\n\n}  // namespace lb\n";
    write_if_changed(out_path, o.str());
    return 0;
}

Bytes read_png_rgba(const fs::path& p, std::uint32_t expected) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) fail(p.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    if (image.width != expected || image.height != expected) {
        png_image_free(&image);
        fail(p.string() + ": expected " + std::to_string(expected) + " pixels square");
    }
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        fail(p.string() + ": " + image.message);
    return pixels;
}

int run_icons(const fs::path& out_path, const std::vector<std::string>& specs) {
    std::ostringstream o;
    o << "// Generated by lb_embed from the application icon. Do not edit.\n"
         "#include \"config/app_icon.h\"\n\n"
         "namespace lb {\nnamespace {\n\n";
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const std::size_t eq = specs[i].find('=');
        if (eq == std::string::npos) fail("icon argument must be <size>=<png>: " + specs[i]);
        const auto size = static_cast<std::uint32_t>(std::stoul(specs[i].substr(0, eq)));
        emit_bytes(o, "kIcon" + std::to_string(i), brotli(read_png_rgba(specs[i].substr(eq + 1), size)));
        sizes.push_back(size);
    }
    if (!sizes.empty()) {
        o << "\nconstexpr AppIconImage kIcons[] = {\n";
        for (std::size_t i = 0; i < sizes.size(); ++i)
            o << "    {" << sizes[i] << "u, std::span<const std::uint8_t>(kIcon" << i << ")},\n";
        o << "};\n";
    }
    o << "\n}  // namespace\n\nstd::span<const AppIconImage> app_icon_images() { return "
      << span_of("kIcons", sizes.empty(), "AppIconImage") << "; }\n\n}  // namespace lb\n";
    write_if_changed(out_path, o.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "assets") return run_assets(args[1], args[2]);
        if (args.size() >= 2 && args[0] == "icons")
            return run_icons(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        std::cerr
            << "usage: lb_embed assets <ui-dir> <out.cpp> | lb_embed icons <out.cpp> <size>=<png> ...\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lb_embed: " << e.what() << '\n';
        return 1;
    }
}
