// Console lines with one gathered write each, and the colour profiles.
#include "support/log/TTYLogger.h"

#include "dispatch/Immortal.h"
#include "foundation/Log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tov {

namespace {

// Writes each log record to the terminal as one list of byte pieces, so the text is not first
// joined into a line. logMessage() runs the formatter, redacts the text, picks a colour profile
// and adds a header of time, program and thread only when the formatter made no text of its own.
// The pieces merely point at their bytes, so the strings behind them must outlive writeAll().
// Colour settings are changed through changeSetting(), while profileFor() reads them directly and
// so belongs on the logger's queue.
iovec piece(std::string_view bytes)
{
    return iovec{const_cast<char*>(bytes.data()), bytes.size()};
}

// Repeats writev until all pieces are out, adjusting the caller's array as it goes. An interrupted
// call is tried again; on another error the rest of the line is dropped.
void writeAll(int fd, iovec* pieces, int count)
{
    while (count > 0) {
        ssize_t n = ::writev(fd, pieces, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        auto left = static_cast<std::size_t>(n);
        // After a short write, skips the finished pieces and moves into the unfinished one: with
        // pieces of 5 and 10 bytes and 8 written, the first goes and the second starts 3 bytes
        // later with 7 left. Empty pieces are passed over by the same test.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

// "2026-12-08 08:09:24:123" in the local zone.
std::size_t formatTimestamp(fd::Date date, char (&out)[32])
{
    // Rounding down, not towards zero, keeps the fraction positive before 1970 as well: -0.25
    // splits into -1 and 750 ms.
    double seconds = std::floor(date.secondsSince1970);
    auto whole = static_cast<std::time_t>(seconds);
    int millis = static_cast<int>((date.secondsSince1970 - seconds) * 1000);
    std::tm tm{};
    ::localtime_r(&whole, &tm);
    int n = std::snprintf(out, sizeof out, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d", long(tm.tm_year) + 1900,
                          long(tm.tm_mon) + 1, long(tm.tm_mday), long(tm.tm_hour), long(tm.tm_min), long(tm.tm_sec),
                          millis);
    // A four-digit year gives exactly 23 characters; the clamp also turns a negative result from
    // snprintf into an empty text.
    return static_cast<std::size_t>(std::clamp(n, 0, 23));
}

const LogColor kErrorColor = LogColor::fromBytes(214, 57, 30);
const LogColor kWarningColor = LogColor::fromBytes(204, 121, 32);

} // namespace

const fd::Ref<TTYLogger>& TTYLogger::sharedInstance()
{
    static dispatch::detail::Immortal<fd::Ref<TTYLogger>> instance(
        fd::make<TTYLogger>(Token(), Terminal::fromEnvironment()));
    return instance.get();
}

fd::Ref<TTYLogger> TTYLogger::makeForTerminal(const Terminal& terminal)
{
    return fd::make<TTYLogger>(Token(), terminal);
}

TTYLogger::TTYLogger(Token, const Terminal& terminal)
    : AbstractLogger("logcore.queue.ttyLogger"), terminal_(terminal), appName_(program_invocation_short_name),
      processID_(std::to_string(::getpid()))
{
    colorProfilesArray_.reserve(8);
    colorProfilesDict_.reserve(8);
}

bool TTYLogger::colorsEnabled()
{
    return readSetting([this] { return colorsEnabled_; });
}

void TTYLogger::setColorsEnabled(bool enabled)
{
    changeSetting(
        [this, enabled] {
            colorsEnabled_ = enabled;
            // Tests for an empty list, not for `enabled`, so the defaults are loaded even when
            // colours are switched off, and come back here after the flag colours were cleared.
            if (colorProfilesArray_.empty())
                loadDefaultColorProfiles();
        },
        WhenOnLoggerQueue::Queue);
}

void TTYLogger::setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background, int flag,
                                   int context)
{
    auto profile = fd::make<TTYLoggerColorProfile>(foreground, background, flag, context, terminal_);
    changeSetting(
        [this, profile] {
            for (fd::Ref<TTYLoggerColorProfile>& existing : colorProfilesArray_) {
                // Replacing in place keeps the profile's position, which matters because
                // profileFor() takes the first match. Masks are compared whole here but bit by bit
                // there, so profiles for masks 3 and 1 can coexist, and flag 1 gets the one added
                // first.
                if (existing->mask == profile->mask && existing->context == profile->context) {
                    existing = profile;
                    return;
                }
            }
            colorProfilesArray_.push_back(profile);
        },
        WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background,
                                   const fd::Value& tag)
{
    // Flag and context are 0 because a profile found by its tag is used without looking at either.
    auto profile = fd::make<TTYLoggerColorProfile>(foreground, background, 0, 0, terminal_);
    changeSetting([this, profile, tag] { colorProfilesDict_[tag] = profile; }, WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::clearColorsForFlag(int flag, int context)
{
    changeSetting(
        [this, flag, context] {
            auto it = std::find_if(colorProfilesArray_.begin(), colorProfilesArray_.end(), [&](const auto& p) {
                return p->mask == flag && p->context == context;
            });
            if (it != colorProfilesArray_.end())
                colorProfilesArray_.erase(it);
        },
        WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::clearColorsForTag(const fd::Value& tag)
{
    changeSetting([this, tag] { colorProfilesDict_.erase(tag); }, WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::clearColorsForAllFlags()
{
    changeSetting([this] { colorProfilesArray_.clear(); }, WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::clearColorsForAllTags()
{
    changeSetting([this] { colorProfilesDict_.clear(); }, WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::clearAllColors()
{
    changeSetting(
        [this] {
            colorProfilesArray_.clear();
            colorProfilesDict_.clear();
        },
        WhenOnLoggerQueue::RunAtOnce);
}

void TTYLogger::loadDefaultColorProfiles()
{
    setForegroundColor(kErrorColor, std::nullopt, 1);
    setForegroundColor(kWarningColor, std::nullopt, 2);
}

const TTYLoggerColorProfile* TTYLogger::profileFor(const LogMessage& message) const
{
    if (!colorsEnabled_)
        return nullptr;
    // A profile for the tag wins over those for flags; a tag without one falls through to the flag
    // search.
    if (!message.tag.isNil()) {
        if (auto it = colorProfilesDict_.find(message.tag); it != colorProfilesDict_.end())
            return it->second.get();
    }
    for (const fd::Ref<TTYLoggerColorProfile>& profile : colorProfilesArray_)
        if ((profile->mask & message.logFlag) && profile->context == message.logContext)
            return profile.get();
    return nullptr;
}

void TTYLogger::logMessage(const fd::Ref<LogMessage>& message)
{
    FormattedLog formatted = format(*message);
    if (formatted.isDropped())
        return;
    // Redacting after formatting also covers what the formatter added. The result is a string of
    // its own, which the pieces below point into.
    const std::string text = fd::redactSecrets(formatted.text(*message));
    const TTYLoggerColorProfile* profile = profileFor(*message);
    std::string_view fg = profile ? profile->foregroundCode() : std::string_view();
    std::string_view bg = profile ? profile->backgroundCode() : std::string_view();
    std::string_view reset = profile ? profile->resetSequence() : std::string_view();
    // Avoids a blank line after a text that brings its own line end; an empty text still gets one.
    std::string_view lineEnd = !text.empty() && text.back() == '\n' ? std::string_view() : std::string_view("\n");

    if (formatted.isFormatted()) {
        iovec pieces[] = {piece(fg), piece(bg), piece(text), piece(lineEnd), piece(reset)};
        writeAll(terminal_.fd, pieces, 5);
        return;
    }
    char timestamp[32];
    std::size_t timestampLength = formatTimestamp(message->timestamp, timestamp);
    char threadID[16];
    int n = std::snprintf(threadID, sizeof threadID, "%x", message->machThreadID);
    std::size_t threadIDLength = static_cast<std::size_t>(std::clamp(n, 0, 8));
    // Gives a line such as "2026-12-08 08:09:24:123 app[412:1f] text". Without a profile the
    // colour pieces are empty and add no bytes.
    iovec pieces[] = {
        piece(fg),
        piece(bg),
        piece({timestamp, timestampLength}),
        piece(" "),
        piece(appName_),
        piece("["),
        piece(processID_),
        piece(":"),
        piece({threadID, threadIDLength}),
        piece("] "),
        piece(text),
        piece(lineEnd),
        piece(reset),
    };
    // The count must match the number of pieces above.
    writeAll(terminal_.fd, pieces, 13);
}

} // namespace tov
