/*
 * Assembles the windowed application and hands the calling thread to its event loop. The shell and
 * the App are never deleted, so the raw pointers and references kept by the callbacks stay good.
 * Listeners, managed states and the invoke handler are all in place before the shell is built from
 * the configuration, which a short-lived second thread produces.
 */
#include "src/app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "src/lib/app.h"
#include "src/app/app_setup.h"
#include "src/app/dispatcher.h"
#include "src/net/tls.h"
#include "src/platform/gtk/gtk_shell.h"
#include "src/platform/gtk/plugins.h"

namespace lb {

namespace {

// _exit runs no exit handlers or destructors and flushes no stdio buffers, hence the flush by
// hand.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    ::_exit(101);
}

// Shared between the two threads without a lock: the new thread writes it, and the starter reads
// it only after the join. An empty context means the build failed and error says why.
struct ConfigJob {
    std::optional<AppContext> context;
    std::string error;
};

void* build_configuration(void* p) {
    auto* job = static_cast<ConfigJob*>(p);
    // An exception that left the thread's start function would terminate the process without the
    // message fatal prints, so it is carried back as text.
    try {
        job->context = build_app_context(built_in_assets());
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The configuration record is built on a thread of its own with a large stack.
AppContext configuration_on_its_own_thread() {
    constexpr std::size_t kStack = 8u * 1024 * 1024;
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_configuration, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno, so rc itself goes to
    // strerror.
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "gen-config");
    pthread_join(thread, nullptr);
    if (!job.context) fatal("creating the generated configuration failed with a fatal error: " + job.error);
    return std::move(*job.context);
}

}  // namespace

void run() {
    ensure_tls_provider();
    // Shell and application live until the process ends.
    auto* shell = new gtk::GtkShell();
    shell->add_plugin(gtk::make_opener_plugin());
    shell->add_plugin(gtk::make_dialog_plugin());
    shell->add_plugin(gtk::make_updater_plugin());
    shell->add_plugin(gtk::make_process_plugin());
    shell->add_plugin(gtk::make_store_plugin());
    shell->add_plugin(gtk::make_os_plugin());
    shell->add_plugin(gtk::make_deep_link_plugin());
    shell->add_plugin(gtk::make_window_state_plugin());
    auto* app = new App(*shell);
    shell->set_app(app);
    shell->set_setup([app] { return setup_app(*app); });
    shell->set_listeners(app_listeners(*app));
    register_managed_states(*app);
    app->manage<SaveDialog>(gtk::make_save_dialog(*shell));
    shell->set_invoke_handler([](Invocation&& inv) { return invoke_handler(std::move(inv)); });
    if (auto e = shell->build(configuration_on_its_own_thread()))
        fatal("error while building the application: " + *e);
    shell->run();
}

}  // namespace lb
