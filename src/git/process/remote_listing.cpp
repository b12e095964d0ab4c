#include "src/git/process/remote_listing.h"

#include <algorithm>

namespace lb {

GitArgs remote_listing_args() {
    return {"remote", "-v"};
}

std::optional<RemoteLine> read_remote_line(std::string_view line) {
    if (line.empty()) return std::nullopt;
    RemoteLine l;
    // Git ends the name with a tab. No remote's name holds ASCII white space, so only that is taken
    // off it, and a line without a tab ends its name at the first of it; white space of another
    // kind belongs to the name.
    auto end = line.find('\t');
    if (end == std::string_view::npos) {
        end = 0;
        while (end < line.size() && !is_ascii_space(line[end])) ++end;
    }
    l.name = trim_ascii_space(line.substr(0, end));
    if (l.name.empty()) return std::nullopt;
    if (end == line.size()) return l;
    std::string_view rest = line.substr(end + 1);
    // The kind stands last in parentheses; a partial clone's fetch line has its filter after it
    // (" [blob:none]"). The URL is all before it, as written: a path may begin or end in a blank.
    std::string_view body = rest;
    if (body.ends_with(']')) {
        const auto open = body.rfind(" [");
        if (open != std::string_view::npos && open > 0 && body[open - 1] == ')') body = body.substr(0, open);
    }
    if (const auto open = body.rfind(" ("); open != std::string_view::npos && body.ends_with(')')) {
        l.kind = body.substr(open + 2, body.size() - open - 3);
        l.url = body.substr(0, open);
    } else {
        l.url = rest;
    }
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
