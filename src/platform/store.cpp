#include "src/platform/store.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "config/user_folders.h"
#include "records/decode.h"
#include "records/utf8.h"
#include "src/base/files.h"
#include "src/platform/bounded_json.h"

namespace lb {

using nlohmann::json;

struct StoreRegistry::Store {
    std::filesystem::path file;
    std::filesystem::path rel;  // below the data folder
    json defaults = json::object();
    json values = json::object();
};

namespace {

// Files of the shell's own in the data folder, never a store.
constexpr std::string_view kOwnFiles[] = {".window-state.json", "mcp-token"};

// White space alone, Unicode's included (no-break and ideographic spaces, the line separators), as
// every other path field reads a blank.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step step = utf8_step(s, i);
        const char32_t c = step.code_point;
        const bool space = step.valid && ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                                          c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                                          c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000);
        if (!space) return false;
        i += step.length;
    }
    return true;
}

// A second name of the file elsewhere (a hard link) would have the store read or stand for a file it
// does not own, as a link would.
std::string hard_link_error(const std::filesystem::path& file) {
    return file.string() + " is a hard link, not a file of its own";
}

// The folder that holds a store file, opened from the data folder a component at a time and held
// open: every later step goes through this descriptor, so a link put on the way afterwards changes
// nothing. A link on the way is followed only while it stays inside the data folder (a clone into
// it may bring one); a step out fails before anything past it is opened.
struct StoreFolder {
    UniqueFd fd;
    bool is_data_folder = false;
    // The file `name` of the folder, as a path that reaches it through the held descriptor.
    std::string at(const std::string& name) const {
        return "/proc/self/fd/" + std::to_string(fd.get()) + "/" + name;
    }
};

UniqueFd open_beneath(int root, const std::string& rel) {
    constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    open_how how{};
    how.flags = kFolder;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    // A kernel before 5.6 cannot keep a link inside: there no link is followed at all.
    if (fd < 0 && errno == ENOSYS) {
        UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        for (const auto& c : std::filesystem::path(rel)) {
            if (!dir) break;
            dir = UniqueFd(::openat(dir.get(), c.c_str(), kFolder | O_NOFOLLOW));
        }
        return dir;
    }
    return UniqueFd(static_cast<int>(fd));
}

std::string step_error(int err, const std::filesystem::path& file) {
    if (err == EXDEV || err == ELOOP) return "store path may not leave the data folder: " + file.string();
    return "the store file " + file.string() + " cannot be reached: " + os_error_text(err);
}

// The folder of the store file `rel` under the data folder `root`; with `create`, folders that are
// missing are made on the way. Nothing (and no error) when it does not exist and is not to be made.
TextResult<std::optional<StoreFolder>> open_store_folder(const std::filesystem::path& root,
                                                         const std::filesystem::path& rel, bool create) {
    const std::filesystem::path file = root / rel;
    UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        if (errno == ENOENT && !create) return std::optional<StoreFolder>();
        return ErrorText{step_error(errno, file)};
    }
    struct stat root_st {};
    if (::fstat(top.get(), &root_st) != 0) return ErrorText{step_error(errno, file)};
    std::string walked;
    UniqueFd dir;
    for (const auto& c : rel.parent_path()) {
        walked += walked.empty() ? c.string() : "/" + c.string();
        UniqueFd next = open_beneath(top.get(), walked);
        if (!next && errno == ENOENT && create) {
            const int parent = dir ? dir.get() : top.get();
            if (::mkdirat(parent, c.c_str(), 0700) != 0 && errno != EEXIST)
                return ErrorText{step_error(errno, file)};
            next = open_beneath(top.get(), walked);
        }
        if (!next) {
            if ((errno == ENOENT || errno == ENOTDIR) && !create) return std::optional<StoreFolder>();
            return ErrorText{step_error(errno, file)};
        }
        dir = std::move(next);
    }
    StoreFolder out;
    out.fd = dir ? std::move(dir) : std::move(top);
    struct stat st {};
    if (::fstat(out.fd.get(), &st) != 0) return ErrorText{step_error(errno, file)};
    out.is_data_folder = st.st_dev == root_st.st_dev && st.st_ino == root_st.st_ino;
    return std::optional<StoreFolder>(std::move(out));
}

bool names_own_file(const StoreFolder& folder, const std::string& name) {
    if (!folder.is_data_folder) return false;
    for (auto own : kOwnFiles)
        if (name == own) return true;
    return false;
}

// A text about the path through the held folder speaks of the store file as named.
std::string shown(std::string text, const std::string& via, const std::filesystem::path& file) {
    if (auto at = text.find(via); at != std::string::npos) text.replace(at, via.size(), file.string());
    return text;
}

// The values a store file holds: none when there is no file yet; an error for anything but a
// regular file holding a JSON object within bounds, which is left as it is.
TextResult<json> read_object(const std::filesystem::path& root, const std::filesystem::path& rel) {
    const std::filesystem::path file = root / rel;
    auto folder = open_store_folder(root, rel, false);
    if (!folder) return ErrorText{"the store file cannot be read: " + std::move(folder).error().text};
    if (!*folder) return json::object();
    const std::string name = rel.filename().string();
    if (names_own_file(**folder, name))
        return ErrorText{"store path names a file of the application: " + rel.string()};
    const std::string via = (*folder)->at(name);
    struct stat st {};
    auto text = read_own_file(via, kMaxStoreFileBytes, &st);
    if (!text)
        return ErrorText{"the store file cannot be read: " + shown(std::move(text).error().text, via, file)};
    if (!*text) return json::object();
    if (st.st_nlink > 1) return ErrorText{"the store file cannot be read: " + hard_link_error(file)};
    auto v = parse_bounded_json(**text);
    if (!v || !v->is_object())
        return ErrorText{"the store file " + file.string() + " is damaged: not a JSON object within " +
                         std::to_string(kMaxCallDepth) + " levels"};
    return std::move(*v);
}

}  // namespace

StoreRegistry::StoreRegistry(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> StoreRegistry::resolve(std::string_view name, std::string& error) const {
    // The whole name or none: the system would read it only up to a NUL.
    if (name.find('\0') != std::string_view::npos) {
        error = std::string(kNulInPath);
        return std::nullopt;
    }
    if (is_blank(name)) {
        error = "path must not be empty";
        return std::nullopt;
    }
    if (name.front() == '/' || name.front() == '\\') {
        error = "store path must be a relative file name: " + std::string(name);
        return std::nullopt;
    }
    std::filesystem::path rel;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = name.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = name.size();
        const std::string_view seg = name.substr(i, j - i);
        if (seg == "..") {
            error = "store path may not leave the data folder: " + std::string(name);
            return std::nullopt;
        }
        // One spelling for each file: "a/./b" and "a//b" would be a second store of "a/b".
        if (seg.empty() || seg == ".") {
            error = "store path may not have an empty or \".\" part: " + std::string(name);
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
        if (auto e = ensure_private_folder(folder_)) return e;
        const std::string text = s.values.dump();
        // What is written must load again.
        if (text.size() > kMaxStoreFileBytes)
            return "the store would be larger than " + std::to_string(kMaxStoreFileBytes) + " bytes";
        auto folder = open_store_folder(folder_, s.rel, true);
        if (!folder) return std::move(folder).error().text;
        const std::string name = s.rel.filename().string();
        if (names_own_file(**folder, name))
            return "store path names a file of the application: " + s.rel.string();
        // A link in the file's place is never written through, nor replaced.
        struct stat st {};
        if (::fstatat((*folder)->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return s.file.string() + " is a link, not a file";
            if (S_ISREG(st.st_mode) && st.st_nlink > 1) return hard_link_error(s.file);
        }
        auto w = write_file_atomic((*folder)->at(name), text, 0600, FileModeRule::Exactly);
        if (!w) return shown(std::move(w).error().text, (*folder)->at(name), s.file);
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
        store->rel = file->lexically_relative(folder_);
        if (auto o = args.find("options"); o != args.end() && o->is_object())
            if (auto d = o->find("defaults"); d != o->end() && d->is_object()) store->defaults = *d;
        auto values = read_object(folder_, store->rel);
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
        auto values = read_object(folder_, s.rel);
        if (!values) return fail(std::move(values).error().text);
        s.values = std::move(*values);
        return {"null", {}};
    }
    if (command == "save") return changed();
    return fail("Command plugin:store|" + std::string(command) + " is not available on this platform");
}

}  // namespace lb
