#pragma once
// Small helpers the plug-ins share. The JSON reader stays in one source of its own, so that the
// plug-ins' sources compile without it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/decode.h"
#include "records/json_writer.h"
#include "src/platform/dialog.h"
#include "src/platform/gtk/gtk_shell.h"

namespace lb::gtk {

// The call's argument object; lookups of keys that are absent or of another kind give nothing.
class PluginArgs {
  public:
    explicit PluginArgs(std::string_view json);
    ~PluginArgs();
    std::optional<std::string> text(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::uint64_t> unsigned_integer(std::string_view key) const;
    // The value as compact JSON text; nothing when the key is absent.
    std::optional<std::string> raw(std::string_view key) const;
    // A window label given as a text or as an object with a "label".
    std::optional<std::string> label(std::string_view key) const;
    bool has(std::string_view key) const;
    // Dialog filters: [{"name": ..., "extensions": [...]}, ...].
    std::vector<DialogFilter> filters(std::string_view key) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

// The text under `key`, or nothing (and the call answered with the argument error). The system
// reads a path or an address only up to a NUL: a text that holds one is refused as every command's
// request refuses it (records/decode.h), "path must not contain NUL" for a path (`kind` Path),
// "argument must not contain NUL" for the others.
inline std::optional<std::string> text_arg(PluginCall& call, const PluginArgs& args, std::string_view key,
                                           TextKind kind = TextKind::Name) {
    auto v = args.text(key);
    if (!v) {
        call.reply.err("invalid args `" + std::string(key) + "` for command `" + call.command +
                       "`: expected a string");
    } else if (kind != TextKind::Free && v->find('\0') != std::string::npos) {
        call.reply.err(std::string(kind == TextKind::Path ? kNulInPath : kNulInArgument));
        return std::nullopt;
    }
    return v;
}

// The text under `key`, or `fallback` when the key is absent or null; nothing (and the call answered)
// when it holds a value of another kind, or a NUL, refused as text_arg refuses them: a dialog shows
// its texts and offers its path whole or not at all, and one sent as a number is no text to leave out.
inline std::optional<std::string> text_or(PluginCall& call, const PluginArgs& args, std::string_view key,
                                          std::string fallback, TextKind kind = TextKind::Name) {
    if (!args.has(key) || args.raw(key) == "null") return fallback;
    return text_arg(call, args, key, kind);
}

// The window a call names under `key` (a text, or an object with a text "label"), or nothing (and
// the call answered). An absent key means `fallback` when there is one; a value that is no label
// (0, null, an array, an object without a text "label") is refused, never taken for the calling
// window, and so is a label with a NUL.
std::optional<std::string> label_arg(PluginCall& call, const PluginArgs& args, std::string_view key,
                                     std::optional<std::string> fallback);

// Dialog filters, or nothing (and the call answered) when a name or an extension holds a NUL.
std::optional<std::vector<DialogFilter>> filters_arg(PluginCall& call, const PluginArgs& args,
                                                     std::string_view key);

}  // namespace lb::gtk
