// Settings: precedence of command line, environment, file and defaults; value
// conversions; malformed files.
#include "foundation/Settings.h"

#include "foundation/Log.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

using namespace tov::fd;
using tov::testing::TempDir;
using tov::testing::TestHome;

namespace {

// Sets (or clears) one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before the variable changes, since the pointer from getenv may
        // not survive setenv. A null value clears the variable for the scope.
        if (const char* old = std::getenv(name))
            previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    // An own copy, because the caller's text may be gone by the time the destructor runs: one test
    // below passes the c_str() of a temporary.
    std::string name_;
    // Empty means the variable was not set before, which is different from set to an empty text.
    // The destructor removes it in the first case and restores it in the second.
    std::optional<std::string> previous_;
};

std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read as soon as the function returns. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

TEST(Settings, EnvironmentNames)
{
    EXPECT_EQ(Settings::environmentName("api.url"), "TOV_API_URL");
    EXPECT_EQ(Settings::environmentName("chat.host"), "TOV_CHAT_HOST");
    // Dots become underscores and letters become capitals, but the capital inside appKey adds no
    // underscore. Keys that differ only in case therefore share one variable.
    EXPECT_EQ(Settings::environmentName("sdk.Umeng.appKey"), "TOV_SDK_UMENG_APPKEY");
    EXPECT_EQ(Settings::environmentName("log.syslog"), "TOV_LOG_SYSLOG");
}

TEST(Settings, CommandLineBeatsEnvironmentBeatsFileBeatsDefaults)
{
    TempDir dir;
    // The file may spell a key flat with dots, as "t.a", or as nested objects:
    // {"t":{"nested":...}} is read as t.nested.
    auto file = writeFile(dir.path() / "settings.json",
                          R"({"t.a":"file-a","t.b":"file-b","t.c":"file-c","t":{"nested":"file-n"}})");
    ScopedEnv b("TOV_T_B", "env-b");
    ScopedEnv c("TOV_T_C", "env-c");
    ScopedEnv d("TOV_T_D", "env-d");
    Settings s(file);
    s.registerDefaults(Value::dictionary({{"t.e", Value("registered-e")}, {"t.a", Value("registered-a")}}));
    // Both spellings of --set are taken out of the list. Everything else, the program name
    // included, comes back in its order for the caller to handle.
    const char* argv[] = {"tov", "--set", "t.c=arg-c", "--headless", "--set=t.d=arg-d"};
    auto rest = s.applyArguments(5, argv);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(rest.value(), (std::vector<std::string>{"tov", "--headless"}));

    struct Case {
        const char* key;
        const char* expected;
    };
    // Each key drops one source more. t.c is in the file, the environment and the arguments, and
    // the arguments win; t.a is in the file and the registered defaults, and the file wins;
    // t.missing is nowhere, so the caller's own default is returned.
    const Case cases[] = {
        {"t.a", "file-a"}, {"t.b", "env-b"},        {"t.c", "arg-c"},         {"t.d", "arg-d"},
        {"t.e", "registered-e"}, {"t.nested", "file-n"}, {"t.missing", "caller"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.string(c.key, "caller"), c.expected) << c.key;
    EXPECT_FALSE(s.loadError());
}

TEST(Settings, AKeyOfAnyLengthIsReadFromTheEnvironment)
{
    TempDir dir;
    Settings s(dir.path() / "none.json");
    // With the four characters of TOV_ in front, the middle three lengths give variable names of
    // 127, 128 and 129 characters.
    for (std::size_t length : {3u, 123u, 124u, 125u, 300u}) {
        std::string key = "e.";
        while (key.size() < length)
            key += key.size() % 7 ? 'k' : '.';
        ScopedEnv variable(Settings::environmentName(key).c_str(), "from-env");
        EXPECT_EQ(s.string(key, "caller"), "from-env") << key.size();
        // The longer key has no variable. If names were cut at some length, it would wrongly find
        // the value set for the shorter one.
        EXPECT_EQ(s.string(key + "x", "caller"), "caller") << key.size();
    }
}

TEST(Settings, ValuesConvertToTheAskedType)
{
    TempDir dir;
    auto file = writeFile(dir.path() / "settings.json",
                          R"({"n.int":42,"n.text":" 7 ","n.bad":"7x","n.double":3.0,"n.frac":3.5,"n.huge":18446744073709551615,
                              "b.true":true,"b.yes":"Yes","b.off":"off","b.one":1,"b.zero":0,"b.junk":"maybe",
                              "s.bool":false,"s.num":2.5,"s.list":[1],"s.null":null})");
    Settings s(file);
    ASSERT_FALSE(s.loadError());

    struct IntCase {
        const char* key;
        std::int64_t expected;
    };
    // Spaces around a number are allowed, so " 7 " gives 7, but trailing letters are not. A double
    // must be whole: 3.0 gives 3 and 3.5 gives the fallback. n.huge is 2^64 - 1, beyond a signed
    // 64-bit integer, and falls back too.
    for (IntCase c : {IntCase{"n.int", 42}, IntCase{"n.text", 7}, IntCase{"n.bad", -1}, IntCase{"n.double", 3},
                      IntCase{"n.frac", -1}, IntCase{"n.huge", -1}, IntCase{"n.missing", -1}})
        EXPECT_EQ(s.integer(c.key, -1), c.expected) << c.key;

    struct BoolCase {
        const char* key;
        bool fallback;
        bool expected;
    };
    // Where a value is understood, the fallback is its opposite, so a pass cannot come from the
    // fallback. b.junk is asked with both fallbacks to show that an unknown word returns whichever
    // was given, not a fixed false.
    for (BoolCase c : {BoolCase{"b.true", false, true}, BoolCase{"b.yes", false, true}, BoolCase{"b.off", true, false},
                       BoolCase{"b.one", false, true}, BoolCase{"b.zero", true, false},
                       BoolCase{"b.junk", true, true}, BoolCase{"b.junk", false, false},
                       BoolCase{"b.missing", true, true}})
        EXPECT_EQ(s.boolean(c.key, c.fallback), c.expected) << c.key;

    EXPECT_EQ(s.string("s.bool", "d"), "false");
    EXPECT_EQ(s.string("s.num", "d"), "2.5");
    EXPECT_EQ(s.string("n.int", "d"), "42");
    EXPECT_EQ(s.string("s.list", "d"), "d");
    // null in the file counts as absent.
    EXPECT_TRUE(s.value("s.null").isNil());
    EXPECT_EQ(s.string("s.null", "d"), "d");
}

TEST(Settings, EnvironmentTextConvertsToo)
{
    Settings s("/nonexistent/settings.json");
    // Set after the Settings object was made and still seen below, so the environment is read when
    // a key is asked for and not once at construction.
    ScopedEnv port("TOV_T_PORT", "5222");
    ScopedEnv tls("TOV_T_TLS", "TRUE");
    EXPECT_EQ(s.integer("t.port", 1), 5222);
    EXPECT_TRUE(s.boolean("t.tls", false));
    EXPECT_FALSE(s.loadError());
}

TEST(Settings, MalformedFileGivesAnErrorAndDefaults)
{
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"truncated", R"({"api.url":"http://x")"},
        {"not an object", R"(["api.url"])"},
        {"not json", "api.url = http://x"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto file = writeFile(dir.path() / "settings.json", c.text);
        ScopedEnv env("TOV_T_FROMENV", "still-here");
        Settings s(file);
        auto error = s.loadError();
        ASSERT_TRUE(error) << c.name;
        EXPECT_NE(error->localizedDescription().find(file.string()), std::string::npos) << c.name;
        // In the truncated case the key and its value are complete before the text breaks off, yet
        // nothing of the file is used: a file counts as a whole or not at all.
        EXPECT_EQ(s.string("api.url", "http://default"), "http://default") << c.name;
        EXPECT_EQ(s.string("t.fromenv"), "still-here") << c.name;
    }
}

TEST(Settings, ReloadReportsAndRecovers)
{
    TempDir dir;
    auto file = writeFile(dir.path() / "settings.json", "{broken");
    Settings s(file);
    ASSERT_TRUE(s.loadError());

    std::vector<std::string> logged;
    // The sink comes after the constructor, so only the two reloads are counted. It refers to a
    // local vector, so the previous sink has to be back before the test ends.
    LogSink previous = setLogSink([&](const LogRecord& r) { logged.emplace_back(r.message); });
    s.reload();
    writeFile(file, R"({"api.url":"http://fixed"})");
    s.reload();
    setLogSink(previous);

    // The reload of the broken file logs one message, and the reload of the repaired one logs
    // nothing and clears the error.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("settings.json"), std::string::npos) << logged[0];
    EXPECT_FALSE(s.loadError());
    EXPECT_EQ(s.string("api.url", "d"), "http://fixed");
}

TEST(Settings, MissingFileIsFine)
{
    TempDir dir;
    Settings s(dir.path() / "settings.json");
    EXPECT_FALSE(s.loadError());
    EXPECT_EQ(s.string("api.url", "http://default"), "http://default");
}

TEST(Settings, BadArgumentsAreErrors)
{
    Settings s("/nonexistent/settings.json");
    // Three ways to be wrong: nothing after --set, no equals sign, and an empty key before it.
    const char* missing[] = {"tov", "--set"};
    EXPECT_FALSE(s.applyArguments(2, missing).ok());
    const char* noEquals[] = {"tov", "--set", "api.url"};
    EXPECT_FALSE(s.applyArguments(3, noEquals).ok());
    const char* noKey[] = {"tov", "--set==x"};
    EXPECT_FALSE(s.applyArguments(2, noKey).ok());

    // Only the first equals sign separates key from value, so the value here is "a=b&c" and may
    // contain more of them.
    const char* good[] = {"tov", "--set", "t.query=a=b&c"};
    ASSERT_TRUE(s.applyArguments(3, good).ok());
    EXPECT_EQ(s.string("t.query"), "a=b&c");
}

TEST(Settings, SharedSettingsFollowTheConfigurationDirectory)
{
    TestHome home;
    writeFile(home.path() / "config" / "settings.json", R"({"t.shared":"from-home"})");
    Settings& s = Settings::shared();
    // The shared object lives as long as the process and may already have loaded from another
    // directory. The reload makes it work out its path again.
    s.reload();
    EXPECT_EQ(s.filePath(), home.path() / "config" / "settings.json");
    EXPECT_EQ(s.string("t.shared", "d"), "from-home");
    EXPECT_EQ(&s, &Settings::shared());
}

TEST(Settings, ConfigurationDirectoryRule)
{
    TempDir dir;
    // TOV_HOME is cleared so that the other two variables decide. XDG_CONFIG_HOME is tried first,
    // and with that cleared as well the path falls back to .config under HOME.
    ScopedEnv noHome("TOV_HOME", nullptr);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str());
        Settings::shared().reload();
        EXPECT_EQ(Settings::shared().filePath(), dir.path() / "xdg/tov/settings.json");
    }
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv user("HOME", (dir.path() / "user").c_str());
    Settings::shared().reload();
    EXPECT_EQ(Settings::shared().filePath(), dir.path() / "user/.config/tov/settings.json");
}
