// Text layout from several threads at once (the chat lays out rows off the
// main thread while the main thread draws).
#include "graphics/Context.h"
#include "graphics/TextMeasurer.h"
#include "support/graphics/PinnedFonts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tov::gfx {
namespace {

const bool pinned = testing::pinFonts();

TEST(TextThreads, LayoutsAreMadeAndDrawnConcurrently)
{
    ASSERT_TRUE(pinned);
    auto measurer = makePangoMeasurer();
    TextAttributes a;
    a.font = Font::systemFont(15);
    const auto shared = measurer->layout(AttributedString("共享 shared", a), {100});
    // A paragraph long enough to be broken into lines window by window.
    std::string paragraph;
    for (int i = 0; i < 300; ++i)
        paragraph += "段落 words ";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const auto layout = measurer->layout(
                    AttributedString("第" + std::to_string(t) + "行 row " + std::to_string(i % 7), a), {80});
                if (layout->lines().empty() || layout->size().width <= 0)
                    ++failures;
                // The faces installed are read once, whichever thread asks first.
                if (i == 0 &&
                    (!Font::installedFont("NotoSerifCJKsc-Bold", 15) ||
                     measurer->layout(AttributedString(paragraph, a), {80 + double(t)})->lines().size() < 100))
                    ++failures;
                BitmapContext c(Size{100, 30}, Opacity::Transparent, 2);
                shared->draw(c, {0, 0});
                if (i % 10 == 0)
                    measurer->purge();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace tov::gfx
