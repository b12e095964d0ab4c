// The credential store's entries as Secret Service items (libsecret): attributes "service" (always
// "com.larchbow.app") and "account", one item per account. These calls run on the main thread, so
// each is cancelled when the service has not answered within a bound; an unlock prompt that nobody
// answers ends the same way.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

GHashTable* attributes(const std::string& account) {
    return secret_attributes_build(&kSchema, "service", kService, "account", account.c_str(), nullptr);
}

class SecretServiceStore final : public SecretBackend {
  public:
    TextResult<std::optional<std::string>> read(const std::string& account) override {
        return bounded([&](GCancellable* cancel) -> TextResult<std::optional<std::string>> {
            GHashTable* attrs = attributes(account);
            GError* e = nullptr;
            // Several items can match when something else wrote them; the first one is the entry.
            GList* items = secret_service_search_sync(
                nullptr, &kSchema, attrs,
                static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), cancel, &e);
            g_hash_table_unref(attrs);
            if (e) return from_error(e);
            if (!items) return std::optional<std::string>{};
            auto* item = static_cast<SecretItem*>(items->data);
            TextResult<std::optional<std::string>> out = std::optional<std::string>{};
            if (secret_item_get_locked(item)) {
                out = unreachable("the keyring is locked");
            } else if (SecretValue* v = secret_item_get_secret(item)) {
                gsize len = 0;
                const gchar* data = secret_value_get(v, &len);
                if (data && g_utf8_validate(data, static_cast<gssize>(len), nullptr)) {
                    out = std::optional<std::string>(std::string(data, len));
                } else {
                    out = ErrorText{"Data is not UTF-8 encoded"};
                }
                secret_value_unref(v);
            } else {
                out = unreachable("the secret could not be loaded");
            }
            g_list_free_full(items, g_object_unref);
            return out;
        });
    }

    TextResult<void> write(const std::string& account, const std::string& secret) override {
        return bounded([&](GCancellable* cancel) -> TextResult<void> {
            GHashTable* attrs = attributes(account);
            GError* e = nullptr;
            std::string label = std::string(kService) + ": " + account;
            SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
            gboolean ok = secret_service_store_sync(nullptr, &kSchema, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    value, cancel, &e);
            secret_value_unref(value);
            g_hash_table_unref(attrs);
            if (e) return from_error(e);
            if (!ok) return unreachable("the request was dismissed");
            return {};
        });
    }

    TextResult<void> remove(const std::string& account) override {
        return bounded([&](GCancellable* cancel) -> TextResult<void> {
            GHashTable* attrs = attributes(account);
            GError* e = nullptr;
            // Every matching item goes, so that no duplicate outlives a delete.
            secret_password_clearv_sync(&kSchema, attrs, cancel, &e);
            g_hash_table_unref(attrs);
            if (e) return from_error(e);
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
