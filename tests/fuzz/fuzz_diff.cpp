// Unified diffs: the records read from the whole text against the answer written while the text
// is fed in pieces, the records' views, and the small readers of hunk headers and quoted names.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/answers_diff.h"
#include "src/git/diff/unified_diff.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    // A copy of exactly the input's size, so that a read past its end is caught.
    const std::string text(as_text(data, size));

    const auto files = lb::parse_unified_diff(text);
    for (const auto& f : files) {
        std::uint32_t adds = 0, dels = 0;
        for (const auto& h : f.hunks) {
            check(is_view_into(h.header, text), "a hunk header is a view into the diff");
            for (const auto& l : h.lines) {
                check(is_view_into(l.content, text), "a line is a view into the diff");
                adds += l.type == lb::DiffLineKind::Add;
                dels += l.type == lb::DiffLineKind::Del;
            }
        }
        check(adds == f.additions && dels == f.deletions, "a file's counts are its lines'", f.path);
    }
    const std::string whole = encode(lb::DiffResponse{"rid", files});
    check_json(whole, "the diff answer is JSON");

    std::string streamed;
    lb::diff_json::append_response_open(streamed, "rid");
    {
        lb::DiffStreamWriter w(streamed);
        for (auto p : pieces(text)) w.feed(p);
        w.finish();
    }
    lb::diff_json::append_response_close(streamed);
    check(streamed == whole, "the diff written while read is the diff of the records",
          streamed + "\n  " + whole);

    // The first line as a hunk header: what it reads is read again from its plain form.
    const std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    if (auto r = lb::read_hunk_header(first)) {
        const std::string plain = "@@ -" + std::to_string(r->old_start) + "," + std::to_string(r->old_lines) +
                                  " +" + std::to_string(r->new_start) + "," + std::to_string(r->new_lines) +
                                  " @@";
        auto again = lb::read_hunk_header(plain);
        check(again && again->old_start == r->old_start && again->old_lines == r->old_lines &&
                  again->new_start == r->new_start && again->new_lines == r->new_lines,
              "a hunk header reads the same from its plain form", plain);
    }
    if (auto q = lb::unquote_c_style(text)) {
        check(q->second >= 2 && q->second <= text.size() && text[0] == '"' && text[q->second - 1] == '"',
              "a quoted name is read within its quotes");
    }
    (void)lb::name_from_git_line(first);
    return 0;
}
