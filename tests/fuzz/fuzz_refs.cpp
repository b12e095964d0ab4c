// Branch, tag and remote listings, and the branch cleanup listings.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/answers_branches.h"
#include "records/utf8.h"
#include "src/git/branches/branch_commands.h"
#include "src/git/branches/ref_listing.h"
#include "src/git/remotes/remote_commands.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string out(as_text(data, size));

    lb::BranchListResponse branches{"rid", "", lb::parse_branch_list(out)};
    // Names are taken as Git wrote them, read as text: bytes that are not UTF-8 replaced, as in the
    // whole output. A CR that a reader drops as part of a line ending must not count against them
    // either (Git forbids control characters in names).
    const std::string text = lb::sanitize_utf8(out);
    std::string no_cr = text;
    std::erase(no_cr, '\r');
    const auto listed = [&](const std::string& s) { return contains(text, s) || contains(no_cr, s); };
    std::size_t current = 0;
    for (const auto& b : branches.branches) {
        check(listed(b.name), "a branch name is in the output", b.name);
        check(listed(b.full_name), "a branch's full name is in the output", b.full_name);
        current += b.current;
    }
    branches.current = lb::current_branch_name(branches.branches);
    if (current == 0) check(branches.current.empty(), "no current branch gives no name");
    check_json(encode(branches), "the branch list is JSON");

    lb::TagListResponse tags{"rid", lb::parse_tag_list(out)};
    for (const auto& t : tags.tags) {
        check(!t.name.empty() && contains(text, t.name), "a tag name is in the output", t.name);
        check(contains(text, t.sha), "a tag's object is in the output", t.sha);
    }
    check_json(encode(tags), "the tag list is JSON");

    // Read as Git writes it, in pieces cut where the input says, the raw bytes read as the text.
    {
        const std::string_view raw(reinterpret_cast<const char*>(data), size);
        const std::size_t step = size ? 1 + data[0] % 61 : 1;
        std::vector<lb::TagInfo> streamed_tags;
        std::vector<lb::BranchInfo> streamed_branches;
        lb::TagListStream ts([&](lb::TagInfo&& t) { streamed_tags.push_back(std::move(t)); });
        lb::BranchListStream bs([&](lb::BranchInfo&& b) { streamed_branches.push_back(std::move(b)); });
        for (std::size_t at = 0; at < raw.size(); at += step) {
            ts.feed(raw.substr(at, step));
            bs.feed(raw.substr(at, step));
        }
        ts.finish();
        bs.finish();
        check(encode(lb::TagListResponse{"rid", streamed_tags}) ==
                  encode(lb::TagListResponse{"rid", lb::parse_tag_list(text)}),
              "tags read in pieces read as the whole text");
        check(encode(lb::BranchListResponse{"rid", "", streamed_branches}) ==
                  encode(lb::BranchListResponse{"rid", "", lb::parse_branch_list(text)}),
              "branches read in pieces read as the whole text");
    }

    lb::RemoteListResponse remotes{"rid", lb::parse_remote_list(out)};
    for (std::size_t i = 0; i < remotes.remotes.size(); ++i) {
        const auto& r = remotes.remotes[i];
        check(!r.name.empty() && contains(out, r.name), "a remote name is in the output", r.name);
        check(contains(out, r.fetch_url) && contains(out, r.push_url), "a remote's URLs are in the output");
        if (i > 0) check(remotes.remotes[i - 1].name < r.name, "remotes are sorted by name, once each");
    }
    check_json(encode(remotes), "the remote list is JSON");

    // The three cleanup listings from one input: branches, then merged names, then the current one,
    // separated by a byte that Git never prints in them.
    auto [listing, rest] = split_once(out, "\x01");
    auto [merged, current_name] = split_once(rest, "\x01");
    lb::CleanupCandidatesResponse cleanup{
        "rid", "main", lb::parse_cleanup_candidates(listing, merged, current_name, "main")};
    for (const auto& c : cleanup.branches) {
        check(contains(listing, c.name), "a cleanup candidate is a listed branch", c.name);
        check(c.name != "main" && c.name != current_name,
              "neither the base nor the current branch is a candidate", c.name);
    }
    check_json(encode(cleanup), "the cleanup candidates are JSON");
    (void)lb::strip_parentheses(out);
    return 0;
}
