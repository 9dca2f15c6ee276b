// Settings from the command line, the environment and settings.json.
#include "foundation/Settings.h"

#include "foundation/Conversions.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Log.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>

namespace tov::fd {

namespace {

constexpr const char* kFilePathKey = "NSFilePath";

// Same rule as the application directories: TOV_HOME/config, else
// $XDG_CONFIG_HOME/tov, else ~/.config/tov.
std::filesystem::path configDirectory()
{
    if (const char* home = std::getenv("TOV_HOME"); home && *home)
        return std::filesystem::path(home) / "config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "tov";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::filesystem::path(home) / ".config" / "tov";
}

std::filesystem::path defaultFile()
{
    return configDirectory() / "settings.json";
}

using ValueMap = std::map<std::string, Value, std::less<>>;

// {"api":{"url":x}} gives "api.url"; null members count as absent.
void flatten(const Value& dictionary, const std::string& prefix, ValueMap& out)
{
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const DictEntry& e = dictionary.entryAt(i);
        std::string key = prefix.empty() ? std::string(e.key.text()) : prefix + "." + std::string(e.key.text());
        if (e.value.isDictionary()) {
            flatten(e.value, key, out);
            continue;
        }
        if (!e.value.isNilOrNull())
            out[key] = e.value;
    }
}

Error fileError(const std::filesystem::path& file, std::string_view domain, long code, const std::string& reason)
{
    std::string text = "The settings file " + file.string() + " was not used: " + reason;
    return Error(std::string(domain), code,
                 Value::dictionary({{kLocalizedDescriptionKey, Value(text)}, {kFilePathKey, Value(file.string())}}));
}

std::string trimmed(std::string_view s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

bool oneOf(const std::string& word, std::initializer_list<const char*> choices)
{
    for (const char* c : choices)
        if (strcasecmp(word.c_str(), c) == 0)
            return true;
    return false;
}

Error usageError(const std::string& text)
{
    return Error::withDescription("NSPOSIXErrorDomain", EINVAL, text);
}

} // namespace

Settings& Settings::shared()
{
    static Settings instance(defaultFile(), Resolve::ConfigDirectory);
    // Reporting logs, and the log asks these settings: an exchange instead of
    // call_once lets that nested call through.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        instance.reportLoadError();
    return instance;
}

Settings::Settings(std::filesystem::path file) : Settings(std::move(file), Resolve::FixedFile) {}

Settings::Settings(std::filesystem::path file, Resolve resolve) : file_(std::move(file)), resolve_(resolve)
{
    load();
}

std::string Settings::environmentName(std::string_view key)
{
    std::string name = "TOV_";
    name.reserve(name.size() + key.size());
    for (char c : key)
        name.push_back(c == '.' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    return name;
}

void Settings::load()
{
    std::unique_lock lock(mutex_);
    if (resolve_ == Resolve::ConfigDirectory)
        file_ = defaultFile();
    fileValues_.clear();
    loadError_.reset();
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        int err = errno;
        std::error_code ec;
        if (err != ENOENT && std::filesystem::exists(file_, ec))
            loadError_ = fileError(file_, "NSPOSIXErrorDomain", err, std::strerror(err));
        return;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ErrorOr<Value> parsed = JsonSerialization::parse(bytes);
    if (!parsed.ok()) {
        std::string reason = std::string(parsed.error().userInfo()[kDebugDescriptionKey].text());
        loadError_ = fileError(file_, parsed.error().domain(), parsed.error().code(), reason);
        return;
    }
    if (!parsed->isDictionary()) {
        loadError_ = fileError(file_, kJsonErrorDomain, kJsonErrorCode, "the top level is not a JSON object");
        return;
    }
    flatten(parsed.value(), {}, fileValues_);
}

void Settings::reportLoadError() const
{
    std::optional<Error> error = loadError();
    if (error)
        log("%s", error->localizedDescription().c_str());
}

void Settings::reload()
{
    load();
    reportLoadError();
}

std::optional<Error> Settings::loadError() const
{
    std::shared_lock lock(mutex_);
    return loadError_;
}

std::filesystem::path Settings::filePath() const
{
    std::shared_lock lock(mutex_);
    return file_;
}

void Settings::registerDefaults(const Value& dictionary)
{
    ValueMap flat;
    flatten(dictionary, {}, flat);
    std::unique_lock lock(mutex_);
    for (auto& [key, value] : flat)
        defaults_[key] = std::move(value);
}

ErrorOr<std::vector<std::string>> Settings::applyArguments(int argc, const char* const* argv)
{
    std::vector<std::string> rest;
    ValueMap given;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view assignment;
        if (arg == "--set") {
            if (i + 1 >= argc)
                return usageError("--set needs key=value");
            assignment = argv[++i];
        } else if (arg.starts_with("--set=")) {
            assignment = arg.substr(6);
        } else {
            rest.emplace_back(arg);
            continue;
        }
        std::size_t eq = assignment.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return usageError("--set needs key=value, not \"" + std::string(assignment) + "\"");
        given[std::string(assignment.substr(0, eq))] = Value(assignment.substr(eq + 1));
    }
    std::unique_lock lock(mutex_);
    for (auto& [key, value] : given)
        arguments_[key] = std::move(value);
    return rest;
}

Value Settings::value(std::string_view key) const
{
    {
        std::shared_lock lock(mutex_);
        if (auto it = arguments_.find(key); it != arguments_.end())
            return it->second;
    }
    if (const char* env = std::getenv(environmentName(key).c_str()))
        return Value(env);
    std::shared_lock lock(mutex_);
    if (auto it = fileValues_.find(key); it != fileValues_.end())
        return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end())
        return it->second;
    return Value();
}

std::string Settings::string(std::string_view key, std::string_view defaultValue) const
{
    Value v = value(key);
    switch (v.kind()) {
    case Kind::Text: return std::string(v.text());
    case Kind::Bool: return v.asBool() ? "true" : "false";
    case Kind::Int:
    case Kind::UInt:
    case Kind::Double: return v.description();
    default: return std::string(defaultValue);
    }
}

std::int64_t Settings::integer(std::string_view key, std::int64_t defaultValue) const
{
    Value v = value(key);
    switch (v.kind()) {
    case Kind::Int: return v.asInt();
    case Kind::UInt:
        return v.asUInt() <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(v.asUInt())
                                                                   : defaultValue;
    case Kind::Double: {
        double d = v.asDouble();
        bool whole = d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        return whole ? static_cast<std::int64_t>(d) : defaultValue;
    }
    case Kind::Text: {
        std::string t = trimmed(v.text());
        std::int64_t out = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        return !t.empty() && r.ec == std::errc{} && r.ptr == t.data() + t.size() ? out : defaultValue;
    }
    default: return defaultValue;
    }
}

bool Settings::boolean(std::string_view key, bool defaultValue) const
{
    Value v = value(key);
    if (v.isNumber())
        return v.boolValue();
    if (!v.isText())
        return defaultValue;
    std::string t = trimmed(v.text());
    if (oneOf(t, {"true", "yes", "on", "1"}))
        return true;
    if (oneOf(t, {"false", "no", "off", "0"}))
        return false;
    return defaultValue;
}

} // namespace tov::fd
