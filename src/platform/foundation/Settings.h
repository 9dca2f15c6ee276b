// Settings: what the phone build fixed at compile time (API endpoint, chat
// host, app key and secret, SDK keys and hosts), configurable per machine.
//
// A value is looked up, first match wins: the command line ("--set key=value"),
// the environment (key "api.url" -> TOV_API_URL: upper case, dots to
// underscores, prefix TOV_), the file configDirectory()/settings.json (a JSON
// object; nested objects name their members with dots, {"api":{"url":..}} is
// "api.url"), a registered default, and last the default given by the caller.
// The environment is read at each lookup; the file when loaded or reloaded.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tov::fd {

class Settings {
public:
    // The program's settings, loaded on first use from configDirectory(). A
    // malformed file is reported to the log once, then defaults apply.
    static Settings& shared();

    // Settings read from the given file (a missing file is no error); does not log.
    explicit Settings(std::filesystem::path file);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Text of the value; numbers and booleans in their printed forms.
    std::string string(std::string_view key, std::string_view defaultValue = {}) const;
    // A whole number in text ("42", "-7") or a number; anything else gives the default.
    std::int64_t integer(std::string_view key, std::int64_t defaultValue = 0) const;
    // true/false, yes/no, on/off, 1/0 (any case) or a boolean or number; anything else gives the default.
    bool boolean(std::string_view key, bool defaultValue = false) const;
    // The value from the first source that has the key; nil when none has.
    Value value(std::string_view key) const;

    // Defaults used when no source has the key (in place of the caller's default).
    void registerDefaults(const Value& dictionary);

    // Applies "--set key=value" (or "--set=key=value") arguments and returns the
    // others in order, argv[0] included. A "--set" without "key=value" is an error.
    ErrorOr<std::vector<std::string>> applyArguments(int argc, const char* const* argv);

    // Reads the file again (the shared settings re-resolve the configuration
    // directory first), logging a malformed file. Command-line values and
    // registered defaults stay.
    void reload();
    // Why the last load of the file failed; nothing when it is absent or good.
    std::optional<Error> loadError() const;
    std::filesystem::path filePath() const;

    // The environment variable that overrides a key.
    static std::string environmentName(std::string_view key);

private:
    enum class Resolve { FixedFile, ConfigDirectory };
    Settings(std::filesystem::path file, Resolve resolve);
    void load();
    void reportLoadError() const;
    const Value* findLocked(std::string_view key) const;

    mutable std::shared_mutex mutex_;
    std::filesystem::path file_;
    Resolve resolve_;
    std::optional<Error> loadError_;
    std::map<std::string, Value, std::less<>> fileValues_;
    std::map<std::string, Value, std::less<>> arguments_;
    std::map<std::string, Value, std::less<>> defaults_;
};

} // namespace tov::fd
