// Numstat and raw records: the changed files of a commit (diff-tree --raw --numstat -z), the names
// a line-staging patch touches (apply --numstat -z), which decide whether the patch may be applied,
// and the sections of a patch.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/answers_diff.h"
#include "src/git/diff/commit_files.h"
#include "src/git/diff/patch_text.h"
#include "src/git/process/parsers.h"
#include "src/git/process/text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string out(as_text(data, size));

    const auto files = lb::parse_commit_files(out);
    for (const auto& f : files) {
        check(contains(out, f.path), "a changed file's path is in the output", f.path);
        if (f.old_path) check(contains(out, *f.old_path), "a rename's source is in the output", *f.old_path);
        check(f.status.size() == 1, "a changed file has a one-letter status", f.status);
    }
    check_json(encode(lb::CommitFilesResponse{"rid", "sha", files}), "the changed files are JSON");

    // No record of the numstat may escape the check: each field is a name itself, or gives the
    // name after its counts, or is the head of a rename whose names follow.
    const auto names = lb::apply_numstat_names(out);
    const auto named = [&](std::string_view n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    lb::NulFields fields(out);
    while (auto f = fields.next()) {
        if (f->empty()) continue;
        const auto t1 = f->find('\t');
        const auto t2 = t1 == std::string_view::npos ? t1 : f->find('\t', t1 + 1);
        const bool rename_head = t2 != std::string_view::npos && t2 + 1 == f->size();
        check(named(*f) || (t2 != std::string_view::npos && named(f->substr(t2 + 1))) || rename_head,
              "every numstat record names its file", *f);
    }
    (void)lb::summary_renames_or_copies(out);

    std::size_t at = 0;
    for (const auto& s : lb::split_patch_sections(out)) {
        check(is_view_into(s.text, out), "a patch section is a view into the patch");
        check(static_cast<std::size_t>(s.text.data() - out.data()) >= at, "patch sections are in order");
        at = static_cast<std::size_t>(s.text.data() - out.data()) + s.text.size();
    }
    return 0;
}
