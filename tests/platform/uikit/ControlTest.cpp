// Controls and buttons: states, values by state, target-action through
// real touches.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "uikit/ActionSender.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

namespace tov::ui {
namespace {

using S = UIControlState;
using E = UIControlEvents;

// The button does not keep its targets alive: a test can drop its only reference, and later
// touches pass the target over.
class Target : public fd::Object {
public:
    void pressed(UIControl&) { ++presses; }
    int presses = 0;
};

class Controls : public UIKitTest {
protected:
    UIApplication& app = UIApplication::sharedApplication();
};

TEST_F(Controls, ValuesByStateFallBackToNormal)
{
    auto b = UIButton::buttonWithType(UIButtonType::Custom);
    const auto normalImage = gfx::Image::filled({10, 10}, {255, 0, 0, 255});
    const auto pressedImage = gfx::Image::filled({10, 10}, {0, 0, 255, 255});
    b->setTitle("正常", S::Normal);
    b->setTitle("按下", S::Highlighted);
    b->setTitle("选中", S::Selected);
    b->setTitleColor(Color::rgb(0, 1, 0), S::Disabled);
    b->setImage(normalImage, S::Normal);
    b->setImage(pressedImage, S::Highlighted);
    // Given for the two states together, so neither being selected nor being pressed is enough to
    // show it.
    b->setBackgroundImage(pressedImage, S::Selected | S::Highlighted);
    struct Case {
        bool highlighted, selected, enabled;
        const char* title;
        const gfx::Image* image;
        const gfx::Image* background;
        Color color;
    };
    // The fourth row is the telling one. Nothing but the background was given for selected and
    // highlighted together, so the title is the selected one, not the highlighted one. No image
    // was given for selected, so the normal image shows instead of the pressed one. No normal
    // background exists, so the other rows expect none.
    const Case cases[] = {
        {false, false, true, "正常", normalImage.get(), nullptr, Color::white()},
        {true, false, true, "按下", pressedImage.get(), nullptr, Color::white()},
        {false, true, true, "选中", normalImage.get(), nullptr, Color::white()},
        {true, true, true, "选中", normalImage.get(), pressedImage.get(), Color::white()},
        {false, false, false, "正常", normalImage.get(), nullptr, Color::rgb(0, 1, 0)},
    };
    for (const Case& c : cases) {
        // All three flags are set for each row, so nothing carries over from the row before.
        b->setHighlighted(c.highlighted);
        b->setSelected(c.selected);
        b->setEnabled(c.enabled);
        EXPECT_EQ(b->currentTitle(), c.title);
        EXPECT_EQ(b->titleLabel().text(), c.title) << "the label follows at once";
        EXPECT_EQ(b->currentImage().get(), c.image) << c.title;
        EXPECT_EQ(b->currentBackgroundImage().get(), c.background) << c.title;
        EXPECT_EQ(b->currentTitleColor(), c.color) << c.title;
    }
    // The last row left the button disabled and neither selected nor highlighted, so the state is
    // that one flag alone.
    EXPECT_EQ(b->state(), S::Disabled);
    auto system = UIButton::buttonWithType(UIButtonType::System);
    system->setTitle("Go", S::Normal);
    EXPECT_EQ(system->currentTitleColor(), Color::rgb(0, 122 / 255.0, 1));
    // No colour was set for the highlighted state; the fading comes from the button type and
    // changes only the alpha.
    system->setHighlighted(true);
    EXPECT_EQ(system->currentTitleColor().alpha, 0.2) << "a system button's title fades while pressed";
}

// A disabled button dims the pictures it falls back to, not one given for
// the disabled state itself (a group's chosen button is often drawn so).
TEST_F(Controls, ADisabledButtonDrawsItsOwnDisabledPictureAsGiven)
{
    auto window = showWindow();
    const gfx::Rgba8 orange{229, 113, 30, 255};
    const auto picture = gfx::Image::filled({10, 10}, orange);
    struct Case {
        const char* name;
        S givenFor;
        bool background;
        bool adjusts;
        bool dimmed;
    };
    // A picture is dimmed only when it is a fallback and the button is asked to adjust it. The
    // first two rows fail the one condition, the last row the other.
    const Case cases[] = {
        {"own disabled background", S::Disabled, true, true, false},
        {"own disabled image", S::Disabled, false, true, false},
        {"normal background", S::Normal, true, true, true},
        {"normal image", S::Normal, false, true, true},
        {"normal background, no dimming asked", S::Normal, true, false, false},
    };
    // Each button gets its own strip, 40 high and 50 apart, so an earlier one cannot cover the
    // pixel that is read.
    double y = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = fd::make<UIButton>(Rect{{0, y}, {100, 40}});
        if (c.background)
            button->setBackgroundImage(picture, c.givenFor);
        else
            button->setImage(picture, c.givenFor);
        button->setAdjustsImageWhenDisabled(c.adjusts);
        // Disabled before its first frame, so the drawn pixel never belonged to an enabled button.
        button->setEnabled(false);
        window->addSubview(button);
        drain();
        // The middle of the button, in pixels at scale 2.
        const gfx::Rgba8 drawn = driver.render()->bitmap().pixel(100, static_cast<std::uint32_t>(2 * y + 40));
        // Dimmed means darker: both parts must fall. A picture merely made transparent over the
        // white window would raise them instead.
        if (c.dimmed) {
            EXPECT_LT(drawn.r, orange.r);
            EXPECT_LT(drawn.g, orange.g);
        } else {
            EXPECT_EQ(drawn, orange);
        }
        y += 50;
    }
}

TEST_F(Controls, TouchesSendTheirControlEvents)
{
    auto window = showWindow();
    auto button = fd::make<UIButton>(Rect{{100, 100}, {100, 40}});
    button->setTitle("OK", S::Normal);
    window->addSubview(button);
    auto target = fd::make<Target>();
    // The target is the only listener for a touch let go inside, so its count stands for that
    // event, while the list below records the others.
    button->addTarget(target, &Target::pressed, E::TouchUpInside);
    std::vector<E> seen;
    button->addAction([&](UIControl&, const UIEvent*) { seen.push_back(E::TouchDown); }, E::TouchDown);
    button->addAction([&](UIControl&, const UIEvent*) { seen.push_back(E::TouchUpOutside); }, E::TouchUpOutside);
    button->addAction([&](UIControl&, const UIEvent*) { seen.push_back(E::TouchDragExit); }, E::TouchDragExit);
    drain();

    ASSERT_TRUE(driver.tap(testing::Finder::text("OK")));
    EXPECT_EQ(target->presses, 1);
    // No drag or outside event may appear for a plain tap. The touch up is missing here because
    // only the target listens for it.
    EXPECT_EQ(seen, (std::vector<E>{E::TouchDown}));
    EXPECT_FALSE(button->isHighlighted());

    seen.clear();
    app.touchDown({150, 120});
    EXPECT_TRUE(button->isHighlighted()) << "highlighted while pressed";
    EXPECT_TRUE(button->isTracking());
    // The button ends at 140, so 200 is 60 points below it, within the margin, and the press goes
    // on.
    app.touchMove({150, 200});
    EXPECT_TRUE(button->isHighlighted()) << "still inside the 70-point margin";
    // At 300 the finger is 160 points below the button, outside the margin. This ends the
    // highlight and sends the drag exit once.
    app.touchMove({150, 300});
    EXPECT_FALSE(button->isHighlighted());
    app.touchUp({150, 300});
    EXPECT_EQ(target->presses, 1) << "let go outside";
    EXPECT_EQ(seen, (std::vector<E>{E::TouchDown, E::TouchDragExit, E::TouchUpOutside}));

    button->setEnabled(false);
    // The tap itself still reports success on a disabled button, so only the unchanged count shows
    // that nothing was sent.
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(target->presses, 1) << "a disabled button sends nothing";
    button->setEnabled(true);

    button->removeTarget(target.get(), E::TouchUpInside);
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(target->presses, 1) << "removed";
    button->addTarget(target, &Target::pressed, E::TouchUpInside);
    // The only reference is dropped while the button still has its entry, which must then be
    // skipped and not called.
    target.reset();
    ASSERT_TRUE(driver.tap(*button)) << "a target that is gone is skipped";
    // The entry of the lost target still counts: touch up inside is listed although no one is left
    // to hear it.
    EXPECT_EQ(button->allControlEvents(), E::TouchUpInside | E::TouchDown | E::TouchUpOutside | E::TouchDragExit);
}

TEST_F(Controls, TheSameTargetAndMethodAddedAgainActsOnce)
{
    auto window = showWindow();
    auto button = fd::make<UIButton>(Rect{{100, 100}, {100, 40}});
    button->setTitle("OK", S::Normal);
    window->addSubview(button);
    auto target = fd::make<Target>();
    // An entry is told apart by target, method and event, so these three calls leave one entry.
    // The same pair for touch down is a second one.
    for (int i = 0; i < 3; ++i)
        button->addTarget(target, &Target::pressed, E::TouchUpInside);
    button->addTarget(target, &Target::pressed, E::TouchDown);
    drain();
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(target->presses, 2) << "once on touch down, once on touch up";
    auto other = fd::make<Target>();
    button->addTarget(other, &Target::pressed, E::TouchUpInside);
    ASSERT_TRUE(driver.tap(*button));
    // The second tap again adds one for touch down and one for touch up, 2 + 2 = 4; the new target
    // hears only the touch up.
    EXPECT_EQ(target->presses, 4);
    EXPECT_EQ(other->presses, 1) << "another target is another entry";
}

TEST_F(Controls, ButtonContentLayout)
{
    auto window = showWindow();
    auto b = fd::make<UIButton>(Rect{{0, 0}, {200, 60}});
    b->setImage(gfx::Image::filled({20, 20}, {255, 0, 0, 255}), S::Normal);
    b->setTitle("abcd", S::Normal); // 15 pt: 30 wide, 19 high (rounded up) with fixed metrics
    window->addSubview(b);
    drain();
    // Image and title together are 20 + 30 = 50 wide, so the image starts at (200 - 50) / 2 = 75
    // and the title right after it at 95. Each is centred in the height by itself: (60 - 20) / 2 =
    // 20 and (60 - 19) / 2 = 20.5.
    EXPECT_EQ(b->imageView().frame(), (Rect{{75, 20}, {20, 20}})) << "image and title centred together";
    EXPECT_EQ(b->titleLabel().frame(), (Rect{{95, 20.5}, {30, 19}}));
    // The insets are in the order top, left, bottom, right. Centring splits the space that is
    // left, so a left inset of 10 moves the title by 5, and a top inset of 4 moves the image by 2.
    b->setTitleEdgeInsets({0, 10, 0, 0});
    b->setImageEdgeInsets({4, 0, 0, 0});
    drain();
    EXPECT_EQ(b->titleLabel().frame().minX(), 100) << "half the inset when centred";
    EXPECT_EQ(b->imageView().frame().minY(), 22);
    b->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Left);
    b->setContentEdgeInsets({0, 8, 0, 8});
    // Both are cleared so that only the content inset of 8 counts from here on: the image starts
    // at 8 and the title at 8 + 20 = 28.
    b->setTitleEdgeInsets({});
    b->setImageEdgeInsets({});
    drain();
    EXPECT_EQ(b->imageView().frame().minX(), 8);
    EXPECT_EQ(b->titleLabel().frame().minX(), 28);
    // The width is 8 + 20 + 30 + 8 = 66, and the height that of the taller part, the image.
    EXPECT_EQ(b->sizeThatFits({}), (Size{66, 20}));
    b->setBackgroundImage(gfx::Image::filled({100, 44}, {0, 0, 0, 255}), S::Normal);
    EXPECT_EQ(b->sizeThatFits({}), (Size{100, 44})) << "at least the background image";
    // Null takes the normal image away, and with no image to fall back to the view for it is
    // hidden.
    b->setImage(nullptr, S::Normal);
    drain();
    EXPECT_TRUE(b->imageView().isHidden());
}

// Work a tap starts holds the button disabled until it is done: the second
// tap of a double tap does nothing, a tap after it works again; a hold
// outside an action holds nothing.
TEST_F(Controls, ATapsWorkHoldsItsButtonUntilDone)
{
    auto window = showWindow();
    auto b = UIButton::buttonWithType(UIButtonType::Custom);
    b->setFrame(Rect{{20, 100}, {100, 40}});
    window->addSubview(b);
    // Keeps the function that ends each hold, so the test itself decides when the work is done.
    std::vector<std::function<void()>> holds;
    // The hold has to be taken while the action runs, as that is when the sending button is known.
    // Calling the returned function lets the button go.
    b->addAction([&](UIControl&, const UIEvent*) { holds.push_back(ActionSender::holdDisabled()); }, E::TouchUpInside);
    drain();
    ASSERT_TRUE(driver.tap(*b));
    EXPECT_FALSE(b->isEnabled());
    (void)driver.tap(*b);
    EXPECT_EQ(holds.size(), 1u) << "the second tap found it disabled";
    holds.front()();
    EXPECT_TRUE(b->isEnabled());
    // Ending the same hold twice is harmless: the button stays enabled, and the next tap takes a
    // new hold of its own.
    holds.front()();
    ASSERT_TRUE(driver.tap(*b));
    EXPECT_EQ(holds.size(), 2u);
    holds.back()();
    EXPECT_TRUE(b->isEnabled());
    // Even with no sender there is a function to call, so shared code can end its hold without
    // asking whether a tap started it.
    ActionSender::holdDisabled()();
    EXPECT_TRUE(b->isEnabled()) << "outside an action nothing is held";
}

} // namespace
} // namespace tov::ui
