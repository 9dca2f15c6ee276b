// Colours for the console logger: colour values, the terminal's colour
// tables (16 colours, or the 240 of the 256-colour palette above the first
// 16) and how the terminal takes escape sequences, read from the environment.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tov {

// A colour as fractions of full intensity, 0 to 1 per channel.
struct LogColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    static LogColor fromBytes(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        return {r / 255.0, g / 255.0, b / 255.0};
    }
    bool operator==(const LogColor&) const = default;
};

struct TerminalColor {
    std::string_view foregroundCode; // what follows ESC "[" to set it as text colour
    std::string_view backgroundCode;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

std::span<const TerminalColor> terminalColors16();
// Entry i is the colour of code 16 + i: a 6x6x6 cube, then 24 greys.
std::span<const TerminalColor> terminalColors256();

enum class TerminalMode {
    ColorTerminal,      // "TERM" names a colour terminal: codes from the colour table
    ColorConsoleEscape, // no "TERM", "LogCoreColors" is "YES": "fg%u,%u,%u;" sequences
    Plain,              // no escape sequences at all
};

struct Terminal {
    TerminalMode mode = TerminalMode::Plain;
    // Filled in colour-terminal mode only.
    std::span<const TerminalColor> colors;
    int fd = 2;

    // The process's terminal (standard error), from "TERM" and "LogCoreColors".
    static Terminal fromEnvironment();
};

// The colour's channels (for the out-parameters that are given).
void getRed(double* red, double* green, double* blue, const LogColor& color);
// Index of the nearest table colour (Euclidean, in fractions); the first of
// equally near entries wins; 0 for an empty table.
std::uint32_t codeIndexForColor(const LogColor& color, std::span<const TerminalColor> colors);

} // namespace tov
