/*
 * Turns the text of a remote listing into one record per remote name. Each line is cut from both
 * ends, the kind off the back and the name off the front, and what remains is the URL. Records
 * gather in a sorted map, which joins a remote's fetch and push lines and sets the order of the
 * result.
 */
#include "src/git/remotes/remote_list.h"

#include <map>
#include <string>

#include "src/git/branches/ref_text.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"
#include "src/git/process/parsers.h"

namespace lb {

std::vector<RemoteInfo> parse_remote_list(std::string_view out) {
    std::vector<RemoteInfo> list;
    if (trim_ws(out).empty()) return list;
    std::map<std::string, RemoteInfo, std::less<>> by_name;
    refs::for_each_line(out, [&](std::string_view line) {
        line = trim_ws(line);
        if (line.empty()) return;
        // For "origin<TAB>/srv/my repo (fetch)" the last space gives the kind "fetch" once its
        // brackets are stripped, and the tab then splits "origin" from "/srv/my repo".
        auto sp = line.rfind(' ');
        if (sp == std::string_view::npos) return;
        auto head = line.substr(0, sp);
        auto kind = line.substr(sp + 1);
        while (!kind.empty() && (kind.front() == '(' || kind.front() == ')')) kind.remove_prefix(1);
        while (!kind.empty() && (kind.back() == '(' || kind.back() == ')')) kind.remove_suffix(1);
        std::size_t ws = 0, ws_len = 0;
        if (!find_unicode_space(head, ws, ws_len)) return;
        auto name = trim_ws(head.substr(0, ws));
        auto url = trim_ws(head.substr(ws + ws_len));
        if (name.empty() || url.empty()) return;
        auto it = by_name.find(name);
        if (it == by_name.end()) {
            RemoteInfo r;
            r.name = std::string(name);
            it = by_name.emplace(r.name, std::move(r)).first;
        }
        if (kind == "fetch") {
            it->second.fetch_url = std::string(url);
        } else if (kind == "push") {
            it->second.push_url = std::string(url);
        }
    });
    list.reserve(by_name.size());
    for (auto& [_, r] : by_name) list.push_back(std::move(r));
    return list;
}

}  // namespace lb
