// The named pictures: drawn or decoded once and shared, within a bound on
// the pixels held, and emptied by the memory warning.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/FileUtil.h"
#include "graphics/Context.h"
#include "support/ScopedEnvironment.h"
#include "uikit/NamedImages.h"

namespace tov::ui {
namespace {

// Checks the shared picture cache by counting how many pictures are made while a piece of code
// looks names up. The fixture points the resource folder at the test's home, empties the cache and
// writes three small files there, so lookups find known pictures. The cache and its cost limit are
// static and outlive a test, so the destructor puts the limit back and empties the cache again.
class NamedPictures : public UIKitTest {
protected:
    NamedPictures()
    {
        environment.set("TOV_RESOURCES", home.path().string());
        NamedImages::removeAll();
        // All three files hold 10 x 10 pixels, the 2x one included, so each costs 10 * 10 * 4 =
        // 400 bytes once decoded.
        for (const char* name : {"tab.png", "tab@2x.png", "face.png"}) {
            gfx::BitmapContext c(Size{10, 10}, gfx::Opacity::Opaque, 1);
            const auto png = c.pngData();
            (void)fd::writeFileAtomically(home.path() / name, std::span<const std::uint8_t>(*png));
        }
    }
    ~NamedPictures() override
    {
        NamedImages::setCostLimit(16u << 20);
        NamedImages::removeAll();
    }
    // Pictures made while `use` ran.
    static std::uint64_t made(const std::function<void()>& use)
    {
        // The counter is never reset here, so only the difference across the call means anything.
        const auto before = NamedImages::madeCount();
        use();
        return NamedImages::madeCount() - before;
    }

    tov::testing::ScopedEnvironment environment;
};

TEST_F(NamedPictures, EachIsMadeOnceAndShared)
{
    int drawn = 0;
    NamedImages::registerDrawing("dot", [&](double scale) {
        ++drawn;
        return gfx::Image::filled({4, 4}, {0, 0, 0, 255}, scale);
    });
    Ref<gfx::Image> first, again, tab, tabAgain;
    // Four lookups make two pictures: one drawing for \"dot\" and one decoded file that \"tab\"
    // and \"tab.png\" share.
    EXPECT_EQ(made([&] {
                  first = NamedImages::named("dot");
                  again = NamedImages::named("dot");
                  tab = NamedImages::named("tab");
                  tabAgain = NamedImages::named("tab.png");
              }),
              2u);
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(first, again);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->scale(), 2) << "the 2x file on a 2x screen";
    EXPECT_EQ(tab, tabAgain) << "with or without its extension";
    EXPECT_FALSE(NamedImages::named("missing"));
}

TEST_F(NamedPictures, TheCacheKeepsItsBoundAndEmptiesOnTheMemoryWarning)
{
    // One 10 x 10 picture is 400 bytes: room for two.
    NamedImages::setCostLimit(800);
    EXPECT_EQ(made([] {
                  NamedImages::named("face");
                  NamedImages::named("tab");
              }),
              2u);
    // The two pictures cost exactly 800, so a total equal to the limit still fits and neither was
    // dropped.
    EXPECT_EQ(made([] { NamedImages::named("face"); }), 0u);
    NamedImages::setCostLimit(400);
    NamedImages::removeAll();
    EXPECT_EQ(made([] {
                  NamedImages::named("face");
                  NamedImages::named("tab");
                  NamedImages::named("face");
              }),
              3u)
        << "one fits: each pushes the other out";
    NamedImages::setCostLimit(16u << 20);
    // The last lookup above left \"face\" in the cache, and raising the limit does not drop it.
    // This proves it is held before the warning, so the next count of one is due to the warning.
    EXPECT_EQ(made([] { NamedImages::named("face"); }), 0u);
    UIApplication::sharedApplication().receiveMemoryWarning();
    EXPECT_EQ(made([] { NamedImages::named("face"); }), 1u) << "made again after the warning";
}

} // namespace
} // namespace tov::ui
