// What the SSH commands read from the user's files and from ssh: the configuration file the managed
// block is merged into and the identity lookup reads, a key file's text, ssh's output and a profile id.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/git/process/ssh_host_lookup.h"
#include "src/git/process/text.h"
#include "src/ssh/ssh_config_block.h"
#include "src/ssh/ssh_connection.h"
#include "src/ssh/ssh_keys.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The lines of `text` whose trimmed form opens a managed block.
int block_openings(std::string_view text) {
    int n = 0;
    lb::for_each_line(text, [&](std::string_view line) { n += lb::trim_unicode(line).starts_with("# BEGIN larchbow"); });
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto text = as_text(data, size);
    static const std::string block =
        lb::render_managed_block("p", {{"gitbox", "~/.ssh/id work", true, std::nullopt}});

    if (auto merged = lb::merge_managed_block(text, block)) {
        check(contains(*merged, block), "the merged file holds the block", *merged);
        check(block_openings(*merged) == 1, "the merged file opens exactly one block", *merged);
        auto again = lb::merge_managed_block(*merged, block);
        check(again && *again == *merged, "merging the same block again changes nothing", *merged);
    }
    if (auto identity = lb::identity_in_ssh_config(text, "gitbox")) {
        check(!identity->empty(), "an identity is never empty");
        check(!contains(*identity, "\n"), "an identity is one line", *identity);
        check(contains(text, *identity), "an identity is a piece of the file", *identity);
    }
    const auto [ok, message] = lb::classify_ssh_test_output(text);
    check(!message.empty(), "a verdict always has a message");
    check(!ok || contains(text, message), "a success quotes ssh", message);
    const auto type = lb::guess_key_type(text, text);
    check(type == "ed25519" || type == "rsa" || type == "ecdsa" || type == "dsa" || type == "unknown",
          "a key type is one of five", type);
    const auto slug = lb::slugify_for_ssh_config(text);
    check(slug.find_first_of("\r\n") == std::string::npos, "a profile slug is one line", slug);
    return 0;
}
