#pragma once
// An environment variable of this process set (or, with an empty value, unset) for a scope, and
// put back as it was when the scope ends.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace lb::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::string_view value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value.empty()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, std::string(value).c_str(), 1);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace lb::test
