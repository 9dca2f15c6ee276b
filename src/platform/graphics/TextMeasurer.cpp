// The process's measurer.
#include "graphics/TextMeasurer.h"

#include <mutex>

namespace tov::gfx {

namespace {

// Keeps one measurer for the process, made on first request, and lets a scoped object swap in
// another for a while. The functions that touch installed() hold this mutex while they do.
std::mutex& measurerMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<TextMeasurer>& installed()
{
    static std::shared_ptr<TextMeasurer> measurer;
    return measurer;
}

} // namespace

Size TextMeasurer::measure(std::string_view text, const Font& font, const TextBox& box)
{
    TextAttributes attributes;
    attributes.font = font;
    return measure(AttributedString(std::string(text), attributes), box);
}

std::shared_ptr<TextMeasurer> TextMeasurer::currentShared()
{
    std::lock_guard lock(measurerMutex());
    auto& m = installed();
    // Made under the lock, so two threads asking at once get the same measurer.
    if (!m)
        m = makePangoMeasurer();
    return m;
}

TextMeasurer& TextMeasurer::current()
{
    // The installed measurer stays alive until it is replaced; callers use it within one call.
    return *currentShared();
}

void TextMeasurer::setCurrent(std::shared_ptr<TextMeasurer> measurer)
{
    std::lock_guard lock(measurerMutex());
    installed() = std::move(measurer);
}

ScopedTextMeasurer::ScopedTextMeasurer(std::shared_ptr<TextMeasurer> measurer)
{
    std::lock_guard lock(measurerMutex());
    // This may be null if none was made yet; putting null back makes the next request build the
    // Pango one. Nested scopes must end in reverse order.
    previous_ = installed();
    installed() = std::move(measurer);
}

ScopedTextMeasurer::~ScopedTextMeasurer()
{
    std::lock_guard lock(measurerMutex());
    installed() = std::move(previous_);
}

} // namespace tov::gfx
