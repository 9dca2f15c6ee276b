// Font values.
#include "graphics/Font.h"

#include "graphics/TextMeasurer.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

namespace tov::gfx {

namespace {

bool endsWith(const std::string& s, std::string_view suffix)
{
    // The length check must come first: for a shorter string the unsigned subtraction would wrap
    // round.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name as fontconfig compares family names: without blanks, in lower case.
std::string nameKey(std::string_view name)
{
    std::string key;
    for (const char c : name) {
        // Only the blank is dropped; dashes stay, so a PostScript name keeps its shape. The cast
        // to unsigned char matters for non-ASCII bytes, as tolower is undefined for negative
        // values.
        if (c != ' ')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// Entries made from a family name keep both flags false; those made from a PostScript name carry
// the face's own weight and slant.
struct InstalledFace {
    std::string family;
    bool bold = false;
    bool slanted = false;
};

// The installed faces by family name and by PostScript name, read once.
const std::unordered_map<std::string, InstalledFace>& installedFaces()
{
    // Built on the first call and kept for the life of the process, so a font installed later is
    // not seen.
    static const auto faces = [] {
        std::unordered_map<std::string, InstalledFace> out;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, nullptr);
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        for (int i = 0; set && i < set->nfont; ++i) {
            const FcPattern* font = set->fonts[i];
            // A face answers to each of its family names; the last is the most particular ("... Condensed").
            std::string family;
            FcChar8* name = nullptr;
            for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
                family = reinterpret_cast<const char*>(name);
                // emplace keeps the first entry for a key, so further faces of a family change
                // nothing.
                out.emplace(nameKey(family), InstalledFace{family});
            }
            // A face without a PostScript name can still be found by its family names.
            if (family.empty() || FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &name) != FcResultMatch)
                continue;
            // These defaults stand when the pattern has no such value.
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(font, FC_SLANT, 0, &slant);
            // Demibold and heavier count as bold, so a medium face is regular; italic and oblique
            // both count as slanted.
            out.emplace(nameKey(reinterpret_cast<const char*>(name)),
                        InstalledFace{family, weight >= FC_WEIGHT_DEMIBOLD, slant != FC_SLANT_ROMAN});
        }
        // The names read above point into the set's patterns, so it may go only now that they are
        // copied into strings.
        if (set)
            FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return out;
    }();
    return faces;
}

} // namespace

Font::Font() : Font("system", systemFamily(), systemFontSize(), FontWeight::Regular, true) {}

Font::Font(std::string name, std::string family, double size, FontWeight weight, bool system, FontStyle style)
    : name_(std::move(name)), family_(std::move(family)), size_(clampedSize(size)), weight_(weight), style_(style),
      system_(system)
{
}

// -3 gives 0, and 2000 or infinity gives 1000.
double Font::clampedSize(double size)
{
    // Not a number reads as 0.
    return size > 0 ? std::min(size, kMaximumPointSize) : 0.0;
}

const char* Font::systemFamily()
{
    return "Noto Sans CJK SC";
}

const char* Font::emojiFamily()
{
    return "Noto Color Emoji";
}

Font Font::systemFont(double size)
{
    return Font("system", systemFamily(), size, FontWeight::Regular, true);
}

Font Font::boldSystemFont(double size)
{
    // The name takes part in equality like the other members, so this font differs from the
    // regular system font by name as well as weight.
    return Font("system-bold", systemFamily(), size, FontWeight::Bold, true);
}

Font Font::italicSystemFont(double size)
{
    return Font("system-italic", systemFamily(), size, FontWeight::Regular, true, FontStyle::Italic);
}

Font Font::fontWithName(std::string name, double size)
{
    // The match is case-sensitive and nothing checks that the face exists. "Helvetica-Medium"
    // becomes family "Helvetica" in bold; a name without a dash is its own family.
    const bool bold = endsWith(name, "Bold") || endsWith(name, "-Medium");
    std::string family = name;
    if (const auto dash = family.find('-'); dash != std::string::npos)
        family.resize(dash);
    return Font(std::move(name), std::move(family), size, bold ? FontWeight::Bold : FontWeight::Regular, false);
}

std::optional<Font> Font::installedFont(std::string name, double size)
{
    const auto& faces = installedFaces();
    const auto face = faces.find(nameKey(name));
    if (face == faces.end())
        return std::nullopt;
    const InstalledFace& f = face->second;
    // The font keeps the name as the caller spelled it but takes the family as fontconfig spells
    // it. The lookup has to precede the move of the name.
    return Font(std::move(name), f.family, size, f.bold ? FontWeight::Bold : FontWeight::Regular, false,
                f.slanted ? FontStyle::Italic : FontStyle::Upright);
}

Font Font::withSize(double size) const
{
    Font f = *this;
    // Set directly and not through the constructor, hence the clamp here.
    f.size_ = clampedSize(size);
    return f;
}

FontMetrics Font::metrics() const
{
    // Asked afresh on each call, so the result follows whichever measurer is current.
    return TextMeasurer::current().metrics(*this);
}

} // namespace tov::gfx
