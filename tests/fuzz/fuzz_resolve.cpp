// Reference resolution: the name rule and the candidate references that `git rev-parse --verify`
// is asked about, with the remote names read from `git remote`. A candidate goes to Git as an
// argument, so it must never read as an option.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/requests.h"
#include "src/git/branches/branch_commands.h"
#include "src/git/process/parsers.h"
#include "src/git/process/text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    if (size == 0) return 0;
    // The first byte chooses the kind; then the name, and after a NUL the output of `git remote`.
    const auto kind = static_cast<lb::RefKind>(data[0] % 3);
    auto [name, remote_out] = split_once(as_text(data + 1, size - 1), std::string_view("\0", 1));
    const std::string trimmed(lb::trim_unicode(name));
    if (!lb::valid_resolve_name(kind, trimmed)) return 0;
    check(!trimmed.empty() && trimmed.front() != '-', "a valid name is not an option");

    const auto remotes = lb::collect_trimmed_lines(remote_out);
    for (const auto& r : remotes)
        check(contains(remote_out, r) && !r.empty(), "a remote name is in the output", r);
    const auto candidates = lb::qualify_ref_name(kind, trimmed, remotes);
    check(!candidates.empty(), "a valid name has a candidate");
    for (const auto& c : candidates) {
        check(!c.empty() && c.front() != '-', "a candidate is not an option", c);
        check(c.ends_with(trimmed), "a candidate ends with the name", c);
        if (kind != lb::RefKind::commit) check(c.starts_with("refs/"), "a candidate is a full reference", c);
    }
    return 0;
}
