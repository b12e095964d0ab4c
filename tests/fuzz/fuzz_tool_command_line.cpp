// A user's tool command line: split without a shell, placeholders filled after splitting. Whatever
// the line, a refusal or a non-empty program; the program is never a placeholder's value, and an
// argument that held no placeholder is made only of the line's own characters.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/git/merge/tool_command_line.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string_view text = as_text(data, size);
    // Values of marker bytes only, so that what came from a value can be told apart.
    const lb::Placeholder pairs[] = {{"{repo}", "\x01\x01"}, {"{path}", "\x02"}};
    auto r = lb::split_command_line(text, pairs);
    if (!r) return 0;
    check(!r->program.empty(), "a program is never empty");
    check(text.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos,
          "a line with NUL, LF or CR is refused");
    check(r->program.find_first_of("\x01\x02") == std::string::npos || text.find_first_of("\x01\x02") != std::string_view::npos,
          "no value is filled into the program", r->program);
    for (const auto& a : r->args) {
        for (const char c : a) {
            if (c == '\x01' || c == '\x02') continue;
            check(text.find(c) != std::string_view::npos, "an argument is made of the line's characters", a);
        }
    }
    return 0;
}
