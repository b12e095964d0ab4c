#include "src/platform/store.h"

#include <nlohmann/json.hpp>

#include "config/user_folders.h"
#include "src/platform/bounded_json.h"
#include "src/base/files.h"

namespace lb {

using nlohmann::json;

struct StoreRegistry::Store {
    std::filesystem::path file;
    json defaults = json::object();
    json values = json::object();
};

namespace {

// Files of the shell's own in the data folder, never a store.
constexpr std::string_view kOwnFiles[] = {".window-state.json", "mcp-token"};

// The values a store file holds: none when there is no file yet; an error for anything but a
// regular file holding a JSON object within bounds, which is left as it is.
TextResult<json> read_object(const std::filesystem::path& file) {
    auto text = read_own_file(file, kMaxStoreFileBytes);
    if (!text) return ErrorText{"the store file cannot be read: " + std::move(text).error().text};
    if (!*text) return json::object();
    auto v = parse_bounded_json(**text);
    if (!v || !v->is_object())
        return ErrorText{"the store file " + file.string() + " is damaged: not a JSON object within " +
                         std::to_string(kMaxCallDepth) + " levels"};
    return std::move(*v);
}

}  // namespace

StoreRegistry::StoreRegistry(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> StoreRegistry::resolve(std::string_view name, std::string& error) const {
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        error = "store path must be a relative file name: " + std::string(name);
        return std::nullopt;
    }
    std::filesystem::path rel;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = name.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = name.size();
        const std::string_view seg = name.substr(i, j - i);
        if (seg.empty() || seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos) {
            error = "store path may not leave the data folder: " + std::string(name);
            return std::nullopt;
        }
        rel /= std::string(seg);
        i = j + 1;
    }
    for (auto own : kOwnFiles)
        if (rel == std::filesystem::path(own)) {
            error = "store path names a file of the application: " + std::string(name);
            return std::nullopt;
        }
    return folder_ / rel;
}

StoreRegistry::Answer StoreRegistry::call(std::string_view command, std::string_view args_json) {
    auto args = json::parse(args_json, nullptr, false);
    if (!args.is_object()) args = json::object();
    auto fail = [](std::string e) { return Answer{{}, std::move(e)}; };
    auto save = [&](const Store& s) -> std::optional<std::string> {
        std::error_code ec;
        std::filesystem::create_directories(s.file.parent_path(), ec);
        if (auto e = ensure_private_folder(folder_)) return e;
        const std::string text = s.values.dump();
        // What is written must load again.
        if (text.size() > kMaxStoreFileBytes)
            return "the store would be larger than " + std::to_string(kMaxStoreFileBytes) + " bytes";
        auto w = write_file_atomic(s.file, text, 0600, FileModeRule::Exactly);
        if (!w) return std::move(w).error().text;
        return std::nullopt;
    };

    std::lock_guard lock(mutex_);
    if (command == "load" || command == "get_store") {
        auto path = args.find("path");
        if (path == args.end() || !path->is_string())
            return fail("invalid args `path` for command `" + std::string(command) + "`: expected a string");
        std::string error;
        auto file = resolve(path->get<std::string>(), error);
        if (!file) return fail(error);
        const std::string key = file->string();
        if (auto it = by_path_.find(key); it != by_path_.end()) return {std::to_string(it->second), {}};
        if (command == "get_store") return {"null", {}};
        auto store = std::make_shared<Store>();
        store->file = *file;
        if (auto o = args.find("options"); o != args.end() && o->is_object())
            if (auto d = o->find("defaults"); d != o->end() && d->is_object()) store->defaults = *d;
        auto values = read_object(*file);
        if (!values) return fail(std::move(values).error().text);
        store->values = std::move(*values);
        for (auto& [k, v] : store->defaults.items())
            if (!store->values.contains(k)) store->values[k] = v;
        const auto rid = ++next_rid_;
        by_rid_[rid] = store;
        by_path_[key] = rid;
        return {std::to_string(rid), {}};
    }

    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned())
        return fail("invalid args `rid` for command `" + std::string(command) + "`: expected a resource id");
    auto it = by_rid_.find(rid->get<std::uint64_t>());
    if (it == by_rid_.end()) return fail("resource id " + rid->dump() + " is invalid");
    Store& s = *it->second;
    auto key_arg = [&]() -> const json* {
        auto k = args.find("key");
        return k != args.end() && k->is_string() ? &*k : nullptr;
    };
    auto changed = [&]() -> Answer {
        if (auto e = save(s)) return fail(*e);
        return {"null", {}};
    };

    if (command == "set") {
        const json* k = key_arg();
        if (!k) return fail("invalid args `key` for command `set`: expected a string");
        auto v = args.find("value");
        s.values[k->get<std::string>()] = v == args.end() ? json(nullptr) : *v;
        return changed();
    }
    if (command == "get") {
        const json* k = key_arg();
        if (!k) return fail("invalid args `key` for command `get`: expected a string");
        auto v = s.values.find(k->get<std::string>());
        return {v == s.values.end() ? "[null,false]" : json::array({*v, true}).dump(), {}};
    }
    if (command == "has") {
        const json* k = key_arg();
        if (!k) return fail("invalid args `key` for command `has`: expected a string");
        return {s.values.contains(k->get<std::string>()) ? "true" : "false", {}};
    }
    if (command == "delete") {
        const json* k = key_arg();
        if (!k) return fail("invalid args `key` for command `delete`: expected a string");
        const bool removed = s.values.erase(k->get<std::string>()) > 0;
        if (removed)
            if (auto e = save(s)) return fail(*e);
        return {removed ? "true" : "false", {}};
    }
    if (command == "clear") {
        s.values = json::object();
        return changed();
    }
    if (command == "reset") {
        s.values = s.defaults;
        return changed();
    }
    if (command == "keys" || command == "values" || command == "entries") {
        json out = json::array();
        for (auto& [k, v] : s.values.items()) {
            if (command == "keys")
                out.push_back(k);
            else if (command == "values")
                out.push_back(v);
            else
                out.push_back(json::array({k, v}));
        }
        return {out.dump(), {}};
    }
    if (command == "length") return {std::to_string(s.values.size()), {}};
    if (command == "reload") {
        auto values = read_object(s.file);
        if (!values) return fail(std::move(values).error().text);
        s.values = std::move(*values);
        return {"null", {}};
    }
    if (command == "save") return changed();
    return fail("Command plugin:store|" + std::string(command) + " is not available on this platform");
}

}  // namespace lb
