// The server's settings: command line first, then the environment, then the
// defaults (the app's own key and secret).
#pragma once

#include "foundation/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tov::devserver {

inline constexpr std::string_view kDefaultAppKey = "BxmlbGehYpqqjxPxrJ";
inline constexpr std::string_view kDefaultAppSecret = "EgfmzEmmHroslvUpjI";
inline constexpr std::string_view kAppKeyVariable = "TOV_APP_KEY";
inline constexpr std::string_view kAppSecretVariable = "TOV_APP_SECRET";
// Test only: "STAGE:MILLISECONDS" pauses the start-up before that stage, so
// that a test can stop the server there.
inline constexpr std::string_view kStartupPauseVariable = "TOV_DEVSERVER_TEST_PAUSE";

// The start-up's stages, each after the one before: binding the port,
// printing the "listening on" line, serving.
enum class StartupStage { Bind, Announce, Serve };
std::string_view startupStageName(StartupStage stage);

struct StartupPause {
    StartupStage before = StartupStage::Bind;
    std::chrono::milliseconds length{0};
};

struct DevServerOptions {
    std::string host = "127.0.0.1";
    // 0 picks a free port.
    int port = 8080;
    std::filesystem::path db = "devserver.sqlite";
    // Where uploads are kept and served from under "/files/"; none when unset.
    std::optional<std::filesystem::path> filesDir;
    // The file served as "/version.xml"; a built-in sample when unset.
    std::optional<std::filesystem::path> versionXml;
    bool testMode = false;
    std::string appKey = std::string(kDefaultAppKey);
    std::string appSecret = std::string(kDefaultAppSecret);
    std::int64_t timestampWindowSeconds = 600;
    // Test mode: the server's clock runs this far from the wall clock (its
    // seeding, its answers' times, its signature check), so that a test run
    // can be placed away from midnight.
    std::int64_t clockOffsetSeconds = 0;
    std::optional<StartupPause> startupPause;
    bool showHelp = false;
};

// The environment's value of a variable, or nullopt.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// args excludes the program name.
fd::ErrorOr<DevServerOptions> parseOptions(std::span<const std::string_view> args, const EnvironmentLookup& env);
std::string usageText();

} // namespace tov::devserver
