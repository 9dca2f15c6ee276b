// Escape sequences of a console colouring for each terminal mode.
#include "support/log/TTYLoggerColorProfile.h"

#include <algorithm>
#include <cstdio>

namespace tov {

namespace {

// Turns a foreground and a background colour into ready escape sequences when a profile is
// constructed, so reading them later is only a view of stored bytes. The constructor scales the
// fractions to bytes, prepare picks the form that the terminal's mode asks for and writes it into
// a fixed buffer, and the length it returns is stored beside that buffer. A colour left out, or a
// mode without sequences, keeps length 0 and so gives an empty view.
std::uint8_t toByte(double fraction)
{
    // The small bias keeps fractions made from bytes (214 / 255.0) on their byte.
    return static_cast<std::uint8_t>(std::clamp(fraction * 255.0 + 1e-7, 0.0, 255.0));
}

enum class Layer { Foreground, Background };

// Fills one colour's escape sequence and returns its length; in colour-terminal
// mode also the table entry it uses.
std::size_t prepare(Layer layer, const LogColor& color, const std::uint8_t (&rgb)[3], const Terminal& terminal,
                    char (&out)[24], std::uint32_t& index, std::string& raw)
{
    const bool fg = layer == Layer::Foreground;
    int n = 0;
    // With an empty table the nearest index would be 0 and colors[0] would not exist, so n stays 0
    // instead.
    if (terminal.mode == TerminalMode::ColorTerminal && !terminal.colors.empty()) {
        index = codeIndexForColor(color, terminal.colors);
        const TerminalColor& entry = terminal.colors[index];
        raw = fg ? entry.foregroundCode : entry.backgroundCode;
        n = std::snprintf(out, sizeof out, "\033[%s", raw.c_str());
    } else if (terminal.mode == TerminalMode::ColorConsoleEscape) {
        // The bytes 214, 57, 30 as text colour give ESC "[fg214,57,30;". The longest form takes 16
        // characters and fits the buffer.
        n = std::snprintf(out, sizeof out, "\033[%s%u,%u,%u;", fg ? "fg" : "bg", rgb[0], rgb[1], rgb[2]);
    }
    // snprintf answers the length it wanted, or a negative number on failure; 23 characters and
    // the closing zero are what 24 bytes can hold.
    return static_cast<std::size_t>(std::clamp(n, 0, 23));
}

} // namespace

TTYLoggerColorProfile::TTYLoggerColorProfile(std::optional<LogColor> foreground, std::optional<LogColor> background,
                                             int flag, int context_, const Terminal& terminal)
    : mask(flag), context(context_)
{
    auto fill = [&](Layer layer, const LogColor& color, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b,
                    char (&code)[24], std::uint32_t& index, std::string& raw) {
        const std::uint8_t rgb[3] = {toByte(color.red), toByte(color.green), toByte(color.blue)};
        r = rgb[0];
        g = rgb[1];
        b = rgb[2];
        return prepare(layer, color, rgb, terminal, code, index, raw);
    };
    if (foreground)
        fgCodeLen = fill(Layer::Foreground, *foreground, fg_r, fg_g, fg_b, fgCode, fgCodeIndex, fgCodeRaw);
    if (background)
        bgCodeLen = fill(Layer::Background, *background, bg_r, bg_g, bg_b, bgCode, bgCodeIndex, bgCodeRaw);
    const char* reset = terminal.mode == TerminalMode::ColorTerminal        ? "\033[0m"
                        : terminal.mode == TerminalMode::ColorConsoleEscape ? "\033[;"
                                                                             : "";
    int n = std::snprintf(resetCode, sizeof resetCode, "%s", reset);
    // No clamp is needed here: the longest reset sequence has 4 characters and the buffer has 8.
    resetCodeLen = static_cast<std::size_t>(n);
}

std::string TTYLoggerColorProfile::description() const
{
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer,
                          "<TTYLoggerColorProfile: %p mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%s bgCode:%s>",
                          static_cast<const void*>(this), mask, context, fg_r, fg_g, fg_b, bg_r, bg_g, bg_b,
                          fgCodeRaw.c_str(), bgCodeRaw.c_str());
    return std::string(buffer, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

} // namespace tov
