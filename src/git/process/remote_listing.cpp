#include "src/git/process/remote_listing.h"

#include <algorithm>

namespace lb {

GitArgs remote_listing_args() {
    return {"remote", "-v"};
}

std::optional<RemoteLine> read_remote_line(std::string_view line) {
    line = trim_unicode(line);
    if (line.empty()) return std::nullopt;
    RemoteLine l;
    std::size_t ws = 0, ws_len = 0;
    if (!find_unicode_space(line, ws, ws_len)) {
        l.name = line;
        return l;
    }
    l.name = line.substr(0, ws);
    auto rest = trim_unicode(line.substr(ws + ws_len));
    if (const auto sp = rest.rfind(' ');
        sp != std::string_view::npos && rest.back() == ')' && rest.size() > sp + 2 && rest[sp + 1] == '(') {
        l.kind = rest.substr(sp + 2, rest.size() - sp - 3);
        rest = trim_unicode(rest.substr(0, sp));
    }
    l.url = rest;
    return l;
}

std::vector<std::string> remote_names_of_listing(std::string_view out) {
    std::vector<std::string> names;
    for_each_remote_line(out, [&](const RemoteLine& l) {
        if (std::find(names.begin(), names.end(), l.name) == names.end()) names.emplace_back(l.name);
    });
    return names;
}

}  // namespace lb
