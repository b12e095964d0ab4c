// The settings the repository scan reads from `git config -z --get-regexp`: whatever the output,
// a value is trimmed, not empty, and a piece of that output.
#include <cstdint>
#include <optional>
#include <string>

#include "src/git/files/files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto out = as_text(data, size);
    const auto c = lb::parse_scan_config(out);
    for (const std::optional<std::string>* v : {&c.remote_url, &c.init_default_branch, &c.main_branch_name}) {
        if (!*v) continue;
        const std::string& s = **v;
        check(!s.empty(), "a value is never empty");
        check(!contains(s, std::string_view("\0", 1)), "a value holds no NUL", s);
        check(contains(out, s), "a value is a piece of the output", s);
        check(s.front() != ' ' && s.back() != ' ' && s.front() != '\n' && s.back() != '\n', "a value is trimmed",
              s);
    }
    return 0;
}
