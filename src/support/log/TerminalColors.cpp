// The terminal colour tables and the environment's choice of terminal mode.
#include "support/log/TerminalColors.h"

#include "dispatch/Immortal.h"
#include "foundation/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tov {

namespace {

// Supplies two colour tables, finds the table entry nearest to a colour and chooses the terminal
// mode. The 16-colour table is constant data, while the larger one is computed from a model of the
// cube and the greys, with measured values laid over it. Terminal::fromEnvironment attaches one of
// them to a colour terminal, and codeIndexForColor searches whichever table it is given. Entries
// hold views of their code text, so that text has to live as long as the table.
constexpr TerminalColor kColors16[] = {
    {"30m", "40m", 0, 0, 0},         {"31m", "41m", 194, 54, 33},     {"32m", "42m", 37, 188, 36},
    {"33m", "43m", 173, 173, 39},    {"34m", "44m", 73, 46, 225},     {"35m", "45m", 211, 56, 211},
    {"36m", "46m", 51, 187, 200},    {"37m", "47m", 203, 204, 205},   {"1;30m", "1;40m", 129, 131, 131},
    {"1;31m", "1;41m", 252, 57, 31}, {"1;32m", "1;42m", 49, 231, 34}, {"1;33m", "1;43m", 234, 236, 35},
    {"1;34m", "1;44m", 88, 51, 255}, {"1;35m", "1;45m", 249, 53, 248}, {"1;36m", "1;46m", 20, 240, 240},
    {"1;37m", "1;47m", 233, 235, 235},
};

constexpr int kCubeCodes = 216;
constexpr int kGreyCodes = 24;
constexpr int kEntries = kCubeCodes + kGreyCodes;

struct Rgb {
    int r, g, b;
};

// What a typical display shows for the cube: black is not quite black, and
// each step adds a share of the colour the primary shows at full intensity.
constexpr Rgb kCubeBlack{47, 49, 49};
constexpr Rgb kFullRed{255, 61, 30};
constexpr Rgb kFullGreen{27, 254, 30};
constexpr Rgb kFullBlue{88, 51, 255};
constexpr double kStepShare[6] = {0, 0.31, 0.56, 0.80, 0.91, 1.0};

// Colours measured on the display for some codes; they override the model.
struct Measured {
    int code;
    Rgb rgb;
};
constexpr Measured kMeasured[] = {
    {16, {47, 49, 49}},     {21, {88, 51, 255}},    {46, {27, 254, 30}},    {124, {214, 57, 30}},
    {130, {204, 121, 32}},  {196, {255, 61, 30}},   {226, {251, 252, 15}},  {231, {254, 255, 255}},
    {232, {52, 53, 53}},    {247, {176, 177, 177}}, {248, {184, 185, 186}}, {249, {192, 193, 194}},
    {250, {200, 201, 202}}, {251, {208, 209, 210}}, {252, {216, 218, 218}}, {253, {224, 226, 226}},
    {254, {232, 234, 234}}, {255, {240, 242, 242}},
};

std::uint8_t channel(double v)
{
    // The sum of the shares can leave the byte range: full red, green and blue give 47 + 208 - 20
    // + 41 = 276 on the red channel, which becomes 255.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

Rgb cubeColor(int r, int g, int b)
{
    auto mix = [&](int black, int fullR, int fullG, int fullB) {
        return black + kStepShare[r] * (fullR - black) + kStepShare[g] * (fullG - black) +
               kStepShare[b] * (fullB - black);
    };
    return Rgb{channel(mix(kCubeBlack.r, kFullRed.r, kFullGreen.r, kFullBlue.r)),
               channel(mix(kCubeBlack.g, kFullRed.g, kFullGreen.g, kFullBlue.g)),
               channel(mix(kCubeBlack.b, kFullRed.b, kFullGreen.b, kFullBlue.b))};
}

Rgb greyColor(int step)
{
    // From the darkest grey to the one before the measured light run, evenly.
    int level = 52 + (176 - 52) * step / 15;
    // The division drops the fraction: step 1 gives 52 + 124 / 15 = 60, so the grey is {60, 61,
    // 61}.
    return Rgb{level, level + 1, level + 1};
}

// The entries point into the two text arrays of the same object, so a copied table would still
// refer to the first one's buffers.
struct Table256 {
    Table256()
    {
        for (int i = 0; i < kEntries; ++i) {
            int code = 16 + i;
            std::snprintf(foreground[i].data(), foreground[i].size(), "38;5;%dm", code);
            std::snprintf(background[i].data(), background[i].size(), "48;5;%dm", code);
            // The cube index is read as three base-6 digits: code 130 is i = 114, which gives red
            // 3, green 1, blue 0.
            Rgb rgb = i < kCubeCodes ? cubeColor(i / 36, i / 6 % 6, i % 6) : greyColor(i - kCubeCodes);
            for (const Measured& m : kMeasured)
                if (m.code == code)
                    rgb = m.rgb;
            entries[i] = TerminalColor{foreground[i].data(), background[i].data(), static_cast<std::uint8_t>(rgb.r),
                                       static_cast<std::uint8_t>(rgb.g), static_cast<std::uint8_t>(rgb.b)};
        }
    }
    std::array<std::array<char, 20>, kEntries> foreground{};
    std::array<std::array<char, 20>, kEntries> background{};
    std::array<TerminalColor, kEntries> entries{};
};

} // namespace

std::span<const TerminalColor> terminalColors16()
{
    return kColors16;
}

std::span<const TerminalColor> terminalColors256()
{
    static dispatch::detail::Immortal<Table256> table;
    return table->entries;
}

Terminal Terminal::fromEnvironment()
{
    Terminal terminal;
    const char* term = std::getenv("TERM");
    // A "TERM" that is set decides alone. Without the word "color" in it the mode stays Plain, and
    // "LogCoreColors" is not consulted.
    if (term) {
        auto has = [term](std::string_view word) {
            return fd::text::rangeOfString(term, word, fd::text::SearchOptions::CaseInsensitive).location !=
                   fd::text::kNotFound;
        };
        if (has("color")) {
            terminal.mode = TerminalMode::ColorTerminal;
            // "xterm-256color" contains both words and gets the 240 entries; "xterm-color" gets
            // the 16.
            terminal.colors = has("256") ? terminalColors256() : terminalColors16();
        }
        return terminal;
    }
    const char* colors = std::getenv("LogCoreColors");
    if (colors && std::string_view(colors) == "YES")
        terminal.mode = TerminalMode::ColorConsoleEscape;
    return terminal;
}

void getRed(double* red, double* green, double* blue, const LogColor& color)
{
    if (red)
        *red = color.red;
    if (green)
        *green = color.green;
    if (blue)
        *blue = color.blue;
}

std::uint32_t codeIndexForColor(const LogColor& color, std::span<const TerminalColor> colors)
{
    // Two colours with channels from 0 to 1 are at most the square root of 3 apart, about 1.73, so
    // the first entry beats this start value.
    double best = 100;
    std::uint32_t bestIndex = 0;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        double dr = color.red - colors[i].red / 255.0;
        double dg = color.green - colors[i].green / 255.0;
        double db = color.blue - colors[i].blue / 255.0;
        double distance = std::sqrt(dr * dr + dg * dg + db * db);
        if (distance < best) {
            best = distance;
            bestIndex = static_cast<std::uint32_t>(i);
        }
    }
    return bestIndex;
}

} // namespace tov
