// One colouring of the console logger: the escape sequences for a flag mask
// and context (or for a tag), prepared once as bytes.
#pragma once

#include "foundation/Object.h"
#include "support/log/TerminalColors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class TTYLoggerColorProfile : public fd::Object {
public:
    TTYLoggerColorProfile(std::optional<LogColor> foreground, std::optional<LogColor> background, int flag,
                          int context, const Terminal& terminal);

    std::string description() const override;

    std::string_view foregroundCode() const { return {fgCode, fgCodeLen}; }
    std::string_view backgroundCode() const { return {bgCode, bgCodeLen}; }
    std::string_view resetSequence() const { return {resetCode, resetCodeLen}; }

    int mask;
    int context;
    std::uint8_t fg_r = 0, fg_g = 0, fg_b = 0;
    std::uint8_t bg_r = 0, bg_g = 0, bg_b = 0;
    std::uint32_t fgCodeIndex = 0;
    std::string fgCodeRaw;
    std::uint32_t bgCodeIndex = 0;
    std::string bgCodeRaw;
    char fgCode[24] = {};
    std::size_t fgCodeLen = 0;
    char bgCode[24] = {};
    std::size_t bgCodeLen = 0;
    char resetCode[8] = {};
    std::size_t resetCodeLen = 0;
};

} // namespace tov
