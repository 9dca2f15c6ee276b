// Formatting, redaction and output of platform log records.
#include "foundation/Log.h"

#include "foundation/Date.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tov::fd {

namespace {

// ---- redaction ----

constexpr std::string_view kMask = "***";

// A table: the word scan runs over every byte of every record.
constexpr auto kNameChars = [] {
    std::array<bool, 256> t{};
    // Bytes outside ASCII stay false, so they end a word just as a space or a quote does.
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    return t;
}();

bool isNameChar(char c)
{
    // Plain char may be signed; without the cast a byte above 127 would index before the table.
    return kNameChars[static_cast<unsigned char>(c)];
}

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Compared from the end, so that most words fail at their first letter.
bool endsWithIgnoringCase(std::string_view s, std::string_view lowerSuffix)
{
    // Only s is folded, so the suffix must already be given in lower case.
    if (s.size() < lowerSuffix.size())
        return false;
    const char* c = s.data() + s.size();
    for (std::size_t i = lowerSuffix.size(); i-- > 0;) {
        --c;
        const char folded = (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c + 32) : *c;
        if (folded != lowerSuffix[i])
            return false;
    }
    return true;
}

bool isWordIgnoringCase(std::string_view s, std::string_view lowerWord)
{
    // With equal lengths, a matching suffix is the whole word.
    return s.size() == lowerWord.size() && endsWithIgnoringCase(s, lowerWord);
}

// Every secret word ends in one of these letters, whatever its case.
bool endsLikeASecret(std::string_view n)
{
    // Setting bit 0x20 turns an ASCII capital into its small letter ('D' becomes 'd'); an empty
    // name gives 0 and matches nothing. The letters must stay in step with the cases of
    // secretWord: a new word ending in another letter would be rejected here before secretWord
    // sees it.
    switch (n.empty() ? 0 : n.back() | 0x20) {
    case 'd':
    case 'n':
    case 't':
    case 'y': return true;
    default: return false;
    }
}

// In place, without a lower-case copy: names are ASCII, and the last letter
// picks the few words to try.
bool secretWord(std::string_view n)
{
    auto endsWithAny = [n](std::initializer_list<std::string_view> endings) {
        return std::any_of(endings.begin(), endings.end(),
                           [n](std::string_view e) { return endsWithIgnoringCase(n, e); });
    };
    switch (n.empty() ? 0 : n.back() | 0x20) {
    case 'd': return endsWithAny({"password", "passwd", "pwd"});
    // "sign" counts only as the whole word, so "design" is left alone, while "access_token" is
    // caught by its ending.
    case 'n': return isWordIgnoringCase(n, "sign") || endsWithAny({"token", "authorization"});
    case 't': return endsWithIgnoringCase(n, "secret");
    case 'y':
        // A bare "key" is secret, but a longer name needs one of the listed endings: "appKey"
        // matches, "monkey" does not.
        return endsWithIgnoringCase(n, "key") &&
               (n.size() == 3 || endsWithAny({"apikey", "api_key", "appkey", "app_key"}));
    default: return false;
    }
}

// Dotted names (settings keys) count by their last part as well: "push.key".
bool secretName(std::string_view name)
{
    // One test serves both tries below, since a dotted name and its last part end in the same
    // letter.
    if (!endsLikeASecret(name))
        return false;
    if (secretWord(name))
        return true;
    // Words that must match whole need this second try: "app.sign" is not "sign", but its part
    // after the dot is.
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && secretWord(name.substr(dot + 1));
}

// A piece of the text, [begin, end), and what stands in its place. The replacement is only a view,
// so it must outlive the cut; the ones used here are literals.
struct Cut {
    std::size_t begin;
    std::size_t end;
    std::string_view replacement;
};

// Finds the secret values in one pass over the text, then copies the text with them replaced. The
// text is only viewed and must outlive the object. Cuts are collected and not cleared, so one
// object serves a single appendTo call.
class Redactor {
public:
    explicit Redactor(std::string_view text) : t_(text) {}

    void appendTo(std::string& out)
    {
        std::size_t i = 0;
        while (i < t_.size()) {
            if (!isNameChar(t_[i])) {
                ++i;
                continue;
            }
            std::size_t s = i;
            while (i < t_.size() && isNameChar(t_[i]))
                ++i;
            // A word that ends the text has no value after it. Leaving here also lets match read
            // t_[e] without a bounds check.
            if (i == t_.size())
                break;
            char next = t_[i];
            // A cheap filter before the name is compared: each form match knows has one of these
            // characters right after the name.
            if (next != '=' && next != ':' && next != '"' && next != '\\' && next != ' ')
                continue;
            if (!secretName(t_.substr(s, i - s)))
                continue;
            if (std::optional<Cut> cut = match(s, i)) {
                cuts_.push_back(*cut);
                // Scanning resumes behind the value, which keeps the cuts in order and apart, as
                // the copying below relies on. When nothing matched, the scan goes on right after
                // the name, so names further inside are still found.
                i = std::max(i, cut->end);
            }
        }
        if (cuts_.empty()) {
            out.append(t_);
            return;
        }
        // For "pwd=abc&x=1" the cut is [4, 7): "pwd=" is copied, then the mask, then "&x=1".
        std::size_t from = 0;
        for (const Cut& c : cuts_) {
            out.append(t_.substr(from, c.begin - from));
            out.append(c.replacement);
            from = c.end;
        }
        out.append(t_.substr(from));
    }

private:
    // Line ends count as blanks here, so a JSON colon or value may stand on a later line than its
    // name.
    std::size_t skipBlanks(std::size_t i) const
    {
        while (i < t_.size() && (isSpaceOrTab(t_[i]) || isLineEnd(t_[i])))
            ++i;
        return i;
    }

    std::size_t lineEnd(std::size_t i) const
    {
        while (i < t_.size() && !isLineEnd(t_[i]))
            ++i;
        return i;
    }

    // Indentation is allowed: only spaces and tabs may lie between the line's start and i.
    bool atLineStart(std::size_t i) const
    {
        while (i > 0 && isSpaceOrTab(t_[i - 1]))
            --i;
        return i == 0 || isLineEnd(t_[i - 1]);
    }

    // The position is clamped because substr throws when it starts past the end; there the rest is
    // empty and the answer is false.
    bool at(std::size_t i, std::string_view s) const { return t_.substr(std::min(i, t_.size())).starts_with(s); }

    std::optional<Cut> nonEmpty(std::size_t b, std::size_t e, std::string_view replacement = kMask) const
    {
        // An empty value yields no cut, so "pwd=&x=1" stays as it is.
        if (e <= b)
            return std::nullopt;
        return Cut{b, e, replacement};
    }

    // The name occupies [s, e) and is a secret one.
    std::optional<Cut> match(std::size_t s, std::size_t e) const
    {
        if (t_[e] == '=')
            return queryValue(e + 1);
        // A quote before the name: plain JSON, or JSON escaped inside a JSON string.
        std::string_view quote;
        // The escaped quote must be tried first: its last character is a plain quote, so the
        // second test would accept it too.
        if (s >= 2 && at(s - 2, "\\\""))
            quote = "\\\"";
        else if (s >= 1 && t_[s - 1] == '"')
            quote = "\"";
        if (!quote.empty()) {
            // The name must be closed by the same kind of quote that opened it; otherwise it is
            // only part of a longer string.
            if (!at(e, quote))
                return std::nullopt;
            std::size_t after = e + quote.size();
            if (at(after, " = "))
                return atLineStart(s - quote.size()) ? printedValue(after + 3) : std::nullopt;
            std::size_t colon = skipBlanks(after);
            if (colon < t_.size() && t_[colon] == ':')
                return jsonValue(skipBlanks(colon + 1), quote);
            return std::nullopt;
        }
        if (at(e, " = "))
            return atLineStart(s) ? printedValue(e + 3) : std::nullopt;
        // A name ending in "authorization" counts anywhere in a line, such as
        // "Proxy-Authorization:". Other names count only at the start of one, so a colon after
        // such a word in the middle of a sentence cuts nothing.
        if (t_[e] == ':' && (endsWithIgnoringCase(t_.substr(s, e - s), "authorization") || atLineStart(s)))
            return headerValue(e + 1);
        return std::nullopt;
    }

    std::optional<Cut> queryValue(std::size_t b) const
    {
        std::size_t e = b;
        // The value runs to the next separator, blank, quote or angle bracket, or to the end of
        // the text.
        while (e < t_.size() && std::string_view("&# \t\r\n\"'<>").find(t_[e]) == std::string_view::npos)
            ++e;
        return nonEmpty(b, e);
    }

    std::optional<Cut> jsonValue(std::size_t b, std::string_view quote) const
    {
        if (at(b, quote)) {
            std::size_t content = b + quote.size();
            if (quote.size() == 2) {
                // Inside an escaped string the next escaped quote closes the value. If there is
                // none, as in a truncated text, everything to the end is masked.
                std::size_t close = t_.find(quote, content);
                return nonEmpty(content, close == std::string_view::npos ? t_.size() : close);
            }
            std::size_t e = content;
            // A backslash takes the character after it along, so an escaped quote does not end the
            // value. A backslash as the last byte moves e one past the end, which the min below
            // takes back.
            while (e < t_.size() && t_[e] != '"')
                e += t_[e] == '\\' ? 2 : 1;
            return nonEmpty(content, std::min(e, t_.size()));
        }
        // Without a quote only numbers are replaced. Objects, arrays, true and null are left, and
        // the scan goes on into them.
        if (b >= t_.size() || !(t_[b] == '-' || (t_[b] >= '0' && t_[b] <= '9')))
            return std::nullopt;
        std::size_t e = b;
        while (e < t_.size() && std::string_view(",}] \t\r\n\\").find(t_[e]) == std::string_view::npos)
            ++e;
        // The mask brings its own quotes, escaped where the surroundings are, so that the result
        // is still JSON: "pwd":123} becomes "pwd":"***"}.
        return nonEmpty(b, e, quote.size() == 2 ? "\\\"***\\\"" : "\"***\"");
    }

    // "    pwd = 123456;" in a printed dictionary.
    std::optional<Cut> printedValue(std::size_t b) const
    {
        std::size_t e = lineEnd(b);
        // The semicolon stays outside the cut: "pwd = 123456;" becomes "pwd = ***;".
        if (e > b && t_[e - 1] == ';')
            --e;
        std::string_view v = t_.substr(b, e - b);
        // An opening bracket alone starts a nested dictionary or list; its entries follow on lines
        // that the scan reaches by itself.
        if (v == "{" || v == "(")
            return std::nullopt;
        return nonEmpty(b, e);
    }

    std::optional<Cut> headerValue(std::size_t b) const
    {
        while (b < t_.size() && isSpaceOrTab(t_[b]))
            ++b;
        // A header value may contain blanks, as in a scheme followed by its credentials, so it
        // reaches to the end of the line.
        return nonEmpty(b, lineEnd(b));
    }

    std::string_view t_;
    std::vector<Cut> cuts_;
};

// ---- output ----

// The log's state is never destroyed: threads that run on at exit (the
// saver's, a failed save's word) and static destructors still log.
std::mutex& sinkMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Read and replaced under sinkMutex(); a null pointer means that no sink is set.
std::shared_ptr<const LogSink>& sinkSlot()
{
    static auto* sink = new std::shared_ptr<const LogSink>;
    return *sink;
}

std::string timestamp()
{
    double now = Date::now().secondsSince1970;
    // Rounding down keeps the fraction positive before 1970 too: -0.25 gives the second -1 and 750
    // milliseconds.
    double whole = std::floor(now);
    std::time_t t = static_cast<std::time_t>(whole);
    int millis = std::min(999, static_cast<int>((now - whole) * 1000));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", millis);
    return buf;
}

void writeAll(int fd, std::string_view s)
{
    // write may take only part of the line, so the loop goes on with the rest. An interrupted call
    // is repeated; after another failure the rest is dropped without a word.
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The outputs with the file they keep open; replaced whole under outputMutex().
struct Outputs {
    // The struct owns its descriptor and closes it once, so it is handed around by pointer; a copy
    // would close the same descriptor again.
    LogOutputs wanted;
    int fileDescriptor = -1;
    ~Outputs()
    {
        if (fileDescriptor >= 0)
            ::close(fileDescriptor);
    }
};

std::mutex& outputMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::unique_ptr<Outputs>& outputs()
{
    static auto* current = new std::unique_ptr<Outputs>(std::make_unique<Outputs>());
    return *current;
}

// At or above the threshold: Error is the most important.
bool shows(LogLevel threshold, LogLevel level)
{
    // The enum counts from Error = 0 to Debug = 3, so a Warning threshold (1) shows 0 and 1 but
    // not Info (2).
    return static_cast<int>(level) <= static_cast<int>(threshold);
}

bool taken(LogLevel level)
{
    {
        // The sink lock is released before the output lock is taken, so the two are not held
        // together here.
        std::lock_guard lock(sinkMutex());
        if (sinkSlot())
            return true;
    }
    std::lock_guard lock(outputMutex());
    const Outputs& out = *outputs();
    return shows(out.wanted.console, level) || (out.fileDescriptor >= 0 && shows(out.wanted.fileLevel, level));
}

void emit(std::string_view raw, LogLevel level)
{
    // Debug records are many and long (whole replies): made only when written.
    if (!taken(level))
        return;
    std::string message = redactSecrets(raw);
    std::string line = timestamp() + " " + program_invocation_short_name + "[" + std::to_string(::getpid()) + ":" +
                       std::to_string(::gettid()) + "] " + message;
    // The sink is copied under the lock and called outside it, so it may log or call setLogSink
    // without a deadlock, and it stays alive if another thread replaces it meanwhile.
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        (*sink)(LogRecord{line, message, level});
        return;
    }
    // Asked before taking the output lock: the settings may log while loading.
    bool toSyslog = Settings::shared().boolean("log.syslog", false);
    // Held over the writes, so lines of different threads do not mix and setLogOutputs cannot swap
    // the descriptor away in between.
    std::lock_guard lock(outputMutex());
    const Outputs& out = *outputs();
    line.push_back('\n');
    if (shows(out.wanted.console, level))
        writeAll(STDERR_FILENO, line);
    if (out.fileDescriptor >= 0 && shows(out.wanted.fileLevel, level))
        writeAll(out.fileDescriptor, line);
    // Syslog has no threshold of its own and follows the console's.
    if (!toSyslog || !shows(out.wanted.console, level))
        return;
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(program_invocation_short_name, LOG_PID, LOG_USER); });
    // The message goes through "%s" so that percent signs in it are not read as directives. Info
    // and Debug both become LOG_NOTICE.
    syslog(level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_NOTICE, "%s",
           message.c_str());
}

void emitFormatted(LogLevel level, const char* format, va_list args)
{
    // Asked here as well as in emit, to save the formatting of a record nobody takes.
    if (!taken(level))
        return;
    va_list again;
    // The first vsnprintf, which only measures, uses up args; the second needs a list of its own.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    std::string message;
    if (n > 0) {
        message.resize(static_cast<std::size_t>(n));
        // The size includes the terminating zero, which lands on the string's own terminator. An
        // empty result or a formatting error leaves the message empty, and the record is still
        // emitted.
        std::vsnprintf(message.data(), message.size() + 1, format, again);
    }
    va_end(again);
    emit(message, level);
}

constexpr std::uintmax_t kLogFileRollBytes = 8u << 20;

} // namespace

std::string redactSecrets(std::string_view text)
{
    std::string out;
    Redactor(text).appendTo(out);
    return out;
}

void appendRedactedSecrets(std::string& out, std::string_view text)
{
    Redactor(text).appendTo(out);
}

void log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(LogLevel::Info, format, args);
    va_end(args);
}

void logWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(LogLevel::Warning, format, args);
    va_end(args);
}

void logError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(LogLevel::Error, format, args);
    va_end(args);
}

void logDebug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(LogLevel::Debug, format, args);
    va_end(args);
}

bool logs(LogLevel level)
{
    return taken(level);
}

// The list is used up by the call; the caller still has to end it with va_end.
void logv(const char* format, va_list args, LogLevel level)
{
    emitFormatted(level, format, args);
}

void logText(std::string_view message, LogLevel level)
{
    emit(message, level);
}

std::string_view logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    // Reached only by a value outside the enum.
    return "info";
}

std::optional<LogLevel> logLevelNamed(std::string_view name)
{
    // Comparing with logLevelName keeps both directions in agreement. The match is exact: "Error"
    // gives nothing.
    for (LogLevel level : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}) {
        if (logLevelName(level) == name)
            return level;
    }
    return std::nullopt;
}

ErrorOr<void> setLogOutputs(const LogOutputs& wanted)
{
    auto next = std::make_unique<Outputs>();
    next->wanted = wanted;
    if (wanted.file) {
        // O_APPEND puts each write at the current end of the file, also when another process
        // writes to it. The mode matters only when the file is created.
        next->fileDescriptor = ::open(wanted.file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (next->fileDescriptor < 0)
            return posixError(errno, "open the log file", *wanted.file);
    }
    std::lock_guard lock(outputMutex());
    // The former outputs end up in next. It was declared before the lock and so is destroyed after
    // it, closing the old file once the lock is free.
    outputs().swap(next);
    return {};
}

// Only works out the outputs; setLogOutputs puts them into effect. Call this first, since a
// descriptor already open on the file would follow it to its new name.
ErrorOr<LogOutputs> programLogOutputs()
{
    LogOutputs out;
    const Settings& settings = Settings::shared();
    const std::pair<const char*, LogLevel*> thresholds[] = {{"log.console", &out.console}, {"log.level", &out.fileLevel}};
    // Paired with thresholds by index. These defaults differ from those in LogOutputs, whose
    // console threshold is Debug.
    const LogLevel defaults[] = {LogLevel::Warning, LogLevel::Info};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string word = settings.string(thresholds[i].first, std::string(logLevelName(defaults[i])));
        const std::optional<LogLevel> level = logLevelNamed(word);
        if (!level)
            return Error::withDescription("Log", 1,
                                          std::string("the setting ") + thresholds[i].first + " is \"" + word +
                                              "\", not error, warning, info or debug");
        *thresholds[i].second = *level;
    }
    const std::string file = settings.string("log.file", (cachesDirectory() / "tov.log").string());
    if (file.empty())
        return out;
    out.file = std::filesystem::path(file);
    std::error_code error;
    // For a missing file file_size returns the largest value, which passes the comparison, so the
    // error must be tested after it. The rename replaces an earlier ".1"; if it fails, the big
    // file simply stays in use.
    if (std::filesystem::file_size(*out.file, error) > kLogFileRollBytes && !error)
        std::filesystem::rename(*out.file, out.file->string() + ".1", error);
    return out;
}

LogSink setLogSink(LogSink sink)
{
    // An empty function becomes a null pointer, which is what taken and emit test for.
    auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkMutex());
    std::shared_ptr<const LogSink> previous = std::exchange(sinkSlot(), std::move(next));
    return previous ? *previous : LogSink();
}

} // namespace tov::fd
