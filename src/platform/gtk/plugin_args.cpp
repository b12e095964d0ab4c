/*
 * Parses a plug-in call's JSON arguments once, then answers typed lookups that give nothing (or an
 * empty list) when a key is absent or holds another kind. The lookups go through Impl::find, which
 * relies on the constructor having left an object in place. label_arg and filters_arg build on
 * them and also refuse a NUL; when they return nothing the call is already answered, so the caller
 * just stops.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "src/platform/gtk/plugin_support.h"

namespace lb::gtk {

struct PluginArgs::Impl {
    nlohmann::json v;
    const nlohmann::json* find(std::string_view key) const {
        auto it = v.find(key);
        // The pointer leads into `v`, which nothing changes after construction, so it holds as
        // long as the Impl does.
        return it == v.end() ? nullptr : &*it;
    }
};

PluginArgs::PluginArgs(std::string_view json) : impl_(std::make_unique<Impl>()) {
    // With exceptions off, broken text gives a discarded value; that, like an array or a number,
    // becomes an empty object below, in which every lookup finds nothing.
    impl_->v = nlohmann::json::parse(json, nullptr, false);
    if (!impl_->v.is_object()) impl_->v = nlohmann::json::object();
}
// Defined here because unique_ptr needs the complete Impl to delete it.
PluginArgs::~PluginArgs() = default;

std::optional<std::string> PluginArgs::text(std::string_view key) const {
    auto* v = impl_->find(key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
std::optional<bool> PluginArgs::boolean(std::string_view key) const {
    auto* v = impl_->find(key);
    return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}
std::optional<std::int64_t> PluginArgs::integer(std::string_view key) const {
    auto* v = impl_->find(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // The parser keeps non-negative integers as unsigned: 9223372036854775808, one past INT64_MAX,
    // would turn negative in the conversion below.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return v->get<std::int64_t>();
}
std::optional<std::uint64_t> PluginArgs::unsigned_integer(std::string_view key) const {
    auto* v = impl_->find(key);
    // 5 passes; -5 and 5.0 are stored as other kinds and give nothing.
    return v && v->is_number_unsigned() ? std::optional<std::uint64_t>(v->get<std::uint64_t>())
                                        : std::nullopt;
}
std::optional<std::string> PluginArgs::raw(std::string_view key) const {
    auto* v = impl_->find(key);
    return v ? std::optional<std::string>(v->dump()) : std::nullopt;
}
std::optional<std::string> PluginArgs::label(std::string_view key) const {
    auto* v = impl_->find(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_object())
        if (auto it = v->find("label"); it != v->end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}
bool PluginArgs::has(std::string_view key) const {
    return impl_->find(key) != nullptr;
}

std::optional<std::string> label_arg(PluginCall& call, const PluginArgs& args, std::string_view key,
                                     std::optional<std::string> fallback) {
    auto label = args.label(key);
    // label() gives nothing for an absent key and for a wrong kind alike; has() tells them apart,
    // so a key holding 0 is refused even with a fallback.
    if (!label && !args.has(key) && fallback) return fallback;
    if (!label) {
        call.reply.err("invalid args `" + std::string(key) + "` for command `" + call.command +
                       "`: expected a window label");
        return std::nullopt;
    }
    if (label->find('\0') != std::string::npos) {
        call.reply.err(std::string(kNulInArgument));
        return std::nullopt;
    }
    return label;
}

std::optional<std::vector<DialogFilter>> filters_arg(PluginCall& call, const PluginArgs& args,
                                                     std::string_view key) {
    auto filters = args.filters(key);
    auto whole = [](const std::string& s) { return s.find('\0') == std::string::npos; };
    for (const auto& f : filters) {
        if (!whole(f.name) || !std::all_of(f.extensions.begin(), f.extensions.end(), whole)) {
            call.reply.err(std::string(kNulInArgument));
            return std::nullopt;
        }
    }
    return filters;
}

std::vector<DialogFilter> PluginArgs::filters(std::string_view key) const {
    std::vector<DialogFilter> out;
    auto* list = impl_->find(key);
    if (!list || !list->is_array()) return out;
    for (const auto& f : *list) {
        // Malformed parts are left out one by one: an entry that is no object is skipped, as is an
        // extension that is no text, while an entry without a name is still added.
        if (!f.is_object()) continue;
        DialogFilter d;
        if (auto n = f.find("name"); n != f.end() && n->is_string()) d.name = n->get<std::string>();
        if (auto e = f.find("extensions"); e != f.end() && e->is_array())
            for (const auto& x : *e)
                if (x.is_string()) d.extensions.push_back(x.get<std::string>());
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace lb::gtk
