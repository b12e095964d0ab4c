// The composer's readers of Git output: the raw listing and the patch that make its units (the
// input is the raw listing, a separator line, then the patch), header rewriting and the run
// listing.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/answers_composer.h"
#include "records/json_writer.h"
#include "src/git/composer/composer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace lb::fuzz;

// Cuts one input at the separator so that a single buffer feeds two readers that depend on each
// other: the listing gives the records, and the patch is read only against records that parsed.
// The units that come out are compared with the patch text and written together as one JSON array.
// The readers after that are independent, and each takes the whole input, separator included.
constexpr std::string_view kSeparator = "\n=== patch ===\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in = as_text(data, size);
    const auto [raw, patch] = split_once(in, kSeparator);

    if (auto records = lb::parse_composer_raw(raw)) {
        for (const auto& r : *records) check(contains(raw, r.path), "a raw path is in the listing", r.path);
        if (auto units = lb::parse_composer_patch(*records, patch)) {
            lb::JsonWriter w;
            w.begin_array();
            for (const auto& e : *units) {
                check(e.unit.id.starts_with(e.unit.path), "a unit id starts with its path", e.unit.id);
                check(contains(patch, e.hunk), "a hunk is in the patch byte for byte");
                if (e.unit.kind == "hunk") {
                    // The start is moved by one, say from 7 to 8, so the header's numbers may
                    // differ afterwards.
                    const std::string moved = lb::rebase_hunk_header(e.hunk, e.new_start + 1);
                    // A hunk without a newline has no body to compare, and substr at npos would
                    // throw.
                    const auto nl = e.hunk.find('\n');
                    if (nl != std::string::npos)
                        check(moved.ends_with(std::string_view(e.hunk).substr(nl)), "a rebased hunk keeps its body");
                }
                lb::write_json(w, e.unit);
            }
            w.end_array();
            check_json(w.str(), "the units are JSON");
        }
    }
    const auto refs = lb::parse_ref_rows(in);
    for (const auto& run : lb::collect_composer_runs(refs))
        check(contains(in, run), "a run id is in the listing", run);
    (void)lb::cap_unit_text(in);
    (void)lb::has_hidden_index_flags(in);
    return 0;
}
