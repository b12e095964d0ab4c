// The updater: the release manifest from our update host over HTTPS, and the release file checked
// against the configured minisign key before it replaces the program. A copy that the package
// system owns ("store") is never replaced. Its calls run one after another on a thread of its own:
// a slow download never holds a thread that other work (the watcher, sign-in, dialogs) waits for,
// and the file goes to disk as it comes, never into memory whole.
#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/app_context.h"
#include "src/base/base64.h"
#include "src/base/files.h"
#include "src/base/unique_function.h"
#include "src/net/tls.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/plugins.h"
#include "src/platform/minisign.h"
#include "src/platform/package_identity.h"
#include "src/platform/update_manifest.h"

namespace lb::gtk {

namespace {

constexpr std::size_t kManifestCap = 1u << 20;
constexpr std::size_t kFileCap = 512u << 20;
// A transfer that brings less than this many bytes a second for this long has stalled.
constexpr long kStallBytesPerSecond = 1024;
constexpr long kStallSeconds = 30;

struct Fetch {
    std::string body;
    ReleaseFile* file = nullptr;  // the body goes here when set
    std::size_t received = 0;
    std::size_t cap = 0;
    bool too_large = false;
    std::optional<std::string> write_error;
};

std::size_t on_data(char* p, std::size_t size, std::size_t n, void* user) {
    auto* f = static_cast<Fetch*>(user);
    if (f->received + size * n > f->cap) {
        f->too_large = true;
        return 0;
    }
    f->received += size * n;
    if (!f->file) {
        f->body.append(p, size * n);
    } else if (auto w = f->file->append({p, size * n}); !w) {
        f->write_error = w.error().text;
        return 0;
    }
    return size * n;
}

// GET over HTTPS only (redirects too), the body into `file` when given; the body, or throws with
// the reason. A transfer that stalls ends.
std::string https_get(const std::string& url, std::size_t cap, long timeout_s, ReleaseFile* file = nullptr) {
    ensure_tls_provider();
    if (!url.starts_with("https://")) throw std::runtime_error("not an HTTPS address: " + url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("cannot start an HTTP request");
    Fetch f;
    f.cap = cap;
    f.file = file;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, ("Larchbow/" + std::string(kAppVersion)).c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &f);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (f.too_large) throw std::runtime_error("the download is larger than expected: " + url);
    if (f.write_error) throw std::runtime_error("the download cannot be written: " + *f.write_error);
    if (rc != CURLE_OK) throw std::runtime_error(std::string(curl_easy_strerror(rc)) + ": " + url);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw std::runtime_error("HTTP status " + std::to_string(status) + ": " + url);
    return std::move(f.body);
}

// Runs tasks one after another on one thread of its own, made at the first task and kept for the
// process's life.
class SerialThread {
  public:
    void post(UniqueFunction<void()> task) {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        if (!state_->started) {
            state_->started = true;
            std::thread([s = state_] {
                ::pthread_setname_np(::pthread_self(), "updater");
                for (;;) {
                    UniqueFunction<void()> next;
                    {
                        std::unique_lock l(s->mutex);
                        s->ready.wait(l, [&] { return !s->tasks.empty(); });
                        next = std::move(s->tasks.front());
                        s->tasks.pop_front();
                    }
                    next();
                }
            }).detach();
        }
        state_->ready.notify_one();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<UniqueFunction<void()>> tasks;
        bool started = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class UpdaterPlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "updater"; }

    std::optional<std::string> init(GtkShell& shell) override {
        const auto& ctx = shell.context();
        version_ = ctx.version;
        endpoint_ = update_endpoint();
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) exe_.assign(buf, static_cast<std::size_t>(n));
        std::string error;
        if (auto file = decode_base64(kUpdaterPublicKey)) key_ = parse_minisign_public_key(*file, error);
        // What a killed run left (its download, or a verified file it never installed) goes now.
        if (auto dir = release_download_folder(false); dir && *dir) remove_abandoned_release_files(**dir);
        return std::nullopt;
    }

    // A download under way and a verified file not installed are of no use to a later run.
    void before_exit(GtkShell&) override { downloads_.remove_all(); }

    bool call(GtkShell&, PluginCall& call) override {
        const std::string& c = call.command;
        if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
        const std::uint64_t rid = PluginArgs(call.args).unsigned_integer("rid").value_or(0);
        thread_.post([this, c, rid, reply = std::move(call.reply)]() mutable {
            try {
                if (c == "check")
                    reply.ok(check());
                else if (c == "download")
                    reply.ok((download(rid), "null"));
                else if (c == "install")
                    reply.ok((install(rid), "null"));
                else
                    reply.ok((download(rid), install(rid), "null"));
            } catch (const std::exception& e) {
                reply.err(e.what());
            }
        });
        return true;
    }

  private:
    std::string check() {
        const std::string manifest = https_get(endpoint_, kManifestCap, 30);
        std::string error;
        auto offer = read_update_manifest(manifest, version_, update_platform_key(), error);
        if (!error.empty()) throw std::runtime_error(error);
        if (!offer) return "null";
        const std::string version = offer->version, date = offer->pub_date, notes = offer->notes;
        const auto rid = pending_.replace(std::move(*offer));
        JsonWriter w;
        w.begin_object()
            .field("rid", rid)
            .field("currentVersion", version_)
            .field("version", version)
            .field("date", date)
            .field("body", notes)
            .end_object();
        return w.take();
    }

    void download(std::uint64_t rid) {
        auto offer = pending_.offer(rid);
        if (!offer) throw std::runtime_error("no update under this resource id");
        if (!key_) throw std::runtime_error("the updater's public key is invalid");
        const auto dir = release_download_folder(true);
        if (!dir) throw std::runtime_error("no folder for the download: " + dir.error().text);
        auto file = downloads_.create(**dir);
        if (!file) throw std::runtime_error("the download cannot be written: " + file.error().text);
        https_get(offer->url, kFileCap, 600, &*file);
        if (auto e = verify_release_file(*key_, *offer, *file))
            throw std::runtime_error("the update's signature is not valid: " + *e);
        if (!pending_.set_download(rid, std::move(*file)))
            throw std::runtime_error("the update was replaced by a newer check");
    }

    // The verified bytes replace the program in one rename; the running process keeps its image.
    // They are dropped once installed; a failed install keeps them for another try.
    void install(std::uint64_t rid) {
        if (app_distribution(current_install_facts()) != "direct")
            throw std::runtime_error("this copy is updated by its package system");
        auto file = pending_.take_download(rid);
        if (!file) throw std::runtime_error("the update is not downloaded");
        if (exe_.empty() || ::access(exe_.c_str(), W_OK) != 0) {
            pending_.set_download(rid, std::move(*file));
            throw std::runtime_error("the program's file cannot be replaced: " + exe_);
        }
        if (auto w = install_release_file(*file, exe_); !w) {
            pending_.set_download(rid, std::move(*file));
            throw std::runtime_error(w.error().text);
        }
        pending_.forget(rid);
    }

    std::string version_;
    std::string endpoint_;
    std::string exe_;
    std::optional<MinisignPublicKey> key_;
    ReleaseDownloads downloads_;
    PendingUpdates pending_;
    SerialThread thread_;
};

}  // namespace

std::unique_ptr<ShellPlugin> make_updater_plugin() {
    return std::make_unique<UpdaterPlugin>();
}

}  // namespace lb::gtk
