// Font values.
#include "graphics/Font.h"

#include "graphics/TextMeasurer.h"

#include <algorithm>

namespace tov::gfx {

namespace {

bool endsWith(const std::string& s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

Font::Font() : Font("system", systemFamily(), systemFontSize(), FontWeight::Regular, true) {}

Font::Font(std::string name, std::string family, double size, FontWeight weight, bool system, FontStyle style)
    : name_(std::move(name)), family_(std::move(family)), size_(clampedSize(size)), weight_(weight), style_(style),
      system_(system)
{
}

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
    return Font("system-bold", systemFamily(), size, FontWeight::Bold, true);
}

Font Font::italicSystemFont(double size)
{
    return Font("system-italic", systemFamily(), size, FontWeight::Regular, true, FontStyle::Italic);
}

Font Font::fontWithName(std::string name, double size)
{
    const bool bold = endsWith(name, "Bold") || endsWith(name, "-Medium");
    std::string family = name;
    if (const auto dash = family.find('-'); dash != std::string::npos)
        family.resize(dash);
    return Font(std::move(name), std::move(family), size, bold ? FontWeight::Bold : FontWeight::Regular, false);
}

Font Font::withSize(double size) const
{
    Font f = *this;
    f.size_ = clampedSize(size);
    return f;
}

FontMetrics Font::metrics() const
{
    return TextMeasurer::current().metrics(*this);
}

} // namespace tov::gfx
