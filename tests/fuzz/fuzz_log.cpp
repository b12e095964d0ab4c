// Log and stash records (NUL-separated fields) and the decorations field.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_commit.h"
#include "records/json_writer.h"
#include "src/git/process/parsers.h"
#include "tests/fuzz/fuzz_support.h"

// Reads the same bytes first as log records, then as stash records, and last takes the text before
// the first NUL as a decorations field. Hashes must occur in the input, and both lists must come
// out as JSON through one shared writer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string_view out = as_text(data, size);
    // A remote's name may hold a slash: cutting up/stream/main at its first slash would give a
    // remote that is not in this list.
    const std::vector<std::string> remotes = {"origin", "up/stream"};

    // Starts at one because n separators make n + 1 fields.
    std::size_t fields = 1;
    for (char c : out) fields += c == '\0';
    const auto commits = lb::parse_log_records(out, remotes);
    // The division rounds down, so the one added leaves room for a partial last record: 24 NULs
    // make 25 fields, and 25 / 11 + 1 allows three commits.
    check(commits.size() <= fields / 11 + 1, "no more commits than records");  // eleven fields a record
    lb::JsonWriter w;
    w.begin_array();
    for (const auto& c : commits) {
        check(contains(out, c.sha), "a commit's hash is in the output", c.sha);
        for (const auto& p : c.parents) check(contains(out, p), "a parent's hash is in the output", p);
        for (const auto& r : c.refs) {
            check(!r.name.empty(), "a decoration has a name");
            if (r.remote)
                check(r.type == lb::RefDecorationKind::RemoteBranch, "only a remote branch has a remote");
        }
        lb::write_json(w, c);
    }
    w.end_array();
    check_json(w.str(), "the commits are JSON");

    const auto stashes = lb::parse_stash_records(out);
    // Without this the stashes would follow the finished commits array, and the text would no
    // longer be one JSON value.
    w.clear();
    w.begin_array();
    for (const auto& s : stashes) {
        check(contains(out, "stash@{"), "a stash comes from a stash@{N} field");
        check(contains(out, s.sha), "a stash's hash is in the output", s.sha);
        lb::write_json(w, s);
    }
    w.end_array();
    check_json(w.str(), "the stashes are JSON");

    // The decorations field alone (one line of --decorate output).
    for (const auto& r : lb::parse_ref_decorations(out.substr(0, out.find('\0')), remotes))
        check(!r.name.empty(), "a decoration has a name");
    return 0;
}
