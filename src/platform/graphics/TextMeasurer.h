// Text measuring and layout behind one interface: the Pango measurer draws
// and measures real fonts for the program; a fixed-metric measurer (every
// character the same advance, fixed line height) lets tests check exact
// numbers. Layouts are immutable and may be shared between threads.
#pragma once

#include "graphics/AttributedString.h"
#include "graphics/Font.h"
#include "graphics/TextLayout.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace tov::gfx {

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;

    virtual std::shared_ptr<const TextLayout> layout(const AttributedString& text, const TextBox& box) = 0;
    virtual FontMetrics metrics(const Font& font) = 0;
    // Drops cached layouts (on a memory warning).
    virtual void purge() {}

    // The size the text needs in the box.
    Size measure(const AttributedString& text, const TextBox& box) { return layout(text, box)->size(); }
    Size measure(std::string_view text, const Font& font, const TextBox& box = {});

    // The process's measurer: the Pango one unless a test installed another.
    static TextMeasurer& current();
    static std::shared_ptr<TextMeasurer> currentShared();
    // Null restores the Pango measurer.
    static void setCurrent(std::shared_ptr<TextMeasurer> measurer);
};

// Pango and Cairo over fontconfig's fonts; layouts are cached by text,
// attributes and box (bounded, least recently used first out). A long
// paragraph is broken into lines about `windowBytes` of it at a time, as
// Pango's cost for one paragraph grows faster than its length; where the
// windows are cut changes no line.
std::shared_ptr<TextMeasurer> makePangoMeasurer(std::size_t windowBytes = 4096);

class FixedMetricMeasurer : public TextMeasurer {
public:
    struct Metrics {
        double advance = 0.5;   // per character, times the point size
        double ascender = 1.0;  // times the point size
        double descender = 0.25;
    };
    FixedMetricMeasurer() = default;
    explicit FixedMetricMeasurer(Metrics metrics) : metrics_(metrics) {}

    std::shared_ptr<const TextLayout> layout(const AttributedString& text, const TextBox& box) override;
    FontMetrics metrics(const Font& font) override;

private:
    Metrics metrics_;
};

// Installs a measurer for the life of the object, then restores the previous one.
class ScopedTextMeasurer {
public:
    explicit ScopedTextMeasurer(std::shared_ptr<TextMeasurer> measurer);
    ~ScopedTextMeasurer();
    ScopedTextMeasurer(const ScopedTextMeasurer&) = delete;
    ScopedTextMeasurer& operator=(const ScopedTextMeasurer&) = delete;

private:
    std::shared_ptr<TextMeasurer> previous_;
};

} // namespace tov::gfx
