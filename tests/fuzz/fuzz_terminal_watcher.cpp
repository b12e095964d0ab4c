// Outside text read by the terminal sessions and the change watcher: the base64 of pty_write (a
// text decodes only in its one canonical form) and the session its arguments name, the system's
// shells list, and changed paths as the ignore rules and the classification see them.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json_writer.h"
#include "src/base/base64.h"
#include "src/pty/pty_commands.h"
#include "src/pty/shells.h"
#include "src/watcher/ignore_rules.h"
#include "src/watcher/repo_watcher.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace lb::fuzz;

// Checks both directions. The first refuses a lax decoder: QQ== and QR== differ only in unused
// bits and could both be read as the letter A, but only QQ== is its encoding.
void base64(std::string_view in) {
    if (auto bytes = lb::decode_base64(in))
        check(lb::encode_base64(*bytes) == in, "a text that decodes is the encoding of what it decodes to",
              in);
    // Here the input is taken as raw bytes, so the decoder has to accept whatever the encoder
    // writes, for an empty input too.
    auto back = lb::decode_base64(lb::encode_base64(in));
    check(back && *back == in, "bytes survive encoding and decoding", in);
}

void write_session(std::string_view in) {
    if (auto id = lb::find_write_session_id(in)) {
        // With no quote or backslash in it, the id has no escape to undo, which is why the next
        // check can look for it in the raw arguments, between its quotes.
        check(id->find('"') == std::string::npos && id->find('\\') == std::string::npos,
              "a session id found is the plain text of one string", *id);
        check(contains(in, "\"" + *id + "\""), "a session id found is a string of the arguments", *id);
    }
}

void shells(std::string_view in) {
    for (const auto& s : lb::parse_shells_list(in)) {
        // Emptiness is tested first, since front() here and back() below need at least one
        // character.
        check(!s.empty() && s.front() == '/', "a listed shell is an absolute path", s);
        check(s.find('\n') == std::string::npos, "a listed shell is one line", s);
        check(s.back() != ' ' && s.back() != '\t' && s.back() != '\r', "a listed shell has no trailing blank",
              s);
        check(contains(in, s), "a listed shell is in the list byte for byte", s);
    }
}

void paths(std::string_view in) {
    const std::filesystem::path rel{std::string(in)};
    for (const auto& c : lb::collect_path_components(rel)) {
        check(!c.empty() && c != "." && c != "..", "a component is a name", c);
        check(lb::is_valid_utf8(c), "a component is text", c);
    }
    const bool ignored = lb::is_ignored_path(rel);
    const lb::WatchRoots roots{{"/repo"}, {"/git"}};
    // An absolute `rel` replaces the left side of the join: "/repo" / "/etc" is "/etc". The
    // classified path may thus lie outside both roots, and an ignored path must have no kind even
    // then.
    const auto kind = lb::classify_watch_event(roots, std::filesystem::path("/repo") / rel);
    // This holds one way only: a path that is not ignored may still have no kind.
    if (ignored) check(!kind.has_value(), "an ignored path has no kind", in);
    (void)lb::classify_watch_event(roots, std::filesystem::path("/git") / rel);
}

}  // namespace

// Every reader gets the whole input unchanged and keeps nothing for the next, so their order is
// free.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    base64(in);
    write_session(in);
    shells(in);
    paths(in);
    return 0;
}
