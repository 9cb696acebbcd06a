// An environment variable set for a test and given back, its value or its absence, when the
// object goes: a later test in the same process finds it as it was.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace tornelvox::testing {

// The variable's value; nothing when it is not set.
inline std::optional<std::string> EnvironmentValue(const std::string &name) {
    const char *value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

class EnvironmentVariable {
  public:
    // Sets the variable to the value, or unsets it when there is none.
    EnvironmentVariable(std::string name, const std::optional<std::string> &value)
        : name_(std::move(name)), before_(EnvironmentValue(name_)) {
        Set(value);
    }
    ~EnvironmentVariable() { Set(before_); }
    EnvironmentVariable(const EnvironmentVariable &) = delete;
    EnvironmentVariable &operator=(const EnvironmentVariable &) = delete;

    // Sets it again, or unsets it; it is still given back as it was before the object.
    void Set(const std::optional<std::string> &value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            unsetenv(name_.c_str());  // NOLINT(concurrency-mt-unsafe)
        }
    }

  private:
    std::string name_;
    std::optional<std::string> before_;
};

}  // namespace tornelvox::testing
