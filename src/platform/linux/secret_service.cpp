// The credential store's entries as Secret Service items (libsecret): attributes "service" (always
// "com.larchbow.app") and "account", the entry's name, as every entry has had them; and, since an
// account may be named like another's part, "kind": "account" for an account's own entry, "part"
// for a part, which also carries "part-of" (its account) and "part" (its number). Items without
// "kind" were written before it existed. These calls run on the main thread, so each is cancelled
// when the service has not answered within a bound; an unlock prompt that nobody answers ends the
// same way.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "src/platform/secret_store.h"

namespace lb {

namespace {

constexpr const char* kService = "com.larchbow.app";
constexpr auto kCallLimit = std::chrono::seconds(30);

SecretSchema make_schema() {
    SecretSchema s{};
    s.name = "com.larchbow.app.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {"part-of", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[4] = {"part", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}
const SecretSchema kSchema = make_schema();

ErrorText unreachable(std::string_view why) {
    return ErrorText{"Couldn't access platform secure storage: " + std::string(why)};
}

// The error's text; it names the failure, never the secret.
ErrorText from_error(GError* e) {
    std::string msg = e->message ? e->message : "unknown error";
    bool access = e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
                  (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED);
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) {
        msg = "the secret service did not answer within " + std::to_string(kCallLimit.count()) + " s";
    }
    g_error_free(e);
    if (access) return unreachable(msg);
    return ErrorText{"Platform secure storage failure: " + msg};
}

// Runs `call` with a cancellable that a watchdog cancels once the bound has passed.
template <class F>
auto bounded(F&& call) {
    GCancellable* cancel = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, kCallLimit, [&] { return done; })) g_cancellable_cancel(cancel);
    });
    auto r = call(cancel);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    g_object_unref(cancel);
    return r;
}

// D-Bus strings end at a NUL character: a name holding one would reach the entry named by the text
// before it.
bool nameable(const SecretEntry& entry) {
    return entry.account.find('\0') == std::string::npos;
}

// Every item under the entry's name, of any kind.
GHashTable* name_attributes(const SecretEntry& entry) {
    return secret_attributes_build(&kSchema, "service", kService, "account", entry_name(entry).c_str(),
                                   nullptr);
}

// The attributes of the item marked as `entry`.
GHashTable* marked_attributes(const SecretEntry& entry) {
    auto name = entry_name(entry);
    if (entry.part == 0) {
        return secret_attributes_build(&kSchema, "service", kService, "account", name.c_str(), "kind",
                                       "account", nullptr);
    }
    auto part = std::to_string(entry.part);
    return secret_attributes_build(&kSchema, "service", kService, "account", name.c_str(), "kind", "part",
                                   "part-of", entry.account.c_str(), "part", part.c_str(), nullptr);
}

// Whether an item found under the entry's name is the entry marked, an unmarked one, or neither
// (an entry of the other kind that shares the name).
std::optional<bool> marked_as(SecretItem* item, const SecretEntry& entry) {
    GHashTable* attrs = secret_item_get_attributes(item);
    auto get = [&](const char* key) -> std::optional<std::string_view> {
        auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, key));
        if (!v) return std::nullopt;
        return std::string_view(v);
    };
    std::optional<bool> out;
    auto kind = get("kind");
    if (!kind) {
        out = false;
    } else if (entry.part == 0) {
        if (*kind == "account") out = true;
    } else if (*kind == "part" && get("part-of") == std::string_view(entry.account) &&
               get("part") == std::string_view(std::to_string(entry.part))) {
        out = true;
    }
    g_hash_table_unref(attrs);
    return out;
}

bool takes(Marking which, bool marked) {
    return which == Marking::any || (which == Marking::marked) == marked;
}

// UTF-8 text, in which NUL characters count as text: a secret may hold them.
bool is_text(const gchar* data, gsize len) {
    const gchar* end = data + len;
    while (data < end) {
        const auto* nul =
            static_cast<const gchar*>(std::memchr(data, 0, static_cast<std::size_t>(end - data)));
        const gchar* stop = nul ? nul : end;
        if (!g_utf8_validate(data, stop - data, nullptr)) return false;
        data = nul ? nul + 1 : end;
    }
    return true;
}

struct Found {
    GList* items = nullptr;
    ~Found() { g_list_free_full(items, g_object_unref); }
};

// Every item under the entry's name; the keyring is unlocked for them where it can be.
TextResult<void> find(const SecretEntry& entry, Found& found, GCancellable* cancel) {
    GHashTable* attrs = name_attributes(entry);
    GError* e = nullptr;
    found.items = secret_service_search_sync(
        nullptr, &kSchema, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
        cancel, &e);
    g_hash_table_unref(attrs);
    if (e) return from_error(e);
    return {};
}

class SecretServiceStore final : public SecretBackend {
  public:
    TextResult<std::optional<StoredSecret>> read(const SecretEntry& entry, Marking which) override {
        if (!nameable(entry)) return std::optional<StoredSecret>{};
        return bounded([&](GCancellable* cancel) -> TextResult<std::optional<StoredSecret>> {
            Found found;
            if (auto r = find(entry, found, cancel); !r) return std::move(r).error();
            // Several items can match when something else wrote them; the first one is the entry,
            // the marked one before one written before entries were marked.
            SecretItem* item = nullptr;
            bool marked = false;
            for (GList* l = found.items; l; l = l->next) {
                auto* candidate = static_cast<SecretItem*>(l->data);
                auto is = marked_as(candidate, entry);
                if (!is || !takes(which, *is)) continue;
                if (*is) {
                    item = candidate;
                    marked = true;
                    break;
                }
                if (!item) item = candidate;
            }
            if (!item) return std::optional<StoredSecret>{};
            if (secret_item_get_locked(item)) return unreachable("the keyring is locked");
            GError* e = nullptr;
            secret_item_load_secret_sync(item, cancel, &e);
            if (e) return from_error(e);
            SecretValue* v = secret_item_get_secret(item);
            if (!v) return unreachable("the secret could not be loaded");
            TextResult<std::optional<StoredSecret>> out = std::optional<StoredSecret>{};
            gsize len = 0;
            const gchar* data = secret_value_get(v, &len);
            if (data && is_text(data, len)) {
                out = std::optional<StoredSecret>(StoredSecret{std::string(data, len), marked});
            } else {
                out = ErrorText{"Data is not UTF-8 encoded"};
            }
            secret_value_unref(v);
            return out;
        });
    }

    TextResult<void> write(const SecretEntry& entry, const std::string& secret) override {
        if (!nameable(entry)) return ErrorText{"Attribute account is invalid: it holds a NUL character"};
        return bounded([&](GCancellable* cancel) -> TextResult<void> {
            GHashTable* attrs = marked_attributes(entry);
            GError* e = nullptr;
            std::string label = std::string(kService) + ": " + entry_name(entry);
            SecretValue* value =
                secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
            gboolean ok = secret_service_store_sync(nullptr, &kSchema, attrs, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, cancel, &e);
            secret_value_unref(value);
            g_hash_table_unref(attrs);
            if (e) return from_error(e);
            if (!ok) return unreachable("the request was dismissed");
            return {};
        });
    }

    TextResult<void> remove(const SecretEntry& entry, Marking which) override {
        if (!nameable(entry)) return {};
        return bounded([&](GCancellable* cancel) -> TextResult<void> {
            Found found;
            if (auto r = find(entry, found, cancel); !r) return r;
            // Every matching item goes, so that no duplicate outlives a delete.
            for (GList* l = found.items; l; l = l->next) {
                auto* item = static_cast<SecretItem*>(l->data);
                auto is = marked_as(item, entry);
                if (!is || !takes(which, *is)) continue;
                GError* e = nullptr;
                secret_item_delete_sync(item, cancel, &e);
                if (e) return from_error(e);
            }
            return {};
        });
    }
};

}  // namespace

SecretBackend& secret_service() {
    static SecretServiceStore store;
    return store;
}

}  // namespace lb
