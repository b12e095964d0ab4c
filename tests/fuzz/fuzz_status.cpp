// `git status --porcelain=v2 -z --branch` output: the whole-output reader, the answer writer, its
// size estimate, the reader fed piece by piece, and the discard plan.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"
#include "records/utf8.h"
#include "src/git/repo/status_parse.h"
#include "tests/fuzz/fuzz_support.h"

// One input goes through the independent entry points of the status reader, and their answers are
// held against each other: no expected value is known for arbitrary bytes, so agreement is the
// property. `parsed`, `whole` and `estimate` are the references that the later steps compare with.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string_view out = as_text(data, size);

    const lb::StatusParse parsed = lb::parse_status_porcelain(out);
    for (const auto& f : parsed.files) {
        // The parsed paths are strings of their own, so they are looked up by content; the views
        // further down are compared by address.
        check(contains(out, f.path), "a status entry's path is in the output", f.path);
        if (f.old_path) check(contains(out, *f.old_path), "a status entry's source path is in the output");
        check(std::string_view("ACDMRU?!").find(f.status) != std::string_view::npos,
              "a status letter is known");
    }
    const auto branch = lb::status_branch(out);
    // Presence is compared first, and a mismatch aborts, so `*parsed.branch` below is never read
    // from an empty optional.
    check(branch.has_value() == parsed.branch.has_value(), "both readers find the same branch");
    if (branch) {
        check(*branch == *parsed.branch, "both readers find the same branch");
        check(is_view_into(*branch, out), "the branch is a view into the output");
    }
    std::size_t views = 0;
    lb::for_each_status_entry(out, [&](const lb::StatusEntryView& e) {
        check(is_view_into(e.path, out), "an entry's path is a view into the output");
        if (e.old_path) check(is_view_into(*e.old_path, out), "an entry's source is a view into the output");
        ++views;
    });
    check(views == parsed.files.size(), "the entry walk and the reader count the same entries");

    lb::JsonWriter whole;
    lb::write_status_files(whole, out);
    check_json(whole.str(), "the status entries are JSON");
    // The size estimate reserves the answer's buffer: exact or more, unless a path needs escaping.
    const std::size_t estimate = lb::status_files_json_size(out);
    // The estimate is a bound only while a path takes as many bytes in JSON as in the output: a"b
    // is three bytes, but its quote must be escaped, which makes at least four.
    bool plain = true;
    for (const auto& f : parsed.files) {
        for (const auto* p : {&f.path, f.old_path ? &*f.old_path : nullptr}) {
            if (!p) continue;
            plain = plain && lb::is_valid_utf8(*p);
            // The bytes are taken as unsigned so that those of a multi-byte character pass: 0xC3
            // is 195 here, but would be -61 as a signed char and fall below 0x20.
            for (unsigned char c : *p) plain = plain && c >= 0x20 && c != '"' && c != '\\';
        }
    }
    if (plain)
        check(estimate >= whole.str().size(), "the size estimate of plain status entries is an upper bound",
              std::to_string(estimate) + " < " + std::to_string(whole.str().size()));

    lb::StatusStreamReader reader;
    // A cut may fall inside an entry, and a piece may be empty, so the result must not depend on
    // where the pieces end. For an empty output there are no pieces and finish() is called alone.
    for (auto p : pieces(out)) reader.feed(p);
    reader.finish();
    lb::JsonWriter streamed;
    reader.write_files(streamed);
    check(streamed.str() == whole.str(), "the streamed reader writes what the whole reader writes",
          streamed.str() + "\n  " + whole.str());
    check(reader.branch() == branch, "the streamed reader finds the same branch");
    // Equality is asked for even when the paths are not plain: both estimates must be the same
    // number, whether or not it is a bound.
    check(reader.files_json_size() == estimate, "the streamed size estimate is the whole reader's");

    // Discarding every path the output names, and one it does not name.
    std::vector<std::string> paths;
    for (const auto& f : parsed.files) paths.push_back(f.path);
    // This path must stay last, as the final check finds it with `paths.back()`.
    paths.push_back("\x01not listed");
    const lb::DiscardPlan plan = lb::collect_discard_paths(out, paths);
    for (const auto& item : plan.work)
        check(std::find(paths.begin(), paths.end(), item.path) != paths.end(),
              "a discarded path was asked for", item.path);
    for (const auto& p : plan.unchanged)
        check(std::find(paths.begin(), paths.end(), p) != paths.end(), "an unchanged path was asked for", p);
    // Counted per request, not per distinct path: two entries and the unlisted path make three,
    // and a path that the output names twice is asked for twice and has to be answered twice.
    check(plan.work.size() + plan.unchanged.size() == paths.size(), "every asked path is planned once");
    for (const auto& f : parsed.files) {
        const bool planned = std::any_of(plan.work.begin(), plan.work.end(),
                                         [&](const auto& item) { return item.path == f.path; });
        check(planned, "a path with an entry is discarded", f.path);
    }
    // The input may hold these very bytes by chance, and then nothing is claimed about the path.
    if (!contains(out, paths.back()))
        check(std::find(plan.unchanged.begin(), plan.unchanged.end(), paths.back()) != plan.unchanged.end(),
              "a path the output does not name is unchanged");
    return 0;
}
