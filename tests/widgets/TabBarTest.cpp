// The custom tab bar (the three layout strategies, selection and highlight,
// gradient, background pictures, item icons) and its controller (bar
// thickness, child frames, hiding the bar, selection with the delegate's
// veto and notice, the transitions), with pictures of a bar in each strategy.
#include "device/Device.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"
#include "uikit/Display.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "widgets/tabbar/CustomTabBarController.h"
#include "widgets/tabbar/CustomTestTabBarController.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tov::ui {

namespace {

// Draws a 30 x 30 point picture at the device's screen scale: an ellipse for 0, a square for 1 and
// a triangle for any other number. The shape leaves a margin inside the picture, and the rest
// stays transparent, so a test that places the picture is measuring the full 30 x 30 and not the
// grey part.
fd::Ref<gfx::Image> icon(int shape)
{
    gfx::BitmapContext context({30, 30}, gfx::Opacity::Transparent, device::Device::settings().screenScale);
    context.setFillColor(Color::grey(0.85));
    if (shape == 0)
        context.fillEllipseInRect(Rect{{3, 3}, {24, 24}});
    else if (shape == 1)
        context.fillRect(Rect{{4, 4}, {22, 22}});
    else {
        context.beginPath();
        context.moveTo({15, 2});
        context.addLineTo({28, 27});
        context.addLineTo({2, 27});
        context.closePath();
        context.fillPath();
    }
    return context.makeImage();
}

// An item without an icon. The bar lays items out by the size each one carries, so the size is set
// here, before the item is handed to a bar.
fd::Ref<CustomTabBarItem> sizedItem(Size size, std::string title = {})
{
    auto item = CustomTabBarItem::itemWithTitle(std::move(title), nullptr);
    item->setSize(size);
    return item;
}

class TabBars : public UIKitTest {};

TEST_F(TabBars, StrategiesPlaceTheItemsAlongTheBar)
{
    // One row of the table: the bar's setup, the sizes put in, and the expected origin of each
    // item with the expected content size. The vectors items and origins must have the same
    // length, because the loop indexes both with one counter.
    struct Case {
        const char* name;
        CustomTabBarPosition position;
        Size bar;
        CustomTabBarLayoutStrategy strategy;
        double padding;
        std::vector<Size> items;
        std::vector<Point> origins;
        Size content;
    };
    // Worked values. Fill on a bar of 100 with 40 + 30 leaves 30 for the single gap, so the second
    // item starts at 70 and the padding of 4 has no effect; with 120 in 100 the gap is 0, not
    // negative. Centred with 60 + 10 + 60 = 130 in 320 starts at 95, then 165; with 150 in 100 it
    // starts at -25, so both ends overhang alike. From the start, each item begins 40 + 5 after
    // the one before.
    const Case cases[] = {
        {"fill, left", CustomTabBarPosition::Left, {60, 100}, CustomTabBarLayoutStrategy::Fill, 4,
         {{60, 40}, {60, 30}}, {{0, 0}, {0, 70}}, {60, 100}},
        {"fill, one item keeps the padding", CustomTabBarPosition::Left, {60, 100}, CustomTabBarLayoutStrategy::Fill, 4,
         {{60, 40}}, {{0, 0}}, {60, 40}},
        {"fill, longer than the bar", CustomTabBarPosition::Bottom, {100, 49}, CustomTabBarLayoutStrategy::Fill, 4,
         {{60, 49}, {60, 49}}, {{0, 0}, {60, 0}}, {120, 49}},
        {"centred, bottom", CustomTabBarPosition::Bottom, {320, 49}, CustomTabBarLayoutStrategy::Centred, 10,
         {{60, 49}, {60, 49}}, {{95, 0}, {165, 0}}, {225, 49}},
        {"centred, longer than the bar", CustomTabBarPosition::Top, {100, 49}, CustomTabBarLayoutStrategy::Centred, 0,
         {{75, 49}, {75, 49}}, {{-25, 0}, {50, 0}}, {125, 49}},
        {"from the start, right", CustomTabBarPosition::Right, {60, 300}, CustomTabBarLayoutStrategy::FromStart, 5,
         {{60, 40}, {60, 40}, {60, 40}}, {{0, 0}, {0, 45}, {0, 90}}, {60, 130}},
    };
    for (const Case& c : cases) {
        auto bar = fd::make<CustomTabBar>(Rect{{0, 0}, c.bar});
        bar->setPosition(c.position);
        bar->setLayoutStrategy(c.strategy);
        bar->setItemPadding(c.padding);
        std::vector<fd::Ref<CustomTabBarItem>> items;
        for (Size size : c.items)
            items.push_back(sizedItem(size));
        bar->setItems(items);
        // The origins are read straight afterwards, so the layout pass is forced here instead of
        // being left to the next frame.
        bar->layoutIfNeeded();
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->frame().origin, c.origins[i]) << c.name << " item " << i;
        // The content runs from the bar's own origin to the end of the last item and so includes
        // the leading space of a centred bar: 165 + 60 = 225, not the 130 the items take up.
        EXPECT_EQ(bar->contentSize(), c.content) << c.name;
    }
}

TEST_F(TabBars, SelectionMovesTheHighlight)
{
    auto bar = fd::make<CustomTabBar>(Rect{{0, 0}, {320, 49}});
    ASSERT_TRUE(bar->itemHighlightView()) << "built at creation";
    bar->setPosition(CustomTabBarPosition::Bottom);
    auto first = sizedItem({60, 49});
    auto second = sizedItem({60, 49});
    bar->setItems({first, second});
    bar->layoutIfNeeded();
    // Items added later lie above the highlight.
    EXPECT_LT(std::find(bar->subviews().begin(), bar->subviews().end(), bar->itemHighlightView()) -
                  bar->subviews().begin(),
              std::find(bar->subviews().begin(), bar->subviews().end(), first) - bar->subviews().begin());

    bar->selectItemAtIndex(1);
    EXPECT_TRUE(second->isSelected());
    // The highlight covers the item along the bar and is inset by 2 on both sides across it: 49 -
    // 2 - 2 = 45. The x of 60 also shows that, with the bar's default strategy and padding, the
    // second item follows the first without a gap.
    EXPECT_EQ(bar->itemHighlightView()->frame(), (Rect{{60, 2}, {60, 45}}));
    EXPECT_FALSE(bar->itemHighlightView()->isHidden());
    // The bar has two items, so 5 is out of range. Such an index clears the selection and hides
    // the highlight; it is neither clamped to the last item nor ignored.
    bar->selectItemAtIndex(5);
    EXPECT_FALSE(second->isSelected());
    EXPECT_EQ(bar->selectedItemIndex(), CustomTabBar::kNoSelection);
    EXPECT_TRUE(bar->itemHighlightView()->isHidden());

    bar->setPosition(CustomTabBarPosition::Left);
    bar->selectItemAtIndex(0);
    // On a vertical bar the inset changes axis: x is 2 and the width 60 - 4 = 56, while the height
    // stays the item's full 49.
    EXPECT_EQ(bar->itemHighlightView()->frame(), (Rect{{2, 0}, {56, 49}}));
    bar->setShowsItemHighlight(false);
    EXPECT_TRUE(bar->itemHighlightView()->isHidden());

    // A new list takes the old buttons off the bar; the same list changes nothing.
    auto third = sizedItem({60, 49});
    // Replacing the list must detach the old items as well as add the new one, otherwise the old
    // buttons would stay on the bar and take touches.
    bar->setItems({third});
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(third->superview(), bar.get());
}

TEST_F(TabBars, TheGradientBrightensTheTintAndBackgroundsReplaceIt)
{
    auto bar = fd::make<CustomTabBar>(Rect{{0, 0}, {320, 49}});
    ASSERT_EQ(bar->gradientColors().size(), 4u);
    EXPECT_NEAR(bar->gradientColors()[0].red, 0.2, 1e-6) << "black brightened by 0.2";
    bar->setTintColor(Color::rgb(0.5, 0.25, 0));
    // The steps add 0.2, 0.15, 0.1 and 0 to the brightness and keep hue and saturation. That is
    // why green stays half of red: the first stop is 0.7 and 0.35, where adding 0.2 to each
    // channel would give 0.45 for green. Blue stays 0 for the same reason.
    const double expected[] = {0.7, 0.65, 0.6, 0.5};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(bar->gradientColors()[i].red, expected[i], 1e-6) << i;
        EXPECT_NEAR(bar->gradientColors()[i].green, expected[i] / 2, 1e-6) << i;
        EXPECT_NEAR(bar->gradientColors()[i].blue, 0, 1e-6) << i;
    }

    const auto tile = gfx::Image::filled({4, 4}, gfx::Rgba8{10, 20, 30, 255});
    bar->setBackgroundImage(tile);
    ASSERT_TRUE(bar->backgroundView());
    // The first subview is drawn first, so the background has to sit at the front of this list to
    // stay behind the highlight and the items.
    EXPECT_EQ(bar->subviews().front(), bar->backgroundView());
    // A plain picture is tiled as a pattern colour on an ordinary view. One with cap insets has to
    // be stretched, which takes an image view, so the second call must swap the view for one of
    // another class and put it back at the bottom of the stack.
    EXPECT_FALSE(bar->backgroundView()->isKindOfClass("UIImageView"));
    EXPECT_TRUE(bar->backgroundView()->backgroundColor()->pattern);
    bar->setBackgroundImage(tile->resizable({1, 1, 1, 1}));
    EXPECT_TRUE(bar->backgroundView()->isKindOfClass("UIImageView"));
    EXPECT_EQ(bar->subviews().front(), bar->backgroundView());
    bar->setBackgroundImage(nullptr);
    EXPECT_FALSE(bar->backgroundView());
}

TEST_F(TabBars, ItemsCentreTheirIconAndRaiseItForATitle)
{
    auto plain = CustomTabBarItem::itemWithTitle("", icon(0));
    // Across: (60 - 30) / 2 = 15. Up: (49 - 30) / 2 = 9.5, floored to 9 and taken from the bottom
    // edge, which gives a y of 10. Flooring from the top would give 9.
    plain->setSize({60, 49});
    // Centred: x floor(15), y floor(9.5) measured from the bottom edge.
    EXPECT_EQ(plain->imageRect(), (Rect{{15, 49 - 9 - 30}, {30, 30}}));
    auto titled = CustomTabBarItem::itemWithTitle("首页", icon(0));
    titled->setSize({60, 49});
    // With a title the icon stands 14 above the bottom edge instead of 9, so its y is 5 and its
    // lower edge 35.
    EXPECT_EQ(titled->imageRect(), (Rect{{15, 49 - 14 - 30}, {30, 30}}));
    titled->layoutIfNeeded();
    EXPECT_EQ(titled->titleLabel().frame().minY(), 32);

    EXPECT_EQ(titled->titleFontSize(), 12);
    titled->setTitleFontSize(20);
    EXPECT_EQ(titled->titleFontSize(), 20);
    EXPECT_EQ(titled->titleLabel().font().pointSize(), 12);
    // The colour is set while the item is still unselected; it is the selection below that brings
    // it onto the label.
    titled->setSelectedTitleColor(Color::rgb(1, 1, 0));
    titled->setSelected(true);
    EXPECT_TRUE(titled->isSelectedByUser());
    EXPECT_EQ(titled->titleLabel().textColor(), Color::rgb(1, 1, 0));
}

// Gives the controller its button sizes and records what it asks and tells. The two directions get
// clearly different thicknesses, 150 and 49, so a bar that kept the size of its former position
// would show up in the frames.
class SizingDelegate : public CustomTabBarControllerDelegate {
public:
    Size sizeOfItemForViewController(CustomTabBarController&, UIViewController&, std::size_t,
                                     CustomTabBarPosition position) override
    {
        const bool vertical = position == CustomTabBarPosition::Left || position == CustomTabBarPosition::Right;
        return vertical ? Size{150, 60} : Size{60, 49};
    }
    // The delegate claims to answer the question just while a veto is set. Tests that leave the
    // veto empty therefore exercise the controller with a delegate that has no say in the
    // selection.
    bool answersShouldSelect() const override { return veto.has_value(); }
    bool answersDidSelect() const override { return true; }
    bool shouldSelectViewController(CustomTabBarController&, UIViewController&, std::size_t index) override
    {
        asked.push_back(index);
        // Compares an index with an optional. An empty optional equals no index, so without a veto
        // this would allow every tab.
        return index != veto;
    }
    void didSelectViewController(CustomTabBarController&, UIViewController&, std::size_t index) override
    {
        told.push_back(index);
    }
    std::optional<std::size_t> veto;
    // The indices the controller asked about, in order, refused ones included.
    std::vector<std::size_t> asked;
    // The indices reported as selected, in order. Tests clear it before the switch they want to
    // look at.
    std::vector<std::size_t> told;
};

// A shown window whose root is a custom tab bar controller with the sizing delegate. The
// controller starts without children, so each test can set the position and animation before it
// hands them over.
class TabBarControllers : public UIKitTest {
protected:
    // The delegate has a default initialiser and so exists before this body uses it. The drain
    // finishes the work queued by showing the window, so that a test starts from a settled screen.
    TabBarControllers()
    {
        window = showWindow();
        controller = fd::make<CustomTabBarController>(delegate);
        window->setRootViewController(controller);
        drain();
    }
    // Makes plain child controllers titled "tab 0", "tab 1" and so on. The titles matter: tests
    // find the button to tap by its text.
    std::vector<fd::Ref<UIViewController>> children(int count)
    {
        std::vector<fd::Ref<UIViewController>> out;
        for (int i = 0; i < count; ++i) {
            auto child = fd::make<UIViewController>();
            ct_setTabBarItem(*child, CustomTabBarItem::itemWithTitle("tab " + std::to_string(i), nullptr));
            out.push_back(child);
        }
        return out;
    }

    std::shared_ptr<SizingDelegate> delegate = std::make_shared<SizingDelegate>();
    Ref<UIWindow> window;
    fd::Ref<CustomTabBarController> controller;
};

TEST_F(TabBarControllers, TheBarIsAsThickAsTheFirstButton)
{
    EXPECT_EQ(controller->widthOrHeightOfTabBarForPosition(CustomTabBarPosition::Left), 150);
    controller->setViewControllers(children(3));
    drain();
    EXPECT_EQ(controller->tabBar().frame(), (Rect{{0, 0}, {150, 568}}));
    EXPECT_EQ(controller->selectedIndex(), 0u);
    // The child gets what the bar leaves of the 320 point wide screen: 320 - 150 = 170, starting
    // where the bar ends.
    EXPECT_EQ(controller->viewControllers()[0]->view().frame(), (Rect{{150, 0}, {170, 568}}));
    EXPECT_EQ(controller->tabBarItems()[1]->frame().size, (Size{150, 60}));
    EXPECT_EQ(delegate->told, std::vector<std::size_t>{}) << "not told of the first selection";

    // The position changes while children are already shown, so the controller has to ask for the
    // button size again and lay out both bar and child: 49 high at y 519, with the child in the
    // 519 above it.
    controller->setTabBarPosition(CustomTabBarPosition::Bottom);
    drain();
    EXPECT_EQ(controller->tabBar().frame(), (Rect{{0, 568 - 49}, {320, 49}}));
    EXPECT_EQ(controller->viewControllers()[0]->view().frame(), (Rect{{0, 0}, {320, 568 - 49}}));

    // The second argument asks for an animation. Half a second on the virtual clock is enough for
    // it to end, and only then is the final frame checked: the child takes the whole screen.
    controller->setTabBarHidden(true, true);
    EXPECT_TRUE(controller->isAnimationActive());
    clock.advance(0.5);
    EXPECT_FALSE(controller->isAnimationActive());
    EXPECT_EQ(controller->viewControllers()[0]->view().frame(), (Rect{{0, 0}, {320, 568}}));
    // Without the animation argument the child's frame is back to 519 high with no step of the
    // clock in between.
    controller->setTabBarHidden(false);
    EXPECT_EQ(controller->viewControllers()[0]->view().frame(), (Rect{{0, 0}, {320, 568 - 49}}));
}

TEST_F(TabBarControllers, TappingATabAsksTheDelegateAndSwitches)
{
    auto kids = children(3);
    // The third child is wrapped, and the controller is given the wrapper. The button on the bar
    // then comes from the item set on the navigation controller, so the test taps "nav" and not
    // "tab 2".
    auto nav = fd::make<UINavigationController>(kids[2]);
    ct_setTabBarItem(*nav, CustomTabBarItem::itemWithTitle("nav", nullptr));
    controller->setTabBarPosition(CustomTabBarPosition::Bottom);
    controller->setViewControllers({kids[0], kids[1], nav});
    drain();
    // Set after the children are in place, so the first selection is over and the delegate's
    // records hold the taps alone.
    delegate->veto = 1;
    ASSERT_TRUE(driver.tap(testing::Finder::text("tab 1")));
    // The refused tap leaves the selection where it was. That it also gives no notice shows in the
    // list checked further down, which holds 2 and no 1.
    EXPECT_EQ(controller->selectedIndex(), 0u);
    ASSERT_TRUE(driver.tap(testing::Finder::text("nav")));
    drain();
    EXPECT_EQ(controller->selectedIndex(), 2u);
    EXPECT_EQ(delegate->told, std::vector<std::size_t>{2});
    EXPECT_EQ(kids[0]->view().superview(), nullptr);
    EXPECT_EQ(nav->view().superview(), &controller->view());

    // Puts a second controller on the stack, so that a tap on the tab that is already selected has
    // something to pop.
    nav->pushViewController(fd::make<UIViewController>(), false);
    drain();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    ASSERT_TRUE(driver.tap(testing::Finder::text("nav")));
    driver.advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "the selected tab pops its navigation to the root";
    // The delegate is asked for the tap on the already selected tab too, hence the second 2. A
    // veto could therefore also hold back the pop to the root.
    EXPECT_EQ(delegate->asked, (std::vector<std::size_t>{1, 2, 2}));
}

TEST_F(TabBarControllers, ATabTappedAfterAClearedSelectionShowsItsOwnChild)
{
    auto kids = children(3);
    controller->setTabBarPosition(CustomTabBarPosition::Bottom);
    controller->setViewControllers(kids);
    drain();
    // Not a child: no tab is selected, and the first child's view stays.
    auto stranger = fd::make<UIViewController>();
    // From here the selected index no longer names the child on screen. The next switch has to
    // take away the view that is actually shown, and cannot find it through the index.
    controller->setSelectedViewController(stranger.get());
    EXPECT_EQ(controller->selectedIndex(), CustomTabBarController::kNoSelection);
    EXPECT_EQ(controller->tabBar().selectedItemIndex(), CustomTabBar::kNoSelection);
    EXPECT_EQ(kids[0]->view().superview(), &controller->view());

    ASSERT_TRUE(driver.tap(testing::Finder::text("tab 1")));
    drain();
    EXPECT_EQ(controller->selectedIndex(), 1u);
    EXPECT_TRUE(controller->tabBarItems()[1]->isSelected());
    EXPECT_EQ(kids[1]->view().superview(), &controller->view());
    EXPECT_EQ(kids[1]->view().frame(), (Rect{{0, 0}, {320, 568 - 49}}));
    // Checks that case: the first child's view is gone although no tab was selected when the tap
    // came. Otherwise two children would lie on top of each other.
    EXPECT_EQ(kids[0]->view().superview(), nullptr);
}

TEST_F(TabBarControllers, ThePresetIsACentredBottomBarWithoutHighlight)
{
    auto preset = fd::make<CustomTestTabBarController>(delegate);
    // Replaces the fixture's controller as the root, so the taps below reach the preset. It shares
    // the sizing delegate and therefore gets buttons of 60 x 49.
    window->setRootViewController(preset);
    auto kids = children(3);
    preset->setViewControllers(kids);
    drain();
    EXPECT_EQ(preset->tabBarPosition(), CustomTabBarPosition::Bottom);
    EXPECT_EQ(preset->animation(), CustomTabBarAnimation::SlideAndShrink);
    const CustomTabBar& bar = preset->tabBar();
    EXPECT_EQ(bar.frame(), (Rect{{0, 568 - 49}, {320, 49}}));
    EXPECT_EQ(bar.tintColor(), Color::rgb(143.0 / 255, 39.0 / 255, 47.0 / 255));
    // Three buttons of 60 with 10 between them, centred.
    std::vector<double> xs;
    for (const auto& item : preset->tabBarItems())
        xs.push_back(item->frame().minX());
    // 3 * 60 + 2 * 10 = 200, so the row starts at (320 - 200) / 2 = 60 and each button 70 after
    // the one before.
    EXPECT_EQ(xs, (std::vector<double>{60, 130, 200}));
    EXPECT_TRUE(bar.itemHighlightView()->isHidden());

    ASSERT_TRUE(driver.tap(testing::Finder::text("tab 2")));
    EXPECT_TRUE(preset->isAnimationActive()) << "sliding";
    driver.advance(1);
    EXPECT_EQ(preset->selectedIndex(), 2u);
    EXPECT_EQ(kids[2]->view().frame(), (Rect{{0, 0}, {320, 568 - 49}}));
    // Checked again after a tap, because selecting an item is what shows the highlight on a bar
    // that has it switched on.
    EXPECT_TRUE(bar.itemHighlightView()->isHidden());
}

TEST_F(TabBarControllers, TheActiveOptionsFollowTheStyleAndTheCurlTheDirection)
{
    using O = ui::UIViewAnimationOptions;
    auto kids = children(3);
    controller->setViewControllers(kids);
    drain();
    const struct {
        CustomTabBarAnimation animation;
        O down, up; // moving to a lower index, then to a higher one
    } cases[] = {{CustomTabBarAnimation::None, O::None, O::None},
                 {CustomTabBarAnimation::CrossDissolve, O::TransitionCrossDissolve, O::TransitionCrossDissolve},
                 {CustomTabBarAnimation::PageCurl, O::TransitionCurlDown, O::TransitionCurlUp},
                 {CustomTabBarAnimation::Slide, O::LayoutSubviews, O::LayoutSubviews},
                 {CustomTabBarAnimation::SlideAndShrink, O::LayoutSubviews, O::LayoutSubviews}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.animation));
        controller->setAnimation(c.animation);
        // Going to 2 first makes the step to 0 a move down and the later step to 1 a move up,
        // whichever tab the previous round ended on.
        controller->setSelectedIndex(2);
        clock.advance(1);
        controller->setSelectedIndex(0);
        // The options are read directly after the selection, before the clock moves. The one
        // second steps between the selections let each transition end, so that none starts while
        // another is running.
        EXPECT_EQ(controller->currentActiveAnimationOptions(), c.down);
        clock.advance(1);
        controller->setSelectedIndex(1);
        EXPECT_EQ(controller->currentActiveAnimationOptions(), c.up);
        clock.advance(1);
    }
}

TEST_F(TabBarControllers, TransitionsMoveTheViews)
{
    struct Case {
        CustomTabBarAnimation animation;
        double duration;
    };
    // The expected durations are the float 0.3f widened to double. It differs from the double 0.3
    // in the last digits, and the comparison below is exact, so a plain 0.3 would fail.
    const Case cases[] = {{CustomTabBarAnimation::None, 0},
                          {CustomTabBarAnimation::CrossDissolve, double(0.3f)},
                          {CustomTabBarAnimation::PageCurl, double(0.3f)},
                          {CustomTabBarAnimation::Slide, double(0.3f)},
                          {CustomTabBarAnimation::SlideAndShrink, double(0.3f)}};
    controller->setTabBarPosition(CustomTabBarPosition::Bottom);
    auto kids = children(3);
    controller->setViewControllers(kids);
    drain();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.animation));
        controller->setAnimation(c.animation);
        // The duration is not set anywhere in the test: choosing the animation sets it as well,
        // and None brings it back to 0.
        EXPECT_EQ(controller->animationDuration(), c.duration);
        controller->setSelectedIndex(2);
        clock.advance(1);
        // The move to 2 was preparation. Its notice is dropped here so that the final check sees
        // the move to 0 alone.
        delegate->told.clear();
        UIView& from = kids[2]->view();
        controller->setSelectedIndex(0);
        const bool slides = c.animation == CustomTabBarAnimation::Slide || c.animation == CustomTabBarAnimation::SlideAndShrink;
        EXPECT_EQ(controller->isAnimationActive(), slides);
        // Holds for all five styles, None included: the bar takes no touches from the selection
        // until the clock moves on, so a second tap cannot start a switch in the middle of one.
        // The active flag, in contrast, is set just for the two sliding styles.
        EXPECT_FALSE(controller->tabBar().isUserInteractionEnabled());
        // The clock has not moved yet, but the view's centre already holds the end value of the
        // slide: half the width, 160, plus one full width of 320.
        if (slides) {
            // Moving to a lower index: the old view leaves to the right.
            EXPECT_EQ(from.center().x, 320 + 160);
        }
        clock.advance(1);
        EXPECT_FALSE(controller->isAnimationActive());
        EXPECT_TRUE(controller->tabBar().isUserInteractionEnabled());
        EXPECT_EQ(from.superview(), nullptr);
        // Whatever the style did on the way, shrinking or fading, the new child must end at its
        // full size and opacity.
        EXPECT_EQ(kids[0]->view().frame(), (Rect{{0, 0}, {320, 568 - 49}}));
        EXPECT_EQ(kids[0]->view().alpha(), 1);
        EXPECT_EQ(delegate->told, std::vector<std::size_t>{0});
    }
}

// The curl to a higher tab lifts the old child's bottom edge and rolls it
// up, to a lower tab its top edge and rolls it down. Part way, what the
// curl has passed shows the new child as it is, what it has not reached
// the old child as it is, and between them lies the curl and the old
// page's pale back (a cross-fade would show a mix of both everywhere).
TEST_F(TabBarControllers, ThePageCurlRollsTheOldChildAwayOverTheNew)
{
    // Each colour has a channel of 40. An even mix of the two has 50 in green, so no mix can pass
    // for the pale back of the page, whose darkest channel must exceed 150.
    const gfx::Rgba8 red{220, 40, 40, 255}, blue{40, 60, 200, 255};
    controller->setTabBarPosition(CustomTabBarPosition::Bottom);
    controller->setAnimation(CustomTabBarAnimation::PageCurl);
    auto kids = children(2);
    for (auto [kid, c] : {std::pair{kids[0], red}, std::pair{kids[1], blue}})
        kid->view().setBackgroundColor(Color::rgb(c.r / 255.0, c.g / 255.0, c.b / 255.0));
    controller->setViewControllers(kids);
    drain();
    // The children's page is 320 x 519 points above the bar.
    const Point top{20, 15}, bottom{20, 500};
    struct Case {
        const char* tab;
        std::size_t from, to;
        Point uncovered, untouched, turned;
    };
    // The second row is the first one mirrored: the covered and uncovered ends change places, and
    // the point on the turned page moves from 310 below the top to 310 above the bottom, y 209.
    // The rows depend on their order, because the second starts from the tab the first one
    // selected.
    const Case cases[] = {{"tab 1", 0, 1, bottom, top, {160, 310}}, {"tab 0", 1, 0, top, bottom, {160, 519 - 310}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        const gfx::Rgba8 oldColour = c.from == 0 ? red : blue, newColour = c.to == 0 ? red : blue;
        delegate->told.clear();
        const double start = dispatch::Clock::now();
        ASSERT_TRUE(driver.tap(testing::Finder::text(c.tab)));
        // Stops at 40 % of the transition counted from before the tap. The time that the tap
        // itself took on the clock is subtracted, so the curl is at the same point in every run:
        // 0.4 * 0.3 = 0.12 s.
        clock.advance(start + 0.4 * controller->animationDuration() - dispatch::Clock::now());
        // A frame now, not at the last frame time of the animation.
        Display::shared().setNeedsFrame();
        const gfx::Bitmap part = driver.render()->bitmap();
        // Turns a point into a pixel of a picture with two pixels to the point: the probe at (20,
        // 15) reads pixel (40, 30).
        auto at = [&](const gfx::Bitmap& b, Point p) {
            return b.pixel(std::uint32_t(p.x * 2), std::uint32_t(p.y * 2));
        };
        EXPECT_EQ(at(part, c.uncovered), newColour) << "the new child, uncovered";
        EXPECT_EQ(at(part, c.untouched), oldColour) << "the old child, not reached yet";
        const gfx::Rgba8 back = at(part, c.turned);
        EXPECT_NE(back, oldColour);
        EXPECT_NE(back, newColour);
        EXPECT_GT(std::min({back.r, back.g, back.b}), 150) << "the page's back shows pale";
        EXPECT_TRUE(screenMatchesFullRedraw());
        EXPECT_FALSE(controller->tabBar().isUserInteractionEnabled());
        // The notice belongs to the end of the transition. It is still missing here and appears
        // once below.
        EXPECT_EQ(delegate->told, std::vector<std::size_t>{});

        clock.advance(1);
        drain();
        const gfx::Bitmap after = driver.render()->bitmap();
        for (Point p : {top, c.turned, bottom})
            EXPECT_EQ(at(after, p), newColour);
        EXPECT_EQ(kids[c.from]->view().superview(), nullptr);
        // The same view comes back in the other direction, so an animation left on its layer would
        // still act on it then.
        EXPECT_TRUE(kids[c.from]->view().layer().animationKeys().empty());
        EXPECT_TRUE(controller->tabBar().isUserInteractionEnabled());
        EXPECT_EQ(delegate->told, std::vector<std::size_t>{c.to});
    }
}

class TabBarPictures : public UIKitPictureTest {};

// Draws three horizontal bars and a vertical one into one picture. With buttons of 60, a padding
// of 10 and a width of 320, the buttons start at 0, 70, 140 from the start, at 0, 130, 260 filled,
// and at 60, 130, 200 centred, so the strategies are easy to tell apart.
TEST_F(TabBarPictures, ABarInEachStrategy)
{
    auto window = showWindow();
    window->setBackgroundColor(Color::grey(0.95));
    const CustomTabBarLayoutStrategy strategies[] = {CustomTabBarLayoutStrategy::FromStart,
                                                      CustomTabBarLayoutStrategy::Fill,
                                                      CustomTabBarLayoutStrategy::Centred};
    const char* titles[] = {"首页", "通知", "相册"};
    double y = 40;
    for (auto strategy : strategies) {
        auto bar = fd::make<CustomTabBar>(Rect{{0, y}, {320, 49}});
        bar->setPosition(CustomTabBarPosition::Bottom);
        bar->setLayoutStrategy(strategy);
        bar->setItemPadding(10);
        bar->setTintColor(Color::rgb(143.0 / 255, 39.0 / 255, 47.0 / 255));
        std::vector<fd::Ref<CustomTabBarItem>> items;
        for (int i = 0; i < 3; ++i) {
            auto item = CustomTabBarItem::itemWithTitle(titles[i], icon(i));
            item->setSize({60, 49});
            items.push_back(item);
        }
        bar->setItems(items);
        bar->selectItemAtIndex(1);
        window->addSubview(bar);
        // A bar is 49 high, so a step of 80 leaves 31 of the window's grey between two bars. The
        // last one ends at 249, clear of the vertical bar that starts at 280.
        y += 80;
    }
    // No position, strategy or padding is set on this one, so the picture also records the bar's
    // defaults.
    auto left = fd::make<CustomTabBar>(Rect{{0, 280}, {80, 240}});
    left->setTintColor(Color::rgb(0.1, 0.3, 0.6));
    std::vector<fd::Ref<CustomTabBarItem>> items;
    for (int i = 0; i < 3; ++i) {
        auto item = CustomTabBarItem::itemWithTitle(titles[i], icon(i));
        item->setSize({80, 60});
        items.push_back(item);
    }
    left->setItems(items);
    left->selectItemAtIndex(0);
    window->addSubview(left);
    driver.drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/tab-bars.png"));
}

} // namespace
} // namespace tov::ui
