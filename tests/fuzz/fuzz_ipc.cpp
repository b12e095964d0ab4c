// One message of a page through the window bridge: a call within bounds is its command name and
// its arguments as one JSON value; anything else is refused with a reason, never a crash.
#include <cstdint>
#include <string>
#include <variant>

#include "src/platform/ipc_message.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto text = as_text(data, size);
    const auto parsed = lb::parse_ipc_call(text);
    if (const auto* call = std::get_if<lb::IpcCall>(&parsed)) {
        check_json(call->args, "a call's arguments are one JSON value");
    } else {
        check(!std::get<std::string>(parsed).empty(), "a refused call says why");
    }
    return 0;
}
