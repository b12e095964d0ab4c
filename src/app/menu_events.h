#pragma once
// Application menu events: a menu item's id turned into the interface's event of the same meaning.
#include <optional>
#include <string_view>

namespace lb {

class App;

// The event for a menu item id (compared exactly), or nothing.
std::optional<std::string_view> menu_event_name(std::string_view item_id);

// Emits the item's event with a null payload to every window; other ids are ignored.
void on_menu_event(App& app, std::string_view item_id);

}  // namespace lb
