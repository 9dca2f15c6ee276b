// Fonts pinned for tests: fontconfig is pointed at a configuration that
// knows only the Noto CJK, colour emoji and icon fonts, so that measured and
// drawn text does not change with the other fonts of the machine. Call before any text is
// measured or drawn (fontconfig reads its configuration once).
#pragma once

namespace tov::testing {

// Idempotent. Returns true so that a test binary can pin at start-up:
//     static const bool pinned = tov::testing::pinFonts();
bool pinFonts();

} // namespace tov::testing
