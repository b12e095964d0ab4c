/*
 * Writes the production and development policies and turns a policy into the header for one page.
 * `page_policy_header` splits the text into directives in their order, appends hash sources to the
 * script and style ones, and joins everything again. The split pieces are views into the caller's
 * text, so that text must stay alive during the call; the returned string stands on its own.
 */
#include "config/csp.h"

#include <algorithm>
#include <utility>

namespace lb {
namespace {

// Development differs in two directives: scripts may also be inline or use eval, and connections
// may also use "ws:".
std::string policy_text(bool dev) {
    const std::string asset(kAssetOrigin);
    const std::string ipc(kIpcOrigin);
    const std::pair<std::string_view, std::string> directives[] = {
        {"default-src", "'self'"},
        {"script-src", dev ? "'self' 'unsafe-inline' 'unsafe-eval'" : "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' https: http: data: blob: asset: " + asset},
        {"media-src", "'self' data: blob: asset: " + asset},
        {"font-src", "'self' data:"},
        {"connect-src", "'self' ipc: " + ipc + (dev ? " https: http: wss: ws:" : " https: http: wss:")},
        {"object-src", "'none'"},
        {"frame-src", "'none'"},
        {"base-uri", "'self'"},
        {"form-action", "'none'"},
    };
    std::string out;
    for (const auto& [name, sources] : directives) {
        // Written before each directive but the first, so the text has no trailing separator.
        if (!out.empty()) out += "; ";
        out += name;
        out += ' ';
        out += sources;
    }
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The words are views into `s`, and runs of white space count as one gap. The length test below
// keeps trailing space from adding an empty word.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !is_space(s[j])) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::string production_content_security_policy() {
    return policy_text(false);
}
std::string dev_content_security_policy_text() {
    return policy_text(true);
}

std::string page_policy_header(std::string_view policy, std::span<const std::string> exempt_directives,
                               std::span<const CspHashSource> sources) {
    struct Directive {
        std::string_view name;
        std::vector<std::string_view> sources;
    };
    std::vector<Directive> map;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto w = words(trim(policy.substr(start, end - start)));
        // Advanced before the `continue`s below, which would otherwise repeat the same piece
        // forever.
        start = end + 1;
        // An empty piece, as after a final ";", is skipped; this also makes `front` and `begin() +
        // 1` below valid.
        if (w.empty()) continue;
        // A repeated directive counts once, as browsers take the first.
        if (std::any_of(map.begin(), map.end(), [&](const Directive& d) { return d.name == w.front(); }))
            continue;
        map.push_back({w.front(), std::vector<std::string_view>(w.begin() + 1, w.end())});
    }

    // Adds the hashes of one kind after the directive's own sources: "script-src 'self'" with
    // hashes H1 and H2 becomes "script-src 'self' H1 H2". An exempt directive keeps its sources as
    // written.
    auto append = [&](std::string_view name, CspHashKind kind) {
        if (std::find(exempt_directives.begin(), exempt_directives.end(), name) != exempt_directives.end())
            return;
        // Only an existing directive gets hashes: creating one would shut out what "default-src" allows.
        auto it = std::find_if(map.begin(), map.end(), [&](const Directive& d) { return d.name == name; });
        if (it == map.end()) return;
        for (const auto& s : sources)
            if (s.kind == kind) it->sources.push_back(s.source);
    };
    append("script-src", CspHashKind::Script);
    append("style-src", CspHashKind::Style);

    // Directives come out in the order first seen, with white space reduced to single spaces.
    std::string out;
    for (const auto& d : map) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (auto s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

}  // namespace lb
