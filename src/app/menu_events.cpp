/*
 * Translates a menu item's id into an interface event through a fixed table and emits it with a
 * JSON null as payload.
 */
#include "src/app/menu_events.h"

#include <array>
#include <utility>

#include "src/lib/app.h"

namespace lb {

std::optional<std::string_view> menu_event_name(std::string_view item_id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEvents{{
        {"open_repo", "menu://open-repo"},
        {"preferences", "menu://preferences"},
        {"toggle_sidebar", "menu://toggle-sidebar"},
        {"toggle_settings", "menu://toggle-settings"},
        {"fetch_all", "menu://fetch"},
        {"pull", "menu://pull"},
        {"push", "menu://push"},
    }};
    // The returned view points at a string literal, so it stays valid after the call and does not
    // depend on item_id.
    for (const auto& [id, event] : kEvents)
        if (id == item_id) return event;
    return std::nullopt;
}

void on_menu_event(App& app, std::string_view item_id) {
    if (auto event = menu_event_name(item_id)) app.emit(*event, "null");
}

}  // namespace lb
