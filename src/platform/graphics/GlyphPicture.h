// One character of a named face drawn as a picture: the icon font's symbols
// and the colour emoji. The face is taken as named, without fallback, so a
// missing font or character is an error and never a stand-in box.
#pragma once

#include "foundation/Error.h"
#include "graphics/Color.h"
#include "graphics/Geometry.h"

#include <string>

namespace tov::gfx {

class Context;

inline constexpr const char* kGlyphErrorDomain = "GlyphErrorDomain";
enum class GlyphError { FaceMissing = 1, CharacterMissing = 2 };

struct GlyphPicture {
    std::string family;    // a fontconfig family
    std::string character; // one character, UTF-8
    double size = 0;       // the face's em, in points
};

// Draws the glyph with its inked part centred on `centre`, in the colour (a
// colour face keeps its own colours). Answers the inked rectangle.
fd::ErrorOr<Rect> drawGlyph(Context& context, const GlyphPicture& glyph, Point centre, const Color& colour);

} // namespace tov::gfx
