#include "src/platform/bounded_json.h"

namespace lb {

std::optional<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
    using nlohmann::json;
    bool too_deep = false;
    // The reader itself walks without recursion; a level past the bound is dropped as it starts.
    const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    auto v = json::parse(text, bound, false);
    if (too_deep || v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace lb
