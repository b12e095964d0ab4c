// What the agent server reads from any local program on this machine: one request's line, header
// lines, Content-Length and body, within the endpoint's limits, however the bytes arrive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "records/utf8.h"
#include "src/mcp/mcp_request.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Reads each input twice, as one piece and cut into several, and requires the same status, request
// and number of head callbacks, which is counted beside the outcome of each reading. An early
// answer ends the run once its status is checked. For a request read whole, the parsed fields are
// held against the limits and the body against its announced length, and the request then goes
// through the access check with a fixed token.
struct Reading {
    lb::McpReadOutcome out;
    int heads = 0;
};

// Reads a request from `cuts` served one after another (an empty read is the stream's end, so
// empty pieces are passed over), at most as much of a piece as the reader asks for.
Reading read_from(const std::vector<std::string_view>& cuts) {
    Reading r;
    // The piece being served and the offset reached in it; both live outside the callback so that
    // they carry over from one read to the next.
    std::size_t i = 0, at = 0;
    r.out = lb::read_mcp_request(
        [&](char* buf, std::size_t size) -> long {
            // A loop, since several empty pieces may follow each other; a piece just used up meets
            // the same condition and is passed over too.
            while (i < cuts.size() && at == cuts[i].size()) {
                ++i;
                at = 0;
            }
            if (i == cuts.size()) return 0;
            // One read never joins two pieces: with 7 of 10 bytes served, a request for 4 gets 3,
            // and the next read starts on the following piece. The reader therefore meets the cuts
            // where they were made.
            const auto n = std::min(size, cuts[i].size() - at);
            std::memcpy(buf, cuts[i].data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        [&](const lb::McpRequest& head) {
            ++r.heads;
            lb::fuzz::check(head.body.empty(), "the head is seen before the body");
        });
    return r;
}

bool has_space(std::string_view s) {
    return s.find_first_of(" \t\r\n\f\v") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto text = as_text(data, size);
    const auto whole = read_from({text});
    const auto cut = read_from(pieces(text));
    const auto& req = whole.out.request;

    check(whole.out.status == cut.out.status, "the status does not depend on how the bytes arrive");
    check(req.method == cut.out.request.method && req.target == cut.out.request.target &&
              req.headers == cut.out.request.headers && req.body == cut.out.request.body,
          "the request does not depend on how the bytes arrive");
    // Zero is allowed here for a request refused before its head was seen; one read whole must
    // have exactly one.
    check(whole.heads <= 1 && whole.heads == cut.heads, "the head is seen once at most");

    const int status = whole.out.status;
    // The checks further down hold only for a complete request, so an early answer must not reach
    // them.
    if (status != 0) {
        check(status == 400 || status == 413 || status == 431, "an early answer is 400, 413 or 431");
        return 0;
    }
    check(whole.heads == 1, "a request read whole had its head seen");
    check(!req.method.empty() && !req.target.empty() && !has_space(req.method) && !has_space(req.target),
          "method and target are single words", req.method + " " + req.target);
    check(req.method.size() + req.target.size() <= lb::kMcpHeadLimit, "the request line is bounded");
    // Sums names and values only, without colons or line ends.
    std::size_t head = 0;
    for (const auto& [name, value] : req.headers) {
        head += name.size() + value.size();
        check(lb::is_valid_utf8(name) && lb::is_valid_utf8(value), "header text is UTF-8", name);
        check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
              "header names are lower-cased", name);
        check(name.find(':') == std::string::npos, "a header name holds no colon", name);
        // An empty value passes, as both pieces are empty. The conditional keeps size() - 1 from
        // wrapping round to a huge offset, at which substr would throw.
        check(!has_space(value.substr(0, 1)) && !has_space(value.substr(value.empty() ? 0 : value.size() - 1)),
              "header values are trimmed", value);
    }
    check(head <= lb::kMcpHeadLimit, "the headers are bounded");
    // Stays 0 when there is no content-length header, so such a request must have an empty body.
    std::size_t length = 0;
    if (const auto cl = req.headers.find("content-length"); cl != req.headers.end()) {
        check(lb::parse_content_length(cl->second, length), "a body's length is a number", cl->second);
        check(length <= lb::kMcpBodyLimit, "a body is bounded");
    }
    check(req.body.size() == length, "the body is exactly as long as announced");
    check(contains(text, req.body), "the body is a piece of the input");

    // The token is the same in every run, so an input that carries these 64 letters as its bearer
    // can get past the token comparison.
    const std::string token(64, 'a');
    const int verdict = lb::check_mcp_request(req, token);
    check(verdict == 0 || verdict == 401 || verdict == 403 || verdict == 404 || verdict == 405,
          "a check answers 401, 403, 404, 405 or passes");
    if (verdict == 0)
        check(req.method == "POST" && lb::mcp_bearer_matches(req, token) && !req.headers.count("origin"),
              "a request that passes is a POST with the token and no Origin");
    return 0;
}
