// The body of an agent's request, which any local program on this machine can send: its second
// reading (an object whose numeric id is past a double's range, read member by member) and the
// response text that writes such an id back as the agent wrote it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json_reader.h"
#include "src/mcp/mcp_dispatch.h"
#include "src/platform/bounded_json.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using nlohmann::json;

// The answers below hold the request two levels down.
constexpr std::size_t kAnswerDepth = lb::kMaxCallDepth + 2;

bool is_number_text(std::string_view t) {
    return !t.empty() && (t.front() == '-' || (t.front() >= '0' && t.front() <= '9'));
}

// Whether `text` is one JSON value by the grammar, any number allowed.
bool is_json_text(std::string_view text) {
    return lb::read_json(text, kAnswerDepth, nullptr, false, lb::JsonNumbers::any).ok;
}

// The text of the last top-level member `key` of the object `text`, as written.
std::optional<std::string_view> last_member(const lb::JsonReading& reading, std::string_view key) {
    std::optional<std::string_view> found;
    for (const auto& [name, value] : reading.members)
        if (name == key) found = value;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const auto body = as_text(data, size);
    const auto request = lb::parse_mcp_request(body);
    const auto plain = lb::parse_bounded_json(body);
    const auto reading = lb::read_json(body, lb::kMaxCallDepth, nullptr, true, lb::JsonNumbers::any);

    if (plain) {
        check(request.has_value() && *request == *plain,
              "what the JSON reader takes is the request as it read it");
    } else if (request) {
        // Read a second time: an object within the depth bound, each of its members read as the
        // reader reads a value, but an id past a double's range, which stands as 0.
        check(reading.ok && reading.object && request->is_object(), "a second reading is of an object", body);
        std::set<std::string> names;
        bool out_of_range = false;
        for (const auto& [name, text] : reading.members) {
            names.insert(name);
            if (lb::parse_bounded_json(text, lb::kMaxCallDepth - 1)) continue;
            check(name == "id" && is_number_text(text), "only an id past a double's range is read otherwise",
                  text);
            out_of_range = true;
        }
        check(names.size() == request->size(), "the request has each member once");
        for (const auto& name : names) {
            const auto text = *last_member(reading, name);
            const auto it = request->find(name);
            check(it != request->end(), "every member is in the request", name);
            const auto value = lb::parse_bounded_json(text, lb::kMaxCallDepth - 1);
            check(*it == (value ? *value : json(0)),
                  "the last of a name is read as the reader reads it, or as 0", text);
        }
        check(out_of_range, "a second reading is for an id past a double's range", body);
    } else if (reading.ok && reading.object) {
        // An object is refused for a member the reader refuses, other than an id past a double's range.
        bool refused = false;
        for (const auto& [name, text] : reading.members)
            refused = refused || (!lb::parse_bounded_json(text, lb::kMaxCallDepth - 1) &&
                                  !(name == "id" && is_number_text(text)));
        check(refused, "an object is refused for a member the reader refuses", body);
    }
    if (!request) return 0;

    // The answers to it: an error and a result, each with the request's id.
    const auto id_it = request->is_object() ? request->find("id") : request->end();
    const json id = id_it != request->end() ? *id_it : json(nullptr);
    const json answers[] = {
        lb::mcp_error_response(id, -32601, "method not found"),
        json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"echo", *request}}}},
    };
    const auto raw_id = reading.ok && reading.object ? last_member(reading, "id") : std::nullopt;
    for (const auto& answer : answers) {
        const auto text = lb::mcp_response_text(answer, body);
        check(is_json_text(text), "a response is JSON", text);
        const auto back = lb::read_json(text, kAnswerDepth, nullptr, true, lb::JsonNumbers::any);
        check(back.ok && back.object, "a response is an object", text);
        const auto written = last_member(back, "id");
        check(written.has_value(), "a response has an id", text);
        if (id.is_number() && raw_id && is_number_text(*raw_id)) {
            check(*written == *raw_id, "a numeric id goes back as the agent wrote it", text);
        } else {
            check(text == answer.dump(-1, ' ', false, json::error_handler_t::replace),
                  "any other response is written as it is", text);
        }
    }
    return 0;
}
