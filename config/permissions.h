#pragma once
// Which of the shell's own commands and its plug-ins' commands ("plugin:{area}|{command}") the
// pages may call, from which window and within which scope. The program's own commands are not in
// the table: they reach the dispatcher from any window of ours.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lb {

// Where a call may come from: a page served from our built-in assets, or a remote page whose
// address matches a pattern.
struct ExecutionContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url_pattern;  // Remote only
    bool operator==(const ExecutionContext&) const = default;
};

struct CommandGrant {
    ExecutionContext context;
    std::vector<std::string> windows;   // glob patterns of the calling window's label
    std::vector<std::string> webviews;  // glob patterns of the calling web view's label
    std::optional<std::uint64_t> scope_id;
};

// Allow and deny lists of JSON values (as compact JSON text); what they mean is the command's.
struct PermissionScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct CommandPermissionTable {
    std::map<std::string, std::vector<CommandGrant>> allowed_commands;  // ascending by bytes
    std::map<std::string, std::vector<CommandGrant>> denied_commands;
    std::map<std::uint64_t, PermissionScope> command_scopes;
    std::map<std::string, PermissionScope> global_scopes;  // by area
    bool app_command_check = false;
};

// The program's table: grants for "main" and "splashscreen".
CommandPermissionTable build_command_permission_table();

// The calling page, as the shell knows it (never as the page claims it).
struct CallerContext {
    std::string_view window;
    std::string_view webview;
    bool local = false;    // the page is one of ours (our page origin)
    std::string_view url;  // the page's address, for remote contexts
};

struct CommandAccess {
    bool allowed = false;
    std::string error;  // when refused
    // The scopes of the admitting grants, then the area's global scope, for the command to apply.
    std::vector<const PermissionScope*> scopes;
};

// "Command {key} not allowed by ACL"
std::string acl_refusal_text(std::string_view key);

// The check the shell makes before running a command. Keys without "plugin:" are the program's
// own commands: unless the table's app-command check is on, they pass from every page of ours and
// from no other page.
CommandAccess check_command(const CommandPermissionTable& table, std::string_view key,
                            const CallerContext& caller);

// Glob match over the whole text: "*" any run of characters, "?" one character, "[...]" a class
// ("[!...]" or "[^...]" negated, ranges "a-z").
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's rule for `open_url`: some allow entry's "url" pattern matches and no deny entry's
// does, over all the given scopes.
bool url_allowed_by_scopes(std::span<const PermissionScope* const> scopes, std::string_view url);

}  // namespace lb
