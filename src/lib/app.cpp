/*
 * Keeps the process's shared states in one table keyed by type, guarded by a mutex. The header's
 * templates erase a pointer's type on the way in and restore it under the same key on the way out,
 * which is what makes their casts valid.
 */
#include "src/lib/app.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace lb {

namespace {

// The type's name as written in the source ("lb::RepoManager"), not the compiler's mangled form.
std::string type_name(const char* mangled) {
    int status = 0;
    // The demangled text is allocated with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> p(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && p ? std::string(p.get()) : std::string(mangled);
}

}  // namespace

void App::manage_erased(std::type_index t, std::shared_ptr<void> p, const char* name) {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry untouched and reports it as not inserted.
    if (!states_.emplace(t, std::move(p)).second) {
        std::fprintf(stderr, "state for type '%s' is already being managed\n", type_name(name).c_str());
        std::exit(101);
    }
}

std::shared_ptr<void> App::find_erased(std::type_index t) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(t);
    // The copied shared_ptr is taken under the lock.
    return it == states_.end() ? nullptr : it->second;
}

void App::missing_state(const char* name) {
    std::fprintf(stderr, "state not managed for type '%s'\n", type_name(name).c_str());
    std::abort();
}

}  // namespace lb
