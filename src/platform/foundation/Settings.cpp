// Settings from the command line, the environment and settings.json.
#include "foundation/Settings.h"

#include "foundation/FileUtil.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

namespace tov::fd {

namespace {

// Answers a lookup by key from layers of values and converts the result to the type asked for.
// load fills the file layer, registerDefaults and applyArguments fill theirs, and value asks them
// in order, with the environment read between the command line and the file. string, integer and
// boolean build on value and use the caller's default for what they cannot convert. One shared
// mutex guards the maps, the path and the load error. A load only stores its error; shared and
// reload log it once the lock is released, because the log reads these settings too.
std::filesystem::path defaultFile()
{
    return configDirectory() / "settings.json";
}

using ValueMap = std::map<std::string, Value, std::less<>>;

// {"api":{"url":x}} gives "api.url"; null members count as absent.
void flatten(const Value& dictionary, const std::string& prefix, ValueMap& out)
{
    // {"a":{"b":1,"c":null}} gives the single key "a.b". An empty nested object gives no key, an
    // array is kept whole under its own key, and when two paths spell the same key the later entry
    // wins.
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

// The file's own error, described with the file so the log line says where to look.
Error fileError(const std::filesystem::path& file, const Error& cause, const std::string& reason)
{
    std::string what = "The settings file " + file.string() + " was not used: " + reason;
    // Domain and code stay those of the cause, so a caller can still tell a read failure from a
    // parse failure.
    return Error(cause.domain(), cause.code(),
                 Value::dictionary({{kLocalizedDescriptionKey, Value(what)}, {"NSFilePath", Value(file.string())}}));
}

std::string_view trimmed(std::string_view s)
{
    return text::trim(s, text::CharacterSet::WhitespaceAndNewlines);
}

bool oneOf(std::string_view word, std::initializer_list<std::string_view> choices)
{
    for (std::string_view c : choices)
        if (text::caseInsensitiveEquals(word, c))
            return true;
    return false;
}

Error usageError(const std::string& what)
{
    return Error::withDescription(kPOSIXErrorDomain, EINVAL, what);
}

} // namespace

Settings& Settings::shared()
{
    // Never destroyed: the log asks it, also at exit.
    static Settings& instance = *new Settings(defaultFile(), Resolve::ConfigDirectory);
    // Reporting logs, and the log asks these settings: an exchange instead of
    // call_once lets that nested call through.
    static std::atomic<bool> reported{false};
    // exchange returns the old value, so one caller reports. Another thread arriving meanwhile
    // gets the instance without waiting for the report.
    if (!reported.exchange(true))
        instance.reportLoadError();
    return instance;
}

Settings::Settings(std::filesystem::path file) : Settings(std::move(file), Resolve::FixedFile) {}

Settings::Settings(std::filesystem::path file, Resolve resolve) : file_(std::move(file)), resolve_(resolve)
{
    load();
}

namespace {

// Changes ASCII letters only, whatever the locale. Dot and underscore both give an underscore, so
// "api.url" and "api_url" read the same variable.
char environmentChar(char c)
{
    return c == '.' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The variable that overrides `key`. Every read of a setting asks it, some on
// every request, so a short name is built on the stack.
const char* environmentValue(std::string_view key)
{
    char name[128] = "TOV_";
    constexpr std::size_t kPrefix = 4;
    // Leaves room for the prefix and the final zero: a key of 123 characters fills the 128 bytes
    // exactly, and one of 124 takes the heap path.
    if (key.size() >= sizeof name - kPrefix)
        return std::getenv(Settings::environmentName(key).c_str());
    for (std::size_t i = 0; i < key.size(); ++i)
        name[kPrefix + i] = environmentChar(key[i]);
    name[kPrefix + key.size()] = '\0';
    return std::getenv(name);
}

} // namespace

std::string Settings::environmentName(std::string_view key)
{
    std::string name = "TOV_";
    name.reserve(name.size() + key.size());
    for (char c : key)
        name.push_back(environmentChar(c));
    return name;
}

void Settings::load()
{
    // Held for the whole load, so readers see the old values or the new ones, never the emptied
    // map. Nothing may log in here: the log would ask for a setting and wait on this same mutex.
    std::unique_lock lock(mutex_);
    if (resolve_ == Resolve::ConfigDirectory)
        file_ = defaultFile();
    // Cleared before the file is looked at, so after a failed load or a removed file no earlier
    // file values remain.
    fileValues_.clear();
    loadError_.reset();
    if (!fileExists(file_))
        return;
    ErrorOr<std::string> bytes = readFile(file_);
    if (!bytes.ok()) {
        loadError_ = fileError(file_, bytes.error(), bytes.error().localizedDescription());
        return;
    }
    ErrorOr<Value> parsed = JsonSerialization::parse(bytes.value());
    if (!parsed.ok()) {
        std::string reason(parsed.error().userInfo()[kDebugDescriptionKey].text());
        loadError_ = fileError(file_, parsed.error(), reason);
        return;
    }
    // A top-level array such as [1,2] parses well but has no keys to flatten.
    if (!parsed->isDictionary()) {
        loadError_ = fileError(file_, Error(kJsonErrorDomain, kJsonErrorCode), "the top level is not a JSON object");
        return;
    }
    flatten(parsed.value(), {}, fileValues_);
}

void Settings::reportLoadError() const
{
    // loadError returns a copy and lets go of the lock, so the log can read settings during the
    // call below.
    std::optional<Error> error = loadError();
    if (error)
        logWarning("%s", error->localizedDescription().c_str());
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
    // Flattened before locking, then merged: a key registered again takes the new value and the
    // other keys stay.
    ValueMap flat;
    flatten(dictionary, {}, flat);
    std::unique_lock lock(mutex_);
    for (auto& [key, value] : flat)
        defaults_[key] = std::move(value);
}

ErrorOr<std::vector<std::string>> Settings::applyArguments(int argc, const char* const* argv)
{
    std::vector<std::string> rest;
    // Collected here and applied after the loop, so an error halfway leaves the earlier
    // command-line values untouched. A key given twice keeps its last value.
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
        // Only the first equals sign splits: "a=b=c" sets a to "b=c". "a=" is accepted and sets an
        // empty text, while "=b" has no key and is refused.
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
    // Asked without the lock, as the environment is not part of the guarded state. A variable that
    // exists but is empty still counts and hides the file's value.
    if (const char* env = environmentValue(key))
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
    // An empty text is returned as it is; the default is for nil and for kinds with no printed
    // form here, such as arrays.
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
        // A number above INT64_MAX gives the default; a plain cast would turn it negative.
        return v.asUInt() <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(v.asUInt())
                                                                   : defaultValue;
    case Kind::Double: {
        double d = v.asDouble();
        // The upper bound is exclusive because INT64_MAX has no exact double and would round up to
        // 2^63, which does not fit. NaN fails the first comparison and infinity the range, so 42.0
        // gives 42 and 42.5 the default.
        bool whole = d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        return whole ? static_cast<std::int64_t>(d) : defaultValue;
    }
    case Kind::Text: {
        std::string_view t = trimmed(v.text());
        std::int64_t out = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        // The whole trimmed text must be used up: " 42 " gives 42, but "42px" stops early, "+7" is
        // not accepted by from_chars and too many digits report a range error, so these give the
        // default.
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
    // " Yes " counts as true after trimming; a text such as "2" matches neither list and gives the
    // default.
    std::string_view t = trimmed(v.text());
    if (oneOf(t, {"true", "yes", "on", "1"}))
        return true;
    if (oneOf(t, {"false", "no", "off", "0"}))
        return false;
    return defaultValue;
}

} // namespace tov::fd
