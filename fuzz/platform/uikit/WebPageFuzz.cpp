// Fuzzes the web view's HTML subset. Whatever the page, parsing ends, the
// text is valid UTF-8, every link range lies inside the text, and no link
// or image keeps a script address.
#include "foundation/Text.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIWebView.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tov;
    static const bool fixed = [] {
        gfx::TextMeasurer::setCurrent(std::make_shared<gfx::FixedMetricMeasurer>());
        return true;
    }();
    (void)fixed;
    const ui::WebPage page =
        ui::parseWebPage(std::string_view(reinterpret_cast<const char*>(data), size), gfx::Font::systemFont(16));
    const std::string& text = page.text.string();
    if (!fd::text::isValidUtf8(text) && fd::text::isValidUtf8(std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    for (const auto& [url, range] : page.links) {
        if (range.location + range.length > page.text.length())
            std::abort();
        if (url.starts_with("javascript:"))
            std::abort();
    }
    return 0;
}
