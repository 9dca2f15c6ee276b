// Reading scenario lines into driver calls.
#include "uikit/testing/ScenarioRunner.h"

#include "foundation/FileUtil.h"
#include "uikit/UIApplication.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

namespace tov::ui::testing {

namespace {

// Real time a wait gives the program's requests: their own time-out is 20 s.
constexpr double kReplyBound = 30;

// Failures found while reading a script share one domain and code, 10, so only the message tells
// them apart.
fd::Error scriptError(const std::string& message)
{
    return fd::Error::withDescription(kDriverErrorDomain, 10, message);
}

} // namespace

// Quoted texts take \" \\ \n escapes (a quoted text may follow a prefix
// such as text: or label:).
fd::ErrorOr<std::vector<std::string>> ScenarioRunner::splitLine(std::string_view line)
{
    // Words end at spaces and tabs outside quotes. The quotes stay in the word, so that unquote
    // can later tell a quoted text from a bare word: tap text:"Log in"[1] gives the two words tap
    // and text:"Log in"[1].
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            word += '"';
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                // After a backslash, n becomes a line break and any other character stands for
                // itself. A backslash that ends the line escapes nothing, and the text then counts
                // as unterminated.
                if (c == '\\' && i < line.size()) {
                    const char e = line[i++];
                    word += e == 'n' ? '\n' : e;
                    continue;
                }
                if (c == '"') {
                    closed = true;
                    break;
                }
                word += c;
            }
            if (!closed)
                return scriptError("unterminated quoted text");
            word += '"';
        }
        out.push_back(std::move(word));
    }
    // Only a first word that begins with # makes the line a comment; a # further on is an ordinary
    // word. The emptied list reads like a blank line, which step accepts.
    if (!out.empty() && out.front().starts_with("#"))
        out.clear();
    return out;
}

namespace {

// A quoted word without its quotes, or nothing.
std::optional<std::string> unquote(std::string_view word)
{
    // Two characters at least, or a lone quote would count as both the opening and the closing
    // one. A pair with nothing between gives an empty text, which differs from no text.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
        return std::string(word.substr(1, word.size() - 2));
    return std::nullopt;
}

// The number must fill the word: 1.5 is taken, while 1.5s, an empty word and a value too large for
// a double give nothing.
std::optional<double> number(std::string_view word)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// A whole word of decimal digits (with a sign where T has one) that fits T.
template <class T> std::optional<T> integer(std::string_view word)
{
    T value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

} // namespace

// Peels the index off the end first, then reads what is left as a quoted text or as kind:value.
// With label:"Row"[2] the index becomes 2, the word shrinks to label:"Row", and the kind label
// gets the text Row.
fd::ErrorOr<Finder> ScenarioRunner::parseFinder(std::string_view word)
{
    std::size_t index = 0;
    // A trailing [n] picks the n-th match.
    if (word.size() > 3 && word.back() == ']') {
        // The last bracket is the one that opens the index, so earlier ones stay in the name. A
        // quoted text such as "a[1]" ends in a quote, not a bracket, and never gets here.
        const auto open = word.rfind('[');
        if (open != std::string_view::npos) {
            // For "OK"[12] the word has 8 characters and the bracket is at 4, so the 2 characters
            // from 5 on are read: 12. Empty brackets and a minus sign are refused, as the type is
            // unsigned.
            const auto n = integer<std::size_t>(word.substr(open + 1, word.size() - open - 2));
            if (!n)
                return scriptError("bad index in " + std::string(word));
            index = *n;
            word = word.substr(0, open);
        }
    }
    // Tried before the search for a colon, because a quoted text may hold one itself, as "Time: 5"
    // does.
    if (auto text = unquote(word))
        return Finder::text(*text, index);
    const auto colon = word.find(':');
    if (colon == std::string_view::npos)
        return scriptError("not a view: " + std::string(word));
    const std::string_view kind = word.substr(0, colon);
    const std::string_view value = word.substr(colon + 1);
    if (kind == "text" || kind == "label") {
        auto text = unquote(value);
        if (!text)
            return scriptError(std::string(kind) + ": needs a quoted text");
        return kind == "text" ? Finder::text(*text, index) : Finder::label(*text, index);
    }
    // Taken as written: unlike text and label, a class name is not unquoted, so quotes would
    // become part of it.
    if (kind == "class")
        return Finder::className(std::string(value), index);
    if (kind == "tag") {
        auto n = integer<int>(value);
        if (!n)
            return scriptError("tag: needs a whole number, not " + std::string(value));
        return Finder::withTag(*n, index);
    }
    return scriptError("unknown kind of view: " + std::string(kind));
}

namespace {

// Built at the first call and shared from then on. The reference matters: the key step compares an
// iterator from one call with the end from another, which is valid only within the same map.
const std::map<std::string, KeyCommand>& keyNames()
{
    static const std::map<std::string, KeyCommand> names{
        {"backspace", KeyCommand::Backspace}, {"delete", KeyCommand::Delete},   {"left", KeyCommand::Left},
        {"right", KeyCommand::Right},         {"up", KeyCommand::Up},           {"down", KeyCommand::Down},
        {"home", KeyCommand::Home},           {"end", KeyCommand::End},         {"select-all", KeyCommand::SelectAll},
        {"copy", KeyCommand::Copy},           {"cut", KeyCommand::Cut},         {"paste", KeyCommand::Paste},
        {"escape", KeyCommand::Escape},       {"return", KeyCommand::Return},
    };
    return names;
}

} // namespace

// The stream is held by reference and must outlive the runner. The directory is where relative
// picture paths start.
ScenarioRunner::ScenarioRunner(UIDriver& driver, std::ostream& out, std::filesystem::path directory)
    : driver_(driver), out_(out), directory_(std::move(directory))
{
}

// A file that cannot be read gives the reader's own error, with no line number before it.
fd::ErrorOr<void> ScenarioRunner::runFile(const std::filesystem::path& path)
{
    auto text = fd::readFile(path);
    if (!text)
        return text.error();
    return run(*text);
}

// Runs the lines in order and stops at the first that fails.
fd::ErrorOr<void> ScenarioRunner::run(std::string_view script)
{
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // After a final line break, start equals the script's size. That is still a valid place for
    // substr, which gives an empty last line that does nothing; an empty script passes the same
    // way.
    while (start <= script.size()) {
        const std::size_t end = script.find('\n', start);
        std::string_view line = script.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Blank lines and comments count too, so the number in an error matches the one an editor
        // shows.
        ++lineNumber;
        // The result is looked at only after the check for an ended application, so an error from
        // a step that the end cut short is dropped.
        auto done = step(line);
        // The application was ended from outside (a signal): the steps left
        // do not run, and the run is not a failure.
        if (UIApplication::sharedApplication().isTerminated())
            return {};
        // The step's error is wrapped anew: its description is kept, but a driver error's own
        // domain and code give way to the script's.
        if (!done)
            return scriptError("line " + std::to_string(lineNumber) + ": " + done.error().localizedDescription());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return {};
}

fd::ErrorOr<void> ScenarioRunner::step(std::string_view line)
{
    // run splits at line feeds alone, so a file with CRLF endings leaves a carriage return here.
    // Left in place it would join the last word, and tree would be an unknown step.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    auto parsed = splitLine(line);
    if (!parsed)
        return parsed.error();
    std::vector<std::string>& w = *parsed;
    if (w.empty())
        return {};
    const std::string& verb = w.front();
    // The count leaves out the verb, and surplus words are ignored. It has to come before any use
    // of w[1] and beyond, since neither the indexing nor numberAt checks the range.
    auto need = [&](std::size_t count) -> fd::ErrorOr<void> {
        if (w.size() < count + 1)
            return scriptError(verb + " needs " + std::to_string(count) + " argument(s)");
        return {};
    };
    auto numberAt = [&](std::size_t i) -> fd::ErrorOr<double> {
        auto n = number(w[i]);
        if (!n)
            return scriptError("not a number: " + w[i]);
        return *n;
    };

    // These verbs all take a view as their first argument, so it is parsed once for them here.
    if (verb == "tap" || verb == "expect" || verb == "expect-missing" || verb == "long-press" || verb == "swipe" ||
        verb == "expect-text" || verb == "wait-for") {
        if (auto ok = need(1); !ok)
            return ok;
        auto f = parseFinder(w[1]);
        if (!f)
            return f.error();
        if (verb == "tap")
            return driver_.tap(*f);
        if (verb == "expect") {
            if (!driver_.find(*f))
                return scriptError("expected a visible view with " + f->describe());
            return {};
        }
        if (verb == "wait-for") {
            double seconds = kReplyBound;
            if (w.size() > 2) {
                auto n = numberAt(2);
                if (!n)
                    return n.error();
                seconds = *n;
            }
            const Finder finder = *f;
            // The view is looked up afresh at each check, so one that appears during the wait is
            // found.
            return driver_.waitUntil([&] { return driver_.find(finder) != nullptr; }, seconds,
                                     "a visible view with " + finder.describe());
        }
        if (verb == "expect-missing") {
            if (driver_.find(*f))
                return scriptError("did not expect a visible view with " + f->describe());
            return {};
        }
        if (verb == "expect-text") {
            if (auto ok = need(2); !ok)
            return ok;
            auto text = unquote(w[2]);
            if (!text)
                return scriptError("expect-text needs a quoted text");
            UIView* view = driver_.find(*f);
            if (!view)
                return scriptError("expected a visible view with " + f->describe());
            // The match is exact, over the whole text. Escapes are already resolved, so \n in the
            // script compares as a real line break.
            if (view->displayedText() != *text)
                return scriptError("the view with " + f->describe() + " shows \"" + view->displayedText() + "\"");
            return {};
        }
        if (verb == "long-press") {
            double seconds = 1.0;
            if (w.size() > 2) {
                auto n = numberAt(2);
                if (!n)
                    return n.error();
                seconds = *n;
            }
            return driver_.longPress(*f, seconds);
        }
        // Only swipe is left by now, the others having returned above. A verb added to the list at
        // the top needs its own branch before this point, or it would run as a swipe.
        if (auto ok = need(2); !ok)
            return ok;
        static const std::map<std::string, SwipeDirection> directions{{"left", SwipeDirection::Left},
                                                                      {"right", SwipeDirection::Right},
                                                                      {"up", SwipeDirection::Up},
                                                                      {"down", SwipeDirection::Down}};
        auto it = directions.find(w[2]);
        if (it == directions.end())
            return scriptError("swipe goes left, right, up or down");
        return driver_.swipe(*f, it->second);
    }
    if (verb == "tap-at") {
        if (auto ok = need(2); !ok)
            return ok;
        auto x = numberAt(1);
        auto y = numberAt(2);
        if (!x || !y)
            return scriptError("tap-at needs two numbers");
        return driver_.tapAt({*x, *y});
    }
    if (verb == "drag") {
        if (auto ok = need(4); !ok)
            return ok;
        // Start x and y, then end x and y; a fifth number, the count of steps, is optional.
        double v[4];
        for (std::size_t i = 0; i < 4; ++i) {
            auto n = numberAt(i + 1);
            if (!n)
                return n.error();
            v[i] = *n;
        }
        int steps = 10;
        if (w.size() > 5) {
            auto n = numberAt(5);
            if (!n)
                return n.error();
            // A fraction is cut off: 7.9 becomes 7 steps.
            steps = static_cast<int>(*n);
        }
        return driver_.drag({v[0], v[1]}, {v[2], v[3]}, steps);
    }
    if (verb == "type") {
        if (auto ok = need(1); !ok)
            return ok;
        auto text = unquote(w[1]);
        if (!text)
            return scriptError("type needs a quoted text");
        return driver_.type(*text);
    }
    if (verb == "preedit" || verb == "commit") {
        if (auto ok = need(1); !ok)
            return ok;
        auto text = unquote(w[1]);
        if (!text)
            return scriptError(verb + " needs a quoted text");
        return verb == "preedit" ? driver_.preedit(*text) : driver_.commit(*text);
    }
    if (verb == "return")
        return driver_.pressReturn();
    if (verb == "press-alert") {
        if (auto ok = need(1); !ok)
            return ok;
        // Quotes decide the meaning: "2" in quotes is a button's title, while a bare 2 is passed
        // as a number.
        if (auto title = unquote(w[1]))
            return driver_.pressAlertButton(*title);
        auto n = numberAt(1);
        if (!n)
            return n.error();
        return driver_.pressAlertButton(static_cast<int>(*n));
    }
    if (verb == "key") {
        if (auto ok = need(1); !ok)
            return ok;
        auto it = keyNames().find(w[1]);
        if (it == keyNames().end())
            return scriptError("unknown key: " + w[1]);
        return driver_.key(it->second);
    }
    if (verb == "wait") {
        if (auto ok = need(1); !ok)
            return ok;
        auto n = numberAt(1);
        if (!n)
            return n.error();
        // What the program asked of the network comes first, so that the
        // clock's jump neither draws a screen before its answer nor runs
        // out a request's time-out.
        if (auto replied = driver_.waitForReplies(kReplyBound); !replied)
            return replied;
        // Reached only when the wait for replies succeeded; otherwise the step has failed with the
        // clock where it was.
        driver_.advance(*n);
        return {};
    }
    if (verb == "tree") {
        driver_.drain();
        out_ << driver_.tree();
        // Flushed at once, so the tree is out before the next step runs, whatever that step does.
        out_.flush();
        return {};
    }
    if (verb == "png") {
        if (auto ok = need(1); !ok)
            return ok;
        // Quotes are optional and serve paths with spaces. A relative path starts at the runner's
        // directory, not the process's working directory; an absolute one is used as it is.
        std::filesystem::path path = unquote(w[1]).value_or(w[1]);
        if (path.is_relative())
            path = directory_ / path;
        return driver_.renderPNG(path);
    }
    // The steps from here on call the application directly instead of through the driver, so each
    // drains the driver itself before the next line runs.
    UIApplication& app = UIApplication::sharedApplication();
    if (verb == "background") {
        app.enterBackground();
        driver_.drain();
        return {};
    }
    if (verb == "foreground") {
        app.enterForeground();
        driver_.drain();
        return {};
    }
    if (verb == "memory-warning") {
        app.receiveMemoryWarning();
        driver_.drain();
        return {};
    }
    // A misspelled verb fails the run instead of being skipped; verbs are compared exactly, case
    // included.
    return scriptError("unknown step: " + verb);
}

} // namespace tov::ui::testing
