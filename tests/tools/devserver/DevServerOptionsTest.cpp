// Command-line and environment settings of the server.
#include "devserver/DevServerOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tov;
using namespace tov::devserver;

namespace {

// Runs the option parser on given arguments and a map that stands in for the environment, so no
// test depends on the variables of the machine. The tests go from defaults through precedence to
// refusals, and check a result's ok() before reading its fields. Limits are tested with tables
// whose expected value is nullopt where the parser must refuse.
fd::ErrorOr<DevServerOptions> parse(std::vector<std::string_view> args,
                                    std::map<std::string, std::string, std::less<>> env = {})
{
    return parseOptions(args, [&](std::string_view name) -> std::optional<std::string> {
        // The map's std::less<> lets it be searched by string_view without making a string. A name
        // that is absent gives nullopt, which the parser can tell from a variable set to an empty
        // text.
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

} // namespace

TEST(DevServerOptions, DefaultsAreTheAppsOwnKeyAndSecret)
{
    fd::ErrorOr<DevServerOptions> options = parse({});
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_EQ(options->port, 8080);
    EXPECT_EQ(options->appKey, "BxmlbGehYpqqjxPxrJ");
    EXPECT_EQ(options->appSecret, "EgfmzEmmHroslvUpjI");
    EXPECT_EQ(options->timestampWindowSeconds, 600);
    EXPECT_FALSE(options->testMode);
    // An unset files directory stays nullopt; it is not an empty path.
    EXPECT_FALSE(options->filesDir.has_value());
}

TEST(DevServerOptions, CommandLineOverridesEnvironmentOverridesDefaults)
{
    std::map<std::string, std::string, std::less<>> env = {{"TOV_APP_KEY", "envkey"}, {"TOV_APP_SECRET", "envsecret"}};
    fd::ErrorOr<DevServerOptions> fromEnv = parse({}, env);
    ASSERT_TRUE(fromEnv.ok());
    EXPECT_EQ(fromEnv->appKey, "envkey");
    EXPECT_EQ(fromEnv->appSecret, "envsecret");

    // The environment is passed again, so each setting shows its own source: the key is on both
    // sides and the command line wins, while the secret is only in the environment and is kept.
    fd::ErrorOr<DevServerOptions> options =
        parse({"--port", "0", "--host", "0.0.0.0", "--db", "/tmp/x.sqlite", "--files", "/tmp/files", "--test-mode",
               "--app-key", "cli", "--timestamp-window", "30"},
              env);
    ASSERT_TRUE(options.ok());
    // Port 0 is a valid setting and must not be taken for a missing one.
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->host, "0.0.0.0");
    EXPECT_EQ(options->db, "/tmp/x.sqlite");
    EXPECT_EQ(options->filesDir, std::filesystem::path("/tmp/files"));
    EXPECT_TRUE(options->testMode);
    EXPECT_EQ(options->appKey, "cli");
    EXPECT_EQ(options->appSecret, "envsecret");
    EXPECT_EQ(options->timestampWindowSeconds, 30);
}

TEST(DevServerOptions, RefusesBadCommandLines)
{
    // The rows pair a flag with no value, values just out of range (65536 is one above the highest
    // port, 604801 one second more than seven days), trailing letters, unknown flags and empty
    // texts that are not allowed.
    std::vector<std::vector<std::string_view>> cases = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--timestamp-window", "604801"},
        {"--unknown", "1"},
        {"--verbose"},
        {"--app-secret", ""},
        {"--db", ""},
    };
    for (const auto& args : cases)
        EXPECT_FALSE(parse(args).ok()) << args.front();
    // Asking for help is a successful parse with a flag set, not an error.
    fd::ErrorOr<DevServerOptions> help = parse({"--help"});
    ASSERT_TRUE(help.ok());
    EXPECT_TRUE(help->showHelp);
    EXPECT_NE(usageText().find("--test-mode"), std::string::npos);
}

TEST(DevServerOptions, ClockOffsetIsTestModesOnlyAndBounded)
{
    // The limit of 31622400 seconds is 366 days of 86400 and is itself accepted; one second beyond
    // it is refused. The third row puts the offset before --test-mode, so whether it is allowed
    // can only be decided once all arguments are read.
    struct Case {
        std::vector<std::string_view> args;
        std::optional<std::int64_t> offset; // nullopt: refused
    } cases[] = {
        {{"--test-mode"}, 0},
        {{"--test-mode", "--clock-offset", "-43170"}, -43170},
        {{"--clock-offset", "41400", "--test-mode"}, 41400},
        {{"--test-mode", "--clock-offset", "31622400"}, 31622400},
        {{"--test-mode", "--clock-offset", "-31622401"}, std::nullopt},
        {{"--test-mode", "--clock-offset", "1.5"}, std::nullopt},
        {{"--test-mode", "--clock-offset", ""}, std::nullopt},
        {{"--clock-offset", "60"}, std::nullopt},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<DevServerOptions> options = parse(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        // Compares acceptance with the expectation in both directions. It is fatal, so the offset
        // below is read only from a successful parse.
        ASSERT_EQ(options.ok(), c.offset.has_value()) << what;
        if (c.offset) {
            EXPECT_EQ(options->clockOffsetSeconds, *c.offset) << what;
        }
    }
    EXPECT_NE(usageText().find("--clock-offset"), std::string::npos);
}

TEST(DevServerOptions, TheTestPauseNamesAStageAndALength)
{
    // The value has the form stage:milliseconds. An hour (3600000) is the longest pause accepted;
    // a missing length, an unknown stage, a negative length and an empty text are refused.
    struct Case {
        const char* value;
        std::optional<StartupStage> stage; // nullopt: refused
        std::int64_t ms = 0;
    } cases[] = {
        {"bind:250", StartupStage::Bind, 250},
        {"announce:0", StartupStage::Announce, 0},
        {"serve:3600000", StartupStage::Serve, 3600000},
        {"serve:3600001", std::nullopt},
        {"serve", std::nullopt},
        {"listen:10", std::nullopt},
        {"bind:-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<DevServerOptions> options = parse({}, {{"TOV_DEVSERVER_TEST_PAUSE", c.value}});
        ASSERT_EQ(options.ok(), c.stage.has_value()) << c.value;
        // Refused rows have no options to read, so the pause is checked only where a stage is
        // expected.
        if (c.stage) {
            ASSERT_TRUE(options->startupPause) << c.value;
            EXPECT_EQ(options->startupPause->before, *c.stage) << c.value;
            EXPECT_EQ(options->startupPause->length.count(), c.ms) << c.value;
        }
    }
    // A variable that is not set means no pause, while one set to an empty text is refused by the
    // last row above.
    fd::ErrorOr<DevServerOptions> none = parse({});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->startupPause);
}
