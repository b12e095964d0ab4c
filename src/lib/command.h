#pragma once
// Small helpers that command bodies share.
#include <string_view>

#include "records/decode.h"
#include "records/error.h"
#include "src/lib/invocation.h"

namespace lb {

// Answers with the error record's JSON text.
inline void fail(Invocation& inv, GitCommandError e) {
    inv.reply.err(error_json_text(std::move(e)));
}

// Decodes the argument `key` into `out`; on failure answers the decoding error and returns false.
template <class R>
bool decode_arg(Invocation& inv, R& out, std::string_view key = "req") {
    if (auto e = decode_argument<R>(inv.args, inv.bytes_payload, inv.command, key, out)) {
        inv.reply.err(std::move(*e));
        return false;
    }
    return true;
}

}  // namespace lb
