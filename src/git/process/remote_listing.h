#pragma once
// Reading `git remote -v`, the one listing of a repository's remotes: the remote commands answer
// with it, network runs take their remotes and URL rewrites from it, and the remote names of the
// history pages come from it.
//
//   for_each_remote_line(out, [&](const RemoteLine& l) { ... });   // l.name, l.url, l.kind
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/args.h"
#include "src/git/process/text.h"

namespace lb {

// "remote", "-v".
GitArgs remote_listing_args();

// One line of the listing: "<name><TAB><url> (<kind>)", a partial clone's filter after the fetch
// line's kind (" [blob:none]"), or "<name><TAB>" for a remote without a URL. Views into the listing.
struct RemoteLine {
    std::string_view name;
    std::string_view url;   // empty for a remote without a URL
    std::string_view kind;  // "fetch" or "push" as Git writes them; empty when the line has none
};

// The line read as Git writes it: the name ends at the tab (no remote's name holds one), the kind
// is the last word in parentheses, and the URL is all between, white space at its ends included. A
// line without a kind is all URL. Nothing for a line without a name.
std::optional<RemoteLine> read_remote_line(std::string_view line);

// Calls `fn(const RemoteLine&)` for every line of the listing with a name, in order.
template <class Fn>
void for_each_remote_line(std::string_view out, Fn&& fn);

// The remote names of the listing, each once, in the order listed.
std::vector<std::string> remote_names_of_listing(std::string_view out);

template <class Fn>
void for_each_remote_line(std::string_view out, Fn&& fn) {
    for_each_line(out, [&](std::string_view line) {
        if (auto l = read_remote_line(line)) fn(*l);
    });
}

}  // namespace lb
