#pragma once
// The application handle that commands see: the window shell, events, and the managed states,
// which live for the whole process and are looked up by type.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "src/platform/shell.h"

namespace lb {

// The labels of the program's two windows.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splashscreen";

class App {
public:
    explicit App(WindowShell& shell) : shell_(shell) {}

    WindowShell& shell() { return shell_; }
    void emit(std::string_view event, std::string payload_json) { shell_.emit(event, std::move(payload_json)); }

    // Registers a managed state. Registering one type twice is a fatal start-up error.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)),
                      typeid(T).name());
    }
    // The state of type T, or null when it is not registered (yet).
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_erased(std::type_index(typeid(T))));
    }
    // The state of type T; a missing state is a programming error and ends the process.
    template <class T>
    T& state() const {
        auto p = try_state<T>();
        if (!p) missing_state(typeid(T).name());
        return *p;
    }

private:
    void manage_erased(std::type_index t, std::shared_ptr<void> p, const char* name);
    std::shared_ptr<void> find_erased(std::type_index t) const;
    [[noreturn]] static void missing_state(const char* name);

    WindowShell& shell_;
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace lb
