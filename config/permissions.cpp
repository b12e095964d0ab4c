/*
 * Decides which shell and plug-in commands a page may call, and which web addresses the opener may
 * open. Two lists of permission ids, one per window, are resolved to an area with command names
 * and flattened into a table keyed "plugin:{area}|{command}". A check looks a key up in that
 * table, compares the caller's origin and labels with each grant through the glob matcher, and
 * hands back pointers to the scopes of the grants that admitted it. The URL rule then takes such
 * scopes and parses their JSON entries. The table must outlive every result of a check, because
 * the scopes are pointed to and not copied.
 */
#include "config/permissions.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lb {
namespace {

using Commands = std::vector<std::string_view>;

// The views point at string literals, so a set owns no text. `id` is compared whole with a
// permission's id; `area` and `commands` go into the table's keys as they stand.
struct DefaultSet {
    std::string_view id;
    std::string_view area;
    // Written with underscores, the form that the keys use. Single "allow-" ids use hyphens
    // instead and are converted in resolve_permission.
    Commands commands;
};

// The shell's default sets, in its own vocabulary: what each area's "default" permission allows.
// The window set holds only queries (and the maximize toggle of the title bar's double click);
// every change that a page makes to a window rests on a single "allow-" permission.
// In the app area, "version" is the application's version and "shell_version" the window shell's own.
const std::vector<DefaultSet>& default_sets() {
    // Built on the first call and kept for the life of the process, so the reference that is
    // returned stays valid.
    static const std::vector<DefaultSet> sets = {
        {"core:app:default",
         "app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
          "supports_multiple_windows", "version"}},
        {"core:event:default", "event", {"emit", "emit_to", "listen", "unlisten"}},
        {"core:image:default", "image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"core:menu:default",
         "menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"core:path:default",
         "path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"core:resources:default", "resources", {"close"}},
        {"core:tray:default",
         "tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"core:webview:default",
         "webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"core:window:default",
         "window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
        {"deep-link:default", "deep-link", {"get_current"}},
        {"dialog:default", "dialog", {"message", "open", "save"}},
        {"os:default", "os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"process:default", "process", {"exit", "restart"}},
        {"store:default",
         "store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
          "reset", "save", "set", "values"}},
        {"updater:default", "updater", {"check", "download", "download_and_install", "install"}},
        {"window-state:default", "window-state", {"filename", "restore_state", "save_window_state"}},
    };
    return sets;
}

// One line of a window's list. An id that names a default set expands to several grants, an
// "allow-" id to exactly one.
struct Permission {
    std::string_view id;
    // When empty, the grants carry no scope id and the check reports no command scope for them.
    std::optional<PermissionScope> scope;
};

// The lists of permissions granted to each window; each adds one grant per command it allows.
std::vector<Permission> main_permissions() {
    // Each entry is JSON text with a "url" glob, the form that url_allowed_by_scopes parses.
    // Matching is by exact bytes, so "mailto:x" fits neither pattern, and nor does a scheme
    // written in capitals.
    PermissionScope web_links;
    web_links.allow = {R"({"url":"https://*"})", R"({"url":"http://*"})"};
    // Some single permissions repeat a command of a default set, such as core:event:allow-emit.
    // The command then has two equal grants, and the check's result is the same as with one. Of
    // the opener's three commands only open_url carries a scope.
    return {
        {"core:app:default", {}},
        {"core:event:default", {}},
        {"core:image:default", {}},
        {"core:menu:default", {}},
        {"core:path:default", {}},
        {"core:resources:default", {}},
        {"core:tray:default", {}},
        {"core:webview:default", {}},
        {"core:window:default", {}},
        {"core:event:allow-emit", {}},
        {"core:event:allow-emit-to", {}},
        {"core:event:allow-listen", {}},
        {"core:event:allow-unlisten", {}},
        {"core:window:allow-close", {}},
        {"core:window:allow-hide", {}},
        {"core:window:allow-minimize", {}},
        {"core:window:allow-set-always-on-top", {}},
        {"core:window:allow-set-focus", {}},
        {"core:window:allow-show", {}},
        {"core:window:allow-start-dragging", {}},
        {"core:window:allow-toggle-maximize", {}},
        {"core:window:allow-is-maximized", {}},
        {"core:window:allow-internal-toggle-maximize", {}},
        {"deep-link:default", {}},
        {"dialog:default", {}},
        {"os:default", {}},
        {"process:default", {}},
        {"store:default", {}},
        {"updater:default", {}},
        {"window-state:default", {}},
        {"opener:allow-open-path", {}},
        {"opener:allow-reveal-item-in-dir", {}},
        {"opener:allow-open-url", web_links},
    };
}

// A window has just what its own list names: a call from here to plugin:store|get finds only a
// grant for "main" and is refused.
std::vector<Permission> splashscreen_permissions() {
    return {
        {"core:event:default", {}},
        {"core:window:allow-show", {}},
        {"core:window:allow-set-focus", {}},
    };
}

// Owns its strings, since a single command's name is rewritten and no longer matches the text of
// the id.
struct Resolved {
    std::string area;
    std::vector<std::string> commands;
};

// "core:window:allow-set-focus" -> window | set_focus; "opener:allow-open-url" -> opener | open_url;
// "{area}:default" -> the area's default set.
Resolved resolve_permission(std::string_view id) {
    // Default sets go first: their ids have no "allow-" part and would be rejected by the parsing
    // below.
    for (const auto& set : default_sets())
        if (set.id == id)
            return {std::string(set.area),
                    std::vector<std::string>(set.commands.begin(), set.commands.end())};
    std::string_view rest = id;
    // With "core:" gone, shell and plug-in ids have the same shape, and the first colon ends the
    // area in both.
    if (rest.starts_with("core:")) rest.remove_prefix(5);
    const std::size_t colon = rest.find(':');
    // An id that is neither a listed set nor an "allow-" form stops the building of the table, so
    // a misspelt entry cannot pass as a grant that is merely absent. The npos test has to come
    // first, because npos + 1 wraps to 0.
    if (colon == std::string_view::npos || !rest.substr(colon + 1).starts_with("allow-"))
        throw std::logic_error("unknown permission " + std::string(id));
    // For "window:allow-set-focus" the colon is at 6, so the command starts at 6 + 1 + 6 = 13:
    // "set-focus", which becomes "set_focus".
    std::string command(rest.substr(colon + 1 + 6));
    // Only the command is converted. Areas such as "window-state" keep their hyphen in the key.
    std::replace(command.begin(), command.end(), '-', '_');
    return {std::string(rest.substr(0, colon)), {command}};
}

// `cls` is the text between the brackets, without them. A leading "!" or "^" flips the final
// result; anywhere else these are ordinary members.
bool class_match(std::string_view cls, char c) {
    bool negate = false;
    std::size_t i = 0;
    if (!cls.empty() && (cls[0] == '!' || cls[0] == '^')) {
        negate = true;
        i = 1;
    }
    bool hit = false;
    for (; i < cls.size(); ++i) {
        // A range needs a character on both sides of the hyphen, so in "a-" or "-a" the hyphen
        // stands for itself. The bounds are compared as unsigned bytes, which places bytes from
        // 0x80 up after ASCII whatever the sign of char.
        if (i + 2 < cls.size() && cls[i + 1] == '-') {
            if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(cls[i]) &&
                static_cast<unsigned char>(c) <= static_cast<unsigned char>(cls[i + 2]))
                hit = true;
            // Together with the loop's own step this passes all three characters: in "a-z0-9" the
            // index goes from 0 to 3, the start of the second range.
            i += 2;
        } else if (cls[i] == c) {
            hit = true;
        }
    }
    // A plain class needs a hit, a negated one needs none.
    return hit != negate;
}

// Matches one pattern element at `p` against `c`; `len` receives the element's length.
bool element_match(std::string_view pattern, std::size_t p, char c, std::size_t& len) {
    // The caller guarantees that `p` is inside the pattern and handles "*" beforehand; here a star
    // would count as a literal character.
    if (pattern[p] == '?') {
        len = 1;
        return true;
    }
    if (pattern[p] == '[') {
        // "]" right after "[" or "[!" belongs to the class.
        std::size_t q = p + 1;
        if (q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^')) ++q;
        // In "[]a]" the search for the end starts at index 2 and finds 3, which gives the class
        // "]a" and a length of 4.
        if (q < pattern.size() && pattern[q] == ']') ++q;
        const std::size_t close = pattern.find(']', q);
        // Without a closing bracket the "[" falls through to the literal comparison below.
        if (close != std::string_view::npos) {
            len = close - p + 1;
            return class_match(pattern.substr(p + 1, close - p - 1), c);
        }
    }
    len = 1;
    return pattern[p] == c;
}

// The key must begin with "plugin:", since the prefix is cut off without a test.
// "plugin:window|set_focus" gives "window"; without a "|" the whole remainder is returned. The
// result is a view into `key`.
std::string_view area_of(std::string_view key) {
    key.remove_prefix(std::string_view("plugin:").size());
    return key.substr(0, key.find('|'));
}

}  // namespace

CommandPermissionTable build_command_permission_table() {
    CommandPermissionTable table;
    // Scope ids are numbered across both windows, so no two permissions share one. Only the
    // opener's open_url has a scope now, and it gets id 1.
    std::uint64_t next_scope = 1;
    const std::pair<std::string_view, std::vector<Permission>> windows[] = {
        {"main", main_permissions()},
        {"splashscreen", splashscreen_permissions()},
    };
    for (const auto& [label, permissions] : windows) {
        for (const auto& permission : permissions) {
            // Set once per permission, so every command that the permission expands to refers to
            // the same scope.
            std::optional<std::uint64_t> scope_id;
            if (permission.scope) {
                scope_id = next_scope++;
                table.command_scopes.emplace(*scope_id, *permission.scope);
            }
            const Resolved r = resolve_permission(permission.id);
            for (const auto& command : r.commands) {
                CommandGrant grant;
                grant.context = ExecutionContext{ExecutionContext::Kind::Local, {}};
                // The label is stored as a glob pattern. Neither label has a special character, so
                // each matches only itself.
                grant.windows = {std::string(label)};
                grant.scope_id = scope_id;
                // Grants for the same key collect in one list: plugin:event|listen ends with two
                // for "main" and one for "splashscreen".
                table.allowed_commands["plugin:" + r.area + "|" + command].push_back(std::move(grant));
            }
        }
    }
    return table;
}

// The text is the same whether a deny entry matched or no grant did.
std::string acl_refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

// Walks both strings once and remembers only the latest "*". On a mismatch that star takes one
// more character and matching resumes after it; earlier stars need no retry. For "*ab" on "aab"
// the star first takes nothing, fails at the second "a", then takes one character and matches.
// Works on bytes, so "?" covers one byte of a UTF-8 sequence.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        std::size_t len = 1;
        // The star is tested before element_match, which would treat it as a literal.
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_t = t;
        } else if (p < pattern.size() && element_match(pattern, p, text[t], len)) {
            p += len;
            ++t;
        } else if (star_p != std::string_view::npos) {
            p = star_p;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Text is used up here; the match holds only if nothing but stars was left of the pattern.
    return p == pattern.size();
}

CommandAccess check_command(const CommandPermissionTable& table, std::string_view key,
                            const CallerContext& caller) {
    CommandAccess access;
    // Such a key returns from this branch with no scopes, and the deny and allow lists are not
    // consulted.
    if (!key.starts_with("plugin:") && !table.app_command_check) {
        // The program's own commands need no grant, but only our own pages may call them: a page
        // that a link brought into one of our windows must not read credentials or run Git.
        access.allowed = caller.local;
        if (!access.allowed) access.error = acl_refusal_text(key);
        return access;
    }
    // A grant admits when its context fits and either one window pattern or one web view pattern
    // matches. With both lists empty it admits nobody. A remote grant does not extend to our own
    // pages.
    auto admits = [&](const CommandGrant& g) {
        const bool context_ok = g.context.kind == ExecutionContext::Kind::Local
                                    ? caller.local
                                    : !caller.local && glob_match(g.context.url_pattern, caller.url);
        if (!context_ok) return false;
        for (const auto& w : g.windows)
            if (glob_match(w, caller.window)) return true;
        for (const auto& v : g.webviews)
            if (glob_match(v, caller.webview)) return true;
        return false;
    };
    const std::string k(key);
    // Deny entries are looked at first, so one that admits the caller outweighs every allow grant.
    if (auto it = table.denied_commands.find(k); it != table.denied_commands.end()) {
        if (std::any_of(it->second.begin(), it->second.end(), admits)) {
            access.error = acl_refusal_text(key);
            return access;
        }
    }
    auto it = table.allowed_commands.find(k);
    if (it != table.allowed_commands.end()) {
        // The loop does not stop at the first admitting grant, because a later one may add a
        // further scope.
        for (const auto& g : it->second) {
            if (!admits(g)) continue;
            access.allowed = true;
            if (!g.scope_id) continue;
            // An id without an entry in the table adds no scope, yet the grant still allows the
            // call. Map elements keep their address, so comparing pointers is enough to list each
            // scope once.
            auto s = table.command_scopes.find(*g.scope_id);
            if (s != table.command_scopes.end() &&
                std::find(access.scopes.begin(), access.scopes.end(), &s->second) == access.scopes.end())
                access.scopes.push_back(&s->second);
        }
    }
    if (!access.allowed) {
        access.scopes.clear();
        access.error = acl_refusal_text(key);
        return access;
    }
    // With the app-command check on, keys without the prefix get this far too, and area_of must
    // not see them.
    if (key.starts_with("plugin:")) {
        if (auto g = table.global_scopes.find(std::string(area_of(key))); g != table.global_scopes.end())
            access.scopes.push_back(&g->second);
    }
    return access;
}

bool url_allowed_by_scopes(std::span<const PermissionScope* const> scopes, std::string_view url) {
    auto matches = [&](const std::string& entry) {
        // Parsing runs without exceptions: text that is not JSON gives a discarded value, which is
        // no object, so the entry matches nothing.
        const auto v = nlohmann::json::parse(entry, nullptr, false);
        if (!v.is_object()) return false;
        const auto it = v.find("url");
        return it != v.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), url);
    };
    // A matching deny returns at once, while a matching allow is only noted, since a later scope
    // may still deny. With no scopes at all the answer is no.
    bool allowed = false;
    for (const PermissionScope* s : scopes) {
        if (!s) continue;
        for (const auto& d : s->deny)
            if (matches(d)) return false;
        for (const auto& a : s->allow)
            if (matches(a)) allowed = true;
    }
    return allowed;
}

}  // namespace lb
