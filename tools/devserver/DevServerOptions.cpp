// Command-line and environment settings.
#include "devserver/DevServerOptions.h"

#include "devserver/ApiError.h"
#include "devserver/FormDecoding.h"

namespace tov::devserver {

namespace {

// A week at most, so that the window's bounds never overflow.
constexpr std::int64_t kMaxWindowSeconds = 7 * 24 * 3600;
// A year either way keeps every shifted time a plain date.
constexpr std::int64_t kMaxClockOffsetSeconds = 366 * 24 * 3600;

// An hour at most: a test that pauses longer has lost its server.
constexpr std::int64_t kMaxStartupPauseMs = 3600 * 1000;

fd::Error usageError(std::string_view message)
{
    return apiError(ApiErrorCode::BadRequest, message);
}

// Splits at the first colon: "bind:500" gives the Bind stage and 500 milliseconds. A missing
// colon, an unknown stage name, or a length below 0 or above the limit gives nothing, which
// parseOptions reports as an error.
std::optional<StartupPause> parseStartupPause(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view name = text.substr(0, colon);
    std::optional<std::int64_t> length = parseDecimal(text.substr(colon + 1), 0, kMaxStartupPauseMs);
    if (!length)
        return std::nullopt;
    // Names are compared through startupStageName, so there is one spelling of each. A new stage
    // has to be added both to this list and to that switch, or it cannot be chosen.
    for (StartupStage stage : {StartupStage::Bind, StartupStage::Announce, StartupStage::Serve}) {
        if (startupStageName(stage) == name)
            return StartupPause{stage, std::chrono::milliseconds(*length)};
    }
    return std::nullopt;
}

} // namespace

std::string_view startupStageName(StartupStage stage)
{
    switch (stage) {
    case StartupStage::Bind: return "bind";
    case StartupStage::Announce: return "announce";
    case StartupStage::Serve: return "serve";
    }
    // Reached only for a value that is none of the named stages.
    return "";
}

// Reads the environment first and the arguments after it, so an argument overrides a variable, and
// of a repeated option the last one counts. The first bad value ends the parsing with an error.
fd::ErrorOr<DevServerOptions> parseOptions(std::span<const std::string_view> args, const EnvironmentLookup& env)
{
    DevServerOptions options;
    // A variable that is set but empty still replaces the default; the check at the end then
    // refuses it, unless --app-key supplies a value.
    if (std::optional<std::string> key = env(kAppKeyVariable))
        options.appKey = *key;
    if (std::optional<std::string> secret = env(kAppSecretVariable))
        options.appSecret = *secret;
    if (std::optional<std::string> pause = env(kStartupPauseVariable)) {
        options.startupPause = parseStartupPause(*pause);
        if (!options.startupPause)
            return usageError(std::string(kStartupPauseVariable) + " is not STAGE:MILLISECONDS: " + *pause);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Only noted here. Parsing goes on, so a bad option elsewhere on the line is still an
            // error.
            options.showHelp = true;
            continue;
        }
        if (arg == "--test-mode") {
            options.testMode = true;
            continue;
        }
        // The options that take no value were dealt with above. A last word that gets this far is
        // either unknown or lacks its value, and the message covers both.
        if (i + 1 == args.size())
            return usageError("unknown option or missing value: " + std::string(arg));
        // Moves the index on to the value, so the loop does not read it as an option. For "--port
        // 8080" the next round starts after 8080.
        std::string_view value = args[++i];
        if (arg == "--port") {
            std::optional<std::int64_t> port = parseDecimal(value, 0, 65535);
            if (!port)
                return usageError("bad port: " + std::string(value));
            options.port = static_cast<int>(*port);
        } else if (arg == "--host") {
            options.host = std::string(value);
        } else if (arg == "--db") {
            options.db = std::string(value);
        } else if (arg == "--files") {
            options.filesDir = std::filesystem::path(std::string(value));
        } else if (arg == "--version-xml") {
            options.versionXml = std::filesystem::path(std::string(value));
        } else if (arg == "--app-key") {
            options.appKey = std::string(value);
        } else if (arg == "--app-secret") {
            options.appSecret = std::string(value);
        } else if (arg == "--timestamp-window") {
            // Accepts 0 to 604800 seconds.
            std::optional<std::int64_t> window = parseDecimal(value, 0, kMaxWindowSeconds);
            if (!window)
                return usageError("bad timestamp window: " + std::string(value));
            options.timestampWindowSeconds = *window;
        } else if (arg == "--clock-offset") {
            // The offset may be negative, which runs the clock behind; the range is 31,622,400
            // seconds either way.
            std::optional<std::int64_t> offset = parseDecimal(value, -kMaxClockOffsetSeconds, kMaxClockOffsetSeconds);
            if (!offset)
                return usageError("bad clock offset: " + std::string(value));
            options.clockOffsetSeconds = *offset;
        } else {
            return usageError("unknown option: " + std::string(arg));
        }
    }
    // Checked after the loop because each of these can come from a default, a variable or an
    // argument, and only the final value matters.
    if (options.host.empty() || options.appKey.empty() || options.appSecret.empty() || options.db.empty())
        return usageError("host, db, app key and app secret must not be empty");
    // Testing this here and not in the loop lets --clock-offset stand before --test-mode. An
    // offset of 0 changes nothing and is accepted without test mode.
    if (options.clockOffsetSeconds != 0 && !options.testMode)
        return usageError("--clock-offset needs --test-mode");
    return options;
}

// The defaults named in this text are written out by hand, so a changed default has to be changed
// here as well.
std::string usageText()
{
    return "usage: tov-devserver [options]\n"
           "  --port N                 port to listen on (default 8080; 0 picks a free one)\n"
           "  --host ADDRESS           address to listen on (default 127.0.0.1)\n"
           "  --db PATH                SQLite database, created and seeded on first start\n"
           "                           (default devserver.sqlite)\n"
           "  --files DIR              folder of uploaded files, served under /files/\n"
           "  --version-xml FILE       the document served as /version.xml (default: a sample)\n"
           "  --app-key KEY            app key the calls must carry (env TOV_APP_KEY)\n"
           "  --app-secret SECRET      secret that signs the calls (env TOV_APP_SECRET)\n"
           "  --timestamp-window SECS  how far a call's timestamp may be off (default 600)\n"
           "  --test-mode              enable the /__test/ control paths\n"
           "  --clock-offset SECS      test mode: run the server's clock this far from the\n"
           "                           wall clock (negative: behind it)\n"
           "The first line on stdout is \"listening on HOST:PORT\".\n";
}

} // namespace tov::devserver
