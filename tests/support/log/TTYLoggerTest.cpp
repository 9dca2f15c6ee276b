// The console logger: terminal modes, colour tables and profiles, and the
// lines it writes.
#include "LogTestSupport.h"

#include "dispatch/Clock.h"
#include "support/TestHome.h"
#include "support/log/ContextFilterLogFormatters.h"
#include "support/log/TTYLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

namespace tov {
namespace {

// Exercises the console logger against a temporary file instead of the real stderr. The fixture
// opens the file, hands its descriptor to the logger inside a Terminal, feeds records straight to
// the logger's queue and reads back the bytes each one added. Other tests look at the parts
// beneath: how the environment selects a mode, the 16 and 240 entry colour tables, the
// nearest-entry search and the colour profiles. Colour and formatter changes must settle before a
// record is fed, which lineFor takes care of.
constexpr LogColor kRed{1, 0, 0};
constexpr LogColor kBlue{0, 0, 1};

class TTYLoggerTest : public testing::LogCoreFixture {
protected:
    // Runs before the members are destroyed, so the descriptor is closed while the temporary
    // directory object still exists. The base destructor comes last.
    ~TTYLoggerTest() override { ::close(fd_); }

    fd::Ref<TTYLogger> make(TerminalMode mode, std::span<const TerminalColor> colors = {})
    {
        // The logger gets the bare descriptor number, while the fixture keeps ownership and closes
        // it. Tests without a colour table leave the span empty.
        return TTYLogger::makeForTerminal(Terminal{mode, colors, fd_});
    }
    std::string written() const { return testing::readAll(path_); }
    // "app[pid:" and the thread id of records made here, then "] ".
    static std::string defaultPrefix()
    {
        // The thread id comes from a record made on the calling thread, so the prefix matches
        // records that the same thread makes for the test.
        return std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + ":" +
               testing::record("")->threadID() + "] ";
    }

    // Writes one record and returns the line it made.
    std::string lineFor(const fd::Ref<TTYLogger>& logger, const fd::Ref<LogMessage>& message)
    {
        // Setters may pass their change through the logging queue and then the logger's own queue.
        // Waiting for both means the record is written with the new colours or formatter.
        testing::settle(*logger);
        // The file keeps growing during a test, so its size marks where the new line starts: with
        // 40 bytes already there, the result begins at offset 40. A dropped record adds nothing
        // and gives an empty string.
        std::size_t before = written().size();
        testing::feed(*logger, message);
        return written().substr(before);
    }

    testing::TempDir dir_;
    // Members are initialised in order of declaration: path_ needs dir_, and fd_ needs path_.
    // Moving one of them would use a member before it is built.
    std::filesystem::path path_ = dir_.path() / "stderr";
    // Opened for writing only; reading goes through a separate descriptor in readAll, so it does
    // not move this one's offset.
    int fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
};

// Sets or unsets an environment variable for one scope and puts the earlier state back in the
// destructor. A null value means unset, both on the way in and on the way out.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once the variable is changed.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a pointer and used again in the destructor, so the name must outlive this object;
    // the tests pass string literals.
    const char* name_;
    // Empty when the variable did not exist before, which is different from existing with an empty
    // value.
    std::optional<std::string> old_;
};

// One environment and the terminal expected from it; a null text means that the variable is unset.
struct EnvironmentCase {
    const char* term;
    const char* logCoreColors;
    TerminalMode mode;
    std::size_t tableSize;
};

TEST_F(TTYLoggerTest, EnvironmentChoosesTheTerminalMode)
{
    // TERM is compared without regard to case, but LogCoreColors needs exactly YES. The row with
    // xterm and YES is plain, while YES without TERM turns on the console escapes: a TERM that is
    // set is not overridden here.
    const EnvironmentCase cases[] = {
        {"xterm-256color", nullptr, TerminalMode::ColorTerminal, 240},
        {"XTERM-256COLOR", nullptr, TerminalMode::ColorTerminal, 240},
        {"xterm-color", nullptr, TerminalMode::ColorTerminal, 16},
        {"xterm", nullptr, TerminalMode::Plain, 0},
        {"xterm", "YES", TerminalMode::Plain, 0},
        {nullptr, "YES", TerminalMode::ColorConsoleEscape, 0},
        {nullptr, "yes", TerminalMode::Plain, 0},
        {nullptr, nullptr, TerminalMode::Plain, 0},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " / " + (c.logCoreColors ? c.logCoreColors : "-"));
        // Both variables are restored at the end of each pass, so one row cannot leak into the
        // next.
        ScopedEnv term("TERM", c.term);
        ScopedEnv colors("LogCoreColors", c.logCoreColors);
        Terminal terminal = Terminal::fromEnvironment();
        EXPECT_EQ(terminal.mode, c.mode);
        EXPECT_EQ(terminal.colors.size(), c.tableSize);
        EXPECT_EQ(terminal.fd, 2);
    }
}

TEST_F(TTYLoggerTest, SharedInstanceIsOneLoggerOnItsNamedQueue)
{
    EXPECT_EQ(TTYLogger::sharedInstance(), TTYLogger::sharedInstance());
    EXPECT_EQ(TTYLogger::sharedInstance()->loggerName(), "logcore.queue.ttyLogger");
    EXPECT_EQ(TTYLogger::sharedInstance()->loggerQueue()->label(), "logcore.queue.ttyLogger");
}

TEST_F(TTYLoggerTest, DefaultLineCarriesTimeProcessAndThread)
{
    // The clock must be in place before the record is made, since the record takes its timestamp
    // then. The fraction .1234 is printed as 123 milliseconds.
    dispatch::VirtualClock clock(fd::Date{1796717364.1234}); // 2026-12-08 08:09:24.123 UTC
    auto logger = make(TerminalMode::Plain);
    auto message = testing::record("connected");
    // Replaces the real thread id so that the expected line can hold a fixed 1a03.
    message->machThreadID = 0x1a03;
    const std::string expected = "2026-12-08 08:09:24:123 " + std::string(program_invocation_short_name) + "[" +
                                 std::to_string(::getpid()) + ":1a03] connected\n";
    EXPECT_EQ(lineFor(logger, message), expected);
}

TEST_F(TTYLoggerTest, LineEndIsAddedOnlyWhenMissing)
{
    auto logger = make(TerminalMode::Plain);
    std::string line = lineFor(logger, testing::record("ends here\n"));
    EXPECT_TRUE(line.ends_with("] ends here\n")) << line;
    // Guards against a second line end after the one in the text, which would leave an empty line
    // in the output.
    EXPECT_FALSE(line.ends_with("\n\n"));
}

TEST_F(TTYLoggerTest, FormattedTextsAreWrittenBareAndDroppedOnesNotAtAll)
{
    // Returns a text that differs from the record's own, which is what makes the logger leave out
    // the time and process prefix.
    class Bracketing : public LogFormatter {
        FormattedLog formatLogMessage(const LogMessage& m) override { return "<" + m.logMsg + ">"; }
    };
    auto logger = make(TerminalMode::Plain);
    logger->setLogFormatter(std::make_shared<Bracketing>());
    EXPECT_EQ(lineFor(logger, testing::record("x")), "<x>\n");

    // A filter passes the record's own text: that still gets the default line.
    auto filter = std::make_shared<ContextWhitelistFilterLogFormatter>();
    filter->addToWhitelist(5222);
    logger->setLogFormatter(filter);
    std::string kept = lineFor(logger, testing::record("kept", 2, 5222));
    // The clock is real here, so the time is checked by its length alone: 24 characters of date
    // and time, then the prefix, then 5 for "kept" and its line end.
    EXPECT_EQ(kept.size(), std::string("2026-12-08 08:09:24:123 ").size() + defaultPrefix().size() + 5) << kept;
    EXPECT_NE(kept.find(defaultPrefix() + "kept\n"), std::string::npos) << kept;
    // Context 80 is not on the whitelist, so the filter drops the record and the file does not
    // grow.
    EXPECT_EQ(lineFor(logger, testing::record("dropped", 2, 80)), "");
}

TEST_F(TTYLoggerTest, SecretsAreRedacted)
{
    auto logger = make(TerminalMode::Plain);
    std::string line = lineFor(logger, testing::record("login user=ann&pwd=hunter2"));
    EXPECT_NE(line.find("pwd=***"), std::string::npos) << line;
    // Finding the mask is not enough: this makes sure the value is not also written somewhere else
    // in the line.
    EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

TEST_F(TTYLoggerTest, PlainModeNeverWritesEscapeSequences)
{
    auto logger = make(TerminalMode::Plain);
    logger->setForegroundColor(kRed, kBlue, 2);
    logger->setForegroundColor(kRed, kBlue, fd::Value("net"));
    logger->setColorsEnabled(true);
    // The setting is remembered even in a mode that cannot show colours.
    EXPECT_TRUE(logger->colorsEnabled());
    // The first record matches the flag profile and the second also matches the tag profile, so
    // both ways of choosing a colour are tried.
    for (const auto& message : {testing::record("w", 2), testing::record("t", 2, 5222, fd::Value("net"))})
        EXPECT_EQ(lineFor(logger, message).find('\033'), std::string::npos);
}

TEST_F(TTYLoggerTest, EnablingColoursLoadsDefaultsForErrorsAndWarnings)
{
    auto logger = make(TerminalMode::ColorTerminal, terminalColors256());
    EXPECT_FALSE(logger->colorsEnabled());
    // No profile has been set at this point, which is the condition for loading the defaults.
    logger->setColorsEnabled(true);
    std::string error = lineFor(logger, testing::record("e", 1, 0));
    std::string warning = lineFor(logger, testing::record("w", 2, 0));
    std::string info = lineFor(logger, testing::record("i", 4, 0));
    EXPECT_TRUE(error.starts_with("\033[38;5;124m")) << error;
    // The reset follows the line end, so the whole line is coloured and the next one starts
    // without colour.
    EXPECT_TRUE(error.ends_with("e\n\033[0m")) << error;
    EXPECT_TRUE(warning.starts_with("\033[38;5;130m")) << warning;
    EXPECT_EQ(info.find('\033'), std::string::npos) << info;
    // Defaults are for context 0 only.
    EXPECT_EQ(lineFor(logger, testing::record("w", 2, 5222)).find('\033'), std::string::npos);
}

TEST_F(TTYLoggerTest, FlagProfileColoursItsContextOnlyAndIsReplacedInPlace)
{
    auto logger = make(TerminalMode::ColorConsoleEscape);
    // This mode has no table; the colour's components go into the sequence as decimal numbers, so
    // 10, 20, 30 becomes fg10,20,30.
    logger->setForegroundColor(LogColor::fromBytes(10, 20, 30), std::nullopt, 2, 5222);
    logger->setColorsEnabled(true); // a profile exists: no defaults
    EXPECT_TRUE(lineFor(logger, testing::record("w", 2, 5222)).starts_with("\033[fg10,20,30;"));
    // A flag 2 record in context 0 is what a default profile would colour, so its plain line shows
    // that none was loaded.
    EXPECT_EQ(lineFor(logger, testing::record("w", 2, 0)).find('\033'), std::string::npos);
    EXPECT_EQ(lineFor(logger, testing::record("e", 1, 5222)).find('\033'), std::string::npos);

    // Same flag and context as the first profile, so this one takes its place and adds a
    // background.
    logger->setForegroundColor(LogColor::fromBytes(40, 50, 60), LogColor::fromBytes(1, 2, 3), 2, 5222);
    std::string line = lineFor(logger, testing::record("w", 2, 5222));
    EXPECT_TRUE(line.starts_with("\033[fg40,50,60;\033[bg1,2,3;")) << line;
    EXPECT_TRUE(line.ends_with("w\n\033[;")) << line;
    // Replaced, not added: one clear removes the only profile.
    logger->clearColorsForFlag(2, 5222);
    EXPECT_EQ(lineFor(logger, testing::record("w", 2, 5222)).find('\033'), std::string::npos);
}

TEST_F(TTYLoggerTest, TagProfileWinsOverFlagProfiles)
{
    auto logger = make(TerminalMode::ColorTerminal, terminalColors16());
    logger->setForegroundColor(LogColor::fromBytes(194, 54, 33), std::nullopt, 2);
    logger->setForegroundColor(LogColor::fromBytes(73, 46, 225), std::nullopt, fd::Value("net"));
    logger->setColorsEnabled(true);
    EXPECT_TRUE(lineFor(logger, testing::record("t", 2, 0, fd::Value("net"))).starts_with("\033[34m"));
    // The tag db has no profile of its own, so the record falls back to the colour of its flag.
    EXPECT_TRUE(lineFor(logger, testing::record("t", 2, 0, fd::Value("db"))).starts_with("\033[31m"));
    EXPECT_TRUE(lineFor(logger, testing::record("t", 2, 0)).starts_with("\033[31m"));
    logger->clearColorsForTag(fd::Value("net"));
    EXPECT_TRUE(lineFor(logger, testing::record("t", 2, 0, fd::Value("net"))).starts_with("\033[31m"));
    // Colours stay enabled, yet clearing does not bring the defaults back: a flag 2 record in
    // context 0 is now plain.
    logger->clearAllColors();
    EXPECT_EQ(lineFor(logger, testing::record("t", 2, 0)).find('\033'), std::string::npos);
}

TEST_F(TTYLoggerTest, SixteenColourTableAndNearestEntry)
{
    auto table = terminalColors16();
    ASSERT_EQ(table.size(), 16u);
    // Table codes lack the leading escape and bracket; a profile adds them when it builds its
    // sequence.
    EXPECT_EQ(table[0].foregroundCode, "30m");
    EXPECT_EQ(table[15].foregroundCode, "1;37m");
    EXPECT_EQ(table[9].backgroundCode, "1;41m");
    EXPECT_EQ((std::array<int, 3>{table[9].red, table[9].green, table[9].blue}), (std::array<int, 3>{252, 57, 31}));
    EXPECT_EQ(codeIndexForColor(LogColor{0, 0, 0}, table), 0u);
    EXPECT_EQ(codeIndexForColor(LogColor{1, 1, 1}, table), 15u);
    // The colour is 6, 6 and 3 away from entry 1 (194, 54, 33) but 52 away in red from entry 9, so
    // entry 1 is nearest.
    EXPECT_EQ(codeIndexForColor(LogColor::fromBytes(200, 60, 30), table), 1u);
    // An empty table answers 0, so a caller must not use the index without checking the size.
    EXPECT_EQ(codeIndexForColor(kRed, {}), 0u);

    // The first of equally near entries wins.
    const TerminalColor twins[] = {{"a", "a", 0, 0, 0}, {"b", "b", 10, 10, 10}, {"c", "c", 10, 10, 10}};
    EXPECT_EQ(codeIndexForColor(LogColor::fromBytes(10, 10, 10), twins), 1u);
    // Entries 1 and 2 are both 2 away in each channel. A later entry must be strictly nearer to
    // replace the earlier one.
    EXPECT_EQ(codeIndexForColor(LogColor::fromBytes(12, 12, 12), twins), 1u);
}

// A terminal colour code with the red, green and blue values expected at its place in the table.
struct Telling {
    int code;
    int r, g, b;
};

TEST_F(TTYLoggerTest, TwoHundredFiftySixColourTableKeepsCubeAndGreys)
{
    auto table = terminalColors256();
    ASSERT_EQ(table.size(), 240u);
    const Telling telling[] = {
        {16, 47, 49, 49},    {21, 88, 51, 255},    {46, 27, 254, 30},    {124, 214, 57, 30},   {130, 204, 121, 32},
        {196, 255, 61, 30},  {226, 251, 252, 15},  {231, 254, 255, 255}, {232, 52, 53, 53},    {247, 176, 177, 177},
        {248, 184, 185, 186}, {249, 192, 193, 194}, {250, 200, 201, 202}, {251, 208, 209, 210}, {252, 216, 218, 218},
        {253, 224, 226, 226}, {254, 232, 234, 234}, {255, 240, 242, 242},
    };
    for (const Telling& t : telling) {
        SCOPED_TRACE(t.code);
        // The table starts at code 16, so code 124 is entry 108 and code 255 is the last one,
        // entry 239.
        const TerminalColor& entry = table[t.code - 16];
        EXPECT_EQ((std::array<int, 3>{entry.red, entry.green, entry.blue}), (std::array<int, 3>{t.r, t.g, t.b}));
        EXPECT_EQ(entry.foregroundCode, "38;5;" + std::to_string(t.code) + "m");
        EXPECT_EQ(entry.backgroundCode, "48;5;" + std::to_string(t.code) + "m");
    }
    // Cube: more of a channel's step never shows less of that channel.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 5; ++b) {
                // For r 2, g 3 and b 4 this compares entries 94 and 95. The blue loop stops at 4
                // because b + 1 is read as well.
                const TerminalColor& lower = table[36 * r + 6 * g + b];
                const TerminalColor& higher = table[36 * r + 6 * g + b + 1];
                EXPECT_LT(lower.blue, higher.blue) << r << g << b;
            }
    // Greys run from dark to light and are grey.
    for (int i = 216; i < 240; ++i) {
        // The greys are not exact: code 252 is 216, 218, 218, so a difference of 2 is allowed.
        EXPECT_LE(std::abs(table[i].red - table[i].blue), 2);
        // Entry 215 is the near-white end of the cube, so the first grey has no darker grey before
        // it to compare with.
        if (i > 216) {
            EXPECT_GT(table[i].red, table[i - 1].red);
        }
    }
    // Every entry is its own nearest entry, so a colour selects its own code.
    std::set<std::array<int, 3>> distinct;
    for (std::size_t i = 0; i < table.size(); ++i) {
        distinct.insert({table[i].red, table[i].green, table[i].blue});
        // Ties go to the first entry, so two equal colours would make the later one answer the
        // earlier index and fail here.
        EXPECT_EQ(codeIndexForColor(LogColor::fromBytes(table[i].red, table[i].green, table[i].blue), table), i);
    }
    EXPECT_EQ(distinct.size(), table.size());
}

TEST_F(TTYLoggerTest, ProfileDescribesItsColoursAndCodes)
{
    Terminal terminal{TerminalMode::ColorTerminal, terminalColors16(), 2};
    TTYLoggerColorProfile profile(LogColor::fromBytes(194, 54, 33), LogColor::fromBytes(0, 0, 0), 2, 5222, terminal);
    // The foreground equals entry 1 exactly, so the index and the code 31 below follow from the
    // table.
    EXPECT_EQ(profile.fgCodeIndex, 1u);
    EXPECT_EQ(profile.foregroundCode(), "\033[31m");
    EXPECT_EQ(profile.backgroundCode(), "\033[40m");
    EXPECT_EQ(profile.resetSequence(), "\033[0m");
    char address[32];
    // The description contains the object's address, so the expected text is built with the same
    // %p form at run time.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&profile));
    EXPECT_EQ(profile.description(), "<TTYLoggerColorProfile: " + std::string(address) +
                                         " mask:2 ctxt:5222 fg:194,54,33 bg:0,0,0 fgCode:31m bgCode:40m>");

    // Without colours there is nothing to switch on, and the codes are empty instead of falling
    // back to entry 0.
    TTYLoggerColorProfile none(std::nullopt, std::nullopt, 1, 0, terminal);
    EXPECT_EQ(none.foregroundCode(), "");
    EXPECT_EQ(none.backgroundCode(), "");
}

TEST_F(TTYLoggerTest, ColourReportsTheComponentsAskedFor)
{
    // -1 lies outside the component range, so an output left unwritten would show up.
    double red = -1;
    double blue = -1;
    // A null pointer means that component is not wanted; here green is skipped.
    getRed(&red, nullptr, &blue, LogColor{0.25, 0.5, 0.75});
    EXPECT_DOUBLE_EQ(red, 0.25);
    EXPECT_DOUBLE_EQ(blue, 0.75);
}

} // namespace
} // namespace tov
