// Sets or clears environment variables for one test and restores them after.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tov::testing {

// Remembers what each variable held before its first set() and puts that back on destruction,
// whatever was set in between.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (const auto& [name, old] : saved_) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first set() of a name saves: after setting A to 1 and then 2, the map still
        // holds the value from before both.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // nullopt stands for a variable that was not set, which the destructor unsets; an
            // empty value is restored as empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace tov::testing
