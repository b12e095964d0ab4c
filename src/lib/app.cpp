#include "src/lib/app.h"

#include <cstdio>
#include <cstdlib>

namespace lb {

void App::manage_erased(std::type_index t, std::shared_ptr<void> p, const char* name) {
    std::lock_guard lock(mutex_);
    if (!states_.emplace(t, std::move(p)).second) {
        std::fprintf(stderr, "state for type '%s' is already being managed\n", name);
        std::exit(101);
    }
}

std::shared_ptr<void> App::find_erased(std::type_index t) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(t);
    return it == states_.end() ? nullptr : it->second;
}

void App::missing_state(const char* name) {
    std::fprintf(stderr, "state not managed for type '%s'\n", name);
    std::abort();
}

}  // namespace lb
