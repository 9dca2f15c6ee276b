// Fonts: a family, a point size, a weight and a slant. The system font is
// the CJK sans-serif face the program ships with; names of other faces are
// kept and tried first, and anything they lack falls back to the system
// face. Sizes are kept between 0 and kMaximumPointSize, whatever is asked.
#pragma once

#include <optional>
#include <string>

namespace tov::gfx {

enum class FontWeight { Regular, Bold };
// Italic text is drawn slanted by the text layer (the system face has no italic).
enum class FontStyle { Upright, Italic };

struct FontMetrics {
    double ascender = 0;  // above the baseline, positive
    double descender = 0; // below the baseline, positive
    double lineHeight = 0;
};

class Font {
public:
    // The system font of 14 points.
    Font();
    static Font systemFont(double size);
    static Font boldSystemFont(double size);
    static Font italicSystemFont(double size);
    // A face by name ("Helvetica", "Helvetica-Bold"); a name ending in
    // "Bold" or "-Medium" is the bold weight.
    static Font fontWithName(std::string name, double size);
    // A face the platform has, by its PostScript name ("NotoSerifCJKsc-Bold",
    // weight and slant from the face) or its family name (blanks and case
    // ignored, as fontconfig compares them: "NotoSerifCJKSC"); none for a
    // name it does not know.
    static std::optional<Font> installedFont(std::string name, double size);
    static double systemFontSize() { return 14; }
    static double labelFontSize() { return 17; }
    static double buttonFontSize() { return 18; }
    // Far past anything the screen shows; font engines fail on sizes much
    // larger, and a failed face blanks every later text of its family.
    static constexpr double kMaximumPointSize = 1000;
    // The family the system font uses.
    static const char* systemFamily();
    // The family every font falls back to last, for the emoji.
    static const char* emojiFamily();

    const std::string& familyName() const { return family_; }
    // The name given (or "system"/"system-bold").
    const std::string& fontName() const { return name_; }
    double pointSize() const { return size_; }
    FontWeight weight() const { return weight_; }
    FontStyle style() const { return style_; }
    bool isSystem() const { return system_; }
    Font withSize(double size) const;

    // Measured by the current text measurer.
    FontMetrics metrics() const;
    double ascender() const { return metrics().ascender; }
    double descender() const { return metrics().descender; }
    double lineHeight() const { return metrics().lineHeight; }

    bool operator==(const Font&) const = default;

private:
    Font(std::string name, std::string family, double size, FontWeight weight, bool system,
         FontStyle style = FontStyle::Upright);
    static double clampedSize(double size);

    std::string name_;
    std::string family_;
    double size_ = 14;
    FontWeight weight_ = FontWeight::Regular;
    FontStyle style_ = FontStyle::Upright;
    bool system_ = true;
};

} // namespace tov::gfx
