// The kit's small widgets: frame helpers, tap blocks, rounded views, bar
// items, table cells, the load-more row and the badge's placement.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "ui/BadgeView.h"
#include "ui/CornerRadiusViews.h"
#include "ui/DataSingleton.h"
#include "ui/GridCells.h"
#include "ui/ImageBarButtonItem.h"
#include "ui/TableCells.h"
#include "ui/ViewCategories.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableView.h"
#include "uikit/UITapGestureRecognizer.h"

#include <string>
#include <vector>

namespace tov {
namespace {

using ui::Point;
using ui::Rect;
using ui::Size;
using V = UIViewCustom;

// The window is made anew for each test, and views have to be added to it before the driver's taps
// can reach them.
class Widgets : public ui::UIKitTest {
protected:
    Widgets() { window = showWindow(); }
    fd::Ref<ui::UIWindow> window;
};

TEST_F(Widgets, FrameArithmetic)
{
    auto view = fd::make<ui::UIView>(Rect{{10, 20}, {30, 40}});
    EXPECT_EQ(V::right(view.get()), 40);
    EXPECT_EQ(V::bottom(view.get()), 60);
    EXPECT_EQ(V::centerX(view.get()), 25);
    // Moving an edge keeps the size: right 100 with width 30 gives x 70, and bottom 100 with
    // height 40 gives y 60.
    V::setRight(*view, 100);
    EXPECT_EQ(view->frame(), (Rect{{70, 20}, {30, 40}}));
    V::setBottom(*view, 100);
    EXPECT_EQ(view->frame(), (Rect{{70, 60}, {30, 40}}));
    V::setWidth(*view, 50);
    // The centre is set after the width and uses the current size: centre 0 with height 40 puts
    // the top at -20.
    V::setCenterY(*view, 0);
    EXPECT_EQ(view->frame(), (Rect{{70, -20}, {50, 40}}));
    V::setOrigin(*view, {1, 2});
    V::setSize(*view, {3, 4});
    EXPECT_EQ(view->frame(), (Rect{{1, 2}, {3, 4}}));
    V::setLeft(*view, 5);
    V::setTop(*view, 6);
    V::setHeight(*view, 7);
    // Nothing is rounded: centre 10 with width 3 gives x 10 - 1.5 = 8.5.
    V::setCenterX(*view, 10);
    EXPECT_EQ(view->frame(), (Rect{{8.5, 6}, {3, 7}}));

    // The getters take a pointer and answer 0 for a null one, so a caller may ask about a view
    // that does not exist.
    const ui::UIView* none = nullptr;
    for (double value : {V::left(none), V::top(none), V::right(none), V::bottom(none), V::width(none), V::height(none),
                         V::centerX(none), V::centerY(none), V::ttScreenY(none), V::screenViewX(none)})
        EXPECT_EQ(value, 0);

    // A view at y 40 in a scroll view at y 64 scrolled by 200, in a window at y 0.
    auto scroll = fd::make<ui::UIScrollView>(Rect{{0, 64}, {320, 400}});
    scroll->setContentSize({320, 2000});
    scroll->setContentOffset({0, 200});
    auto inner = fd::make<ui::UIView>(Rect{{15, 40}, {100, 20}});
    scroll->addSubview(inner);
    window->addSubview(scroll);
    // The scroll offset counts here: 64 + 40 - 200 = -96, which is above the top of the window.
    EXPECT_EQ(V::screenViewY(inner.get()), -96);
    // Here the scroll offset is left out: 64 + 40 = 104. The two functions cannot be exchanged
    // once a scroll view lies between the view and the window.
    EXPECT_EQ(V::ttScreenY(inner.get()), 104);
    EXPECT_EQ(V::screenFrame(inner.get()), (Rect{{15, -96}, {100, 20}}));

    V::removeAllSubviews(*scroll);
    EXPECT_FALSE(inner->superview());
}

// Sections of given row counts.
class SectionRows : public ui::UITableViewDataSource {
public:
    explicit SectionRows(std::vector<int> counts) : counts(std::move(counts)) {}
    int numberOfSectionsInTableView(ui::UITableView&) override { return static_cast<int>(counts.size()); }
    // The index is not checked, so section must be below the number of sections reported above.
    int numberOfRowsInSection(ui::UITableView&, int section) override { return counts[section]; }
    // A blank new cell each time is enough, because the test looks only at row positions.
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override
    {
        return fd::make<ui::UITableViewCell>();
    }
    std::vector<int> counts;
};

TEST_F(Widgets, ScrollToBottomShowsTheLastRowOfTheLastSection)
{
    // The last section alone decides. {4, 6, 5} scrolls to its fifth row, while {30, 0} stays at
    // the top although its 30 rows overflow the table, because the last section has no row to
    // show.
    struct Case {
        std::vector<int> sections;
        bool scrolls;
    };
    for (const Case& c : {Case{{0}, false}, Case{{4, 6, 5}, true}, Case{{30, 0}, false}}) {
        auto table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 200}});
        auto rows = std::make_shared<SectionRows>(c.sections);
        table->setDataSource(rows);
        window->addSubview(table);
        // The table has to load and lay out its rows before it is asked to scroll to one of them.
        drain();
        UITableViewScroll::scrollToBottom(*table, false);
        drain();
        const int last = static_cast<int>(c.sections.size()) - 1;
        if (!c.scrolls) {
            EXPECT_EQ(table->contentOffset().y, 0);
        } else {
            // For {4, 6, 5} this is section 2, row 4. The row's bottom edge should meet the bottom
            // of the table, hence its bottom minus the table height of 200.
            const Rect row = table->rectForRowAtIndexPath({last, c.sections.back() - 1});
            EXPECT_EQ(table->contentOffset().y, row.origin.y + row.size.height - 200);
        }
        // Takes the table out again so that the next case does not lay its own over it.
        table->removeFromSuperview();
    }
    // Never gets a data source, so there is no section to ask about and the call has to return
    // without touching the offset.
    auto orphan = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 200}});
    UITableViewScroll::scrollToBottom(*orphan);
    EXPECT_EQ(orphan->contentOffset().y, 0) << "no data source: nothing";
}

TEST_F(Widgets, TapBlocksRunOnTapsAndLeaveControlsAlone)
{
    auto view = fd::make<ui::UIView>(Rect{{0, 0}, {200, 200}});
    // Switched off first so that the check below proves whenTapped turns interaction on by itself.
    view->setUserInteractionEnabled(false);
    // Covers 150 to 190 both ways, so the taps at (50, 50) and (60, 60) land on the bare view.
    auto button = fd::make<ui::UIButton>(Rect{{150, 150}, {40, 40}});
    int buttonTaps = 0;
    button->addAction([&](ui::UIControl&, const ui::UIEvent*) { ++buttonTaps; }, ui::UIControlEvents::TouchUpInside);
    view->addSubview(button);
    window->addSubview(view);
    int first = 0, second = 0;
    UIViewWhenTappedBlocks::whenTapped(*view, [&] { ++first; });
    EXPECT_TRUE(view->isUserInteractionEnabled());
    UIViewWhenTappedBlocks::whenTapped(*view, [&] { ++second; });
    EXPECT_EQ(view->gestureRecognizers().size(), 1u) << "the block of a kind is replaced";
    ASSERT_TRUE(driver.tapAt({50, 50}));
    // Moves time on so that a recogniser still waiting to see whether another tap follows can
    // decide.
    driver.advance(0.5);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    ASSERT_TRUE(driver.tap(*button));
    driver.advance(0.5);
    // The button lies inside the view, yet its tap must not reach the view's recogniser: second
    // stays 1 while the button counts its own.
    EXPECT_EQ(second, 1) << "a tap on a control stays with it";
    EXPECT_EQ(buttonTaps, 1);

    // A double-tap block made later makes the single tap wait for it to fail.
    int doubles = 0;
    UIViewWhenTappedBlocks::whenDoubleTapped(*view, [&] { ++doubles; });
    // The order is that of creation: index 0 is the single tap and index 1 the double tap, and the
    // single one holds the other weakly as the recogniser that has to fail first.
    const auto& recognizers = view->gestureRecognizers();
    ASSERT_EQ(recognizers.size(), 2u);
    ASSERT_EQ(recognizers[0]->failureRequirements().size(), 1u);
    EXPECT_EQ(recognizers[0]->failureRequirements()[0].lock(), recognizers[1]);
    ASSERT_TRUE(driver.tapAt({50, 50}));
    driver.advance(0.5);
    EXPECT_EQ(second, 2) << "a lone tap still counts once the double tap has failed";
    EXPECT_EQ(doubles, 0);

    // Unlike the when... functions this adds another recogniser at the end instead of replacing
    // one of its kind. It wants two touches, so the one-finger taps below do not set it off.
    auto recognizer = UIViewWhenTappedBlocks::addTapGestureRecognizerWithTaps(*view, 1, 2, [] {});
    EXPECT_EQ(recognizer->numberOfTouchesRequired(), 2);
    EXPECT_EQ(view->gestureRecognizers().back(), recognizer);

    // One complete tap has both a touch down and a touch up, so each block runs exactly once.
    int downs = 0, ups = 0;
    UIViewWhenTappedBlocks::whenTouchedDown(*view, [&] { ++downs; });
    UIViewWhenTappedBlocks::whenTouchedUp(*view, [&] { ++ups; });
    ASSERT_TRUE(driver.tapAt({60, 60}));
    driver.advance(0.5);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
}

// The blocks of each kind are kept by key: a block stored for a key is the
// one a real tap or touch runs, and runs on its own when asked.
TEST_F(Widgets, TapBlocksAreStoredAndRunByKey)
{
    using Key = UIViewWhenTappedBlocks::BlockKey;
    auto view = fd::make<ui::UIView>(Rect{{0, 0}, {200, 200}});
    // Off at the start, so the check below shows that storing a block by key is enough to switch
    // interaction on.
    view->setUserInteractionEnabled(false);
    window->addSubview(view);
    std::vector<std::string> ran;
    // Keeps a reference to ran and a bare pointer to the text, so it is meant for string literals,
    // and ran has to outlive the stored blocks' last run.
    const auto push = [&](const char* what) { return [&ran, what] { ran.push_back(what); }; };
    // No whenTapped comes before this: storing the block must itself provide the recogniser that
    // the next tap needs.
    UIViewWhenTappedBlocks::setBlock(*view, push("first tap"), Key::Tapped);
    EXPECT_TRUE(view->isUserInteractionEnabled());
    ASSERT_TRUE(driver.tapAt({50, 50}));
    driver.advance(0.5);
    UIViewWhenTappedBlocks::whenTapped(*view, push("second tap"));
    // Overwrites the block whenTapped has just set. Both ways of setting share one place per kind,
    // so the later call wins and "second tap" never runs.
    UIViewWhenTappedBlocks::setBlock(*view, push("stored tap"), Key::Tapped);
    EXPECT_EQ(view->gestureRecognizers().size(), 1u) << "one recogniser keeps the kind's block";
    ASSERT_TRUE(driver.tapAt({50, 50}));
    driver.advance(0.5);
    EXPECT_EQ(ran, (std::vector<std::string>{"first tap", "stored tap"})) << "each block replaced the one before";

    // A touch block stored by key runs on a real touch without whenTouchedDown.
    auto other = fd::make<ui::UIView>(Rect{{0, 250}, {200, 100}});
    other->setUserInteractionEnabled(false);
    window->addSubview(other);
    UIViewWhenTappedBlocks::setBlock(*other, push("down"), Key::TouchedDown);
    UIViewWhenTappedBlocks::setBlock(*other, push("up"), Key::TouchedUp);
    EXPECT_TRUE(other->isUserInteractionEnabled());
    ran.clear();
    ASSERT_TRUE(driver.tapAt({50, 300}));
    driver.advance(0.5);
    EXPECT_EQ(ran, (std::vector<std::string>{"down", "up"}));

    // Run by key: the kind's block only; nothing for a kind without one or a view without any.
    ran.clear();
    // Four requests but two entries: the view has no double-tap block and the bare view has none
    // at all, so both of those pass silently.
    UIViewWhenTappedBlocks::runBlockForKey(*view, Key::Tapped);
    UIViewWhenTappedBlocks::runBlockForKey(*view, Key::DoubleTapped);
    UIViewWhenTappedBlocks::runBlockForKey(*other, Key::TouchedUp);
    auto bare = fd::make<ui::UIView>(Rect{});
    UIViewWhenTappedBlocks::runBlockForKey(*bare, Key::Tapped);
    EXPECT_EQ(ran, (std::vector<std::string>{"stored tap", "up"}));

    // An empty block clears the kind: the tap reaches the recogniser and runs nothing.
    UIViewWhenTappedBlocks::setBlock(*view, nullptr, Key::Tapped);
    ran.clear();
    ASSERT_TRUE(driver.tapAt({50, 50}));
    driver.advance(0.5);
    EXPECT_TRUE(ran.empty());
}

TEST_F(Widgets, TapActionsAndOwningControllersAreHeldWeakly)
{
    auto view = fd::make<ui::UIView>(Rect{{0, 0}, {100, 100}});
    window->addSubview(view);
    int taps = 0;
    auto target = fd::make<fd::Object>();
    UIViewGlobal::addTapAction(*view, target, [&] { ++taps; });
    ASSERT_TRUE(driver.tapAt({50, 50}));
    // This was the only strong reference. Had the action kept its target alive, the second tap
    // would raise taps to 2.
    target.reset();
    ASSERT_TRUE(driver.tapAt({50, 50}));
    EXPECT_EQ(taps, 1) << "nothing once the target is gone";

    auto controller = fd::make<ui::UIViewController>();
    // A controller's own view leads to it without any registration. The plain view in the window
    // has no owner until setViewController names one.
    EXPECT_EQ(UIViewGlobal::viewController(controller->view()), controller.get());
    EXPECT_EQ(UIViewGlobal::viewController(*view), nullptr);
    UIViewGlobal::setViewController(*view, controller);
    EXPECT_EQ(UIViewGlobal::viewController(*view), controller.get());
    // The view remembers the controller weakly, so afterwards it answers null instead of a
    // dangling pointer.
    controller.reset();
    EXPECT_EQ(UIViewGlobal::viewController(*view), nullptr);
}

TEST_F(Widgets, RoundedViewsUseTheirRadiusOrFive)
{
    // A radius of 0 or less falls back to 5, while a positive one is used as given.
    struct Case {
        int radius;
        double expected;
    };
    for (const Case& c : {Case{0, 5}, Case{-3, 5}, Case{12, 12}}) {
        auto image = fd::make<CornerRadiusImageView>(Rect{{0, 0}, {40, 40}});
        image->setCornerRadius(c.radius);
        window->addSubview(image);
        // The layer's radius is read only after the pending layout has run.
        drain();
        EXPECT_EQ(image->layer().cornerRadius(), c.expected) << c.radius;
        EXPECT_TRUE(image->clipsToBounds());
    }
    // None of these is given a radius, so all three show the default of 5.
    std::vector<fd::Ref<ui::UIView>> others{fd::make<CornerRadiusView>(Rect{{0, 0}, {40, 40}}),
                                            fd::make<CornerRadiusLabel>(Rect{{0, 0}, {40, 40}}),
                                            fd::make<CornerRadiusButton>(Rect{{0, 0}, {40, 40}})};
    for (const auto& view : others) {
        window->addSubview(view);
        drain();
        EXPECT_EQ(view->layer().cornerRadius(), 5) << view->className();
        EXPECT_TRUE(view->clipsToBounds());
    }
}

// Two separate counters show which action ran, so a replaced action that still fired would be
// seen.
class Target : public fd::Object {
public:
    void fire() { ++fired; }
    void other() { ++others; }
    int fired = 0;
    int others = 0;
};

TEST_F(Widgets, BarItemsSizeTheirButtonsAndSendToALiveTarget)
{
    auto target = fd::make<Target>();
    // Each dimension falls back by itself, to 30 wide or 20 high, when the image has none or only
    // 1. An image of 24 x 1 gives 24 x 20. These are not minimum sizes: 22 x 18 is kept although
    // both values are smaller.
    struct Case {
        Size image;
        Size button;
    };
    for (const Case& c :
         {Case{{0, 0}, {30, 20}}, Case{{1, 1}, {30, 20}}, Case{{24, 1}, {24, 20}}, Case{{22, 18}, {22, 18}}}) {
        // A width of 0 marks the case without an image, which passes null.
        auto image = c.image.width > 0 ? gfx::Image::filled(c.image, gfx::Rgba8{0, 0, 0, 255}, 1) : nullptr;
        auto item =
            ImageBarButtonItem::barItemWithImage(image, nullptr, target, ImageBarButtonItem::action(&Target::fire));
        EXPECT_EQ(item->customButton()->frame().size, c.button);
        EXPECT_EQ(item->customView(), item->customButton());
    }
    auto background = gfx::Image::filled({60, 30}, gfx::Rgba8{0, 0, 255, 255}, 1);
    auto item =
        ImageBarButtonItem::barItemWithBgImage(background, "发送", target, ImageBarButtonItem::action(&Target::fire));
    EXPECT_EQ(item->customButton()->frame().size, (Size{60, 30}));
    EXPECT_EQ(item->customButton()->titleForState(ui::UIControlState::Normal), "发送");
    // Only the position changes. The button goes into the window directly, without a navigation
    // bar, so that the driver can tap it.
    item->customButton()->setFrame({{100, 100}, {60, 30}});
    window->addSubview(item->customButton());
    ASSERT_TRUE(driver.tap(*item->customButton()));
    EXPECT_EQ(target->fired, 1);
    // Replaces the action and keeps the target. If it only added one, the next tap would bring
    // fired to 2 as well.
    item->setCustomAction(ImageBarButtonItem::action(&Target::other));
    ASSERT_TRUE(driver.tap(*item->customButton()));
    EXPECT_EQ(target->fired, 1) << "the old action was removed";
    EXPECT_EQ(target->others, 1);

    auto badge = fd::make<ui::UIImageView>(Rect{{50, 0}, {10, 10}});
    item->setBardgeImage(badge);
    // Repeated on purpose: setting the same image view again must not leave a second entry among
    // the button's subviews.
    item->setBardgeImage(badge);
    EXPECT_EQ(badge->superview(), item->customButton().get());
    const auto& subviews = item->customButton()->subviews();
    EXPECT_EQ(std::count(subviews.begin(), subviews.end(), badge), 1) << "added once";

    fd::Weak<Target> weak = target;
    // The item and its button are still alive here, so expiry proves that neither owns the target.
    target.reset();
    EXPECT_TRUE(weak.expired()) << "the item holds its target weakly";
    // The target is gone, so nothing can be counted. What matters is that the tap still goes
    // through without using the dead object.
    ASSERT_TRUE(driver.tap(*item->customButton()));
}

TEST_F(Widgets, TableCellsKeepOneBottomLine)
{
    auto cell = fd::make<BaseTableViewCell>();
    EXPECT_TRUE(cell->showBottomLine());
    // Laying the cell out at three heights would leave three lines if each pass added one. The
    // last height is 52, so the one line that remains sits at 52 - 1 = 51.
    for (double height : {44.0, 60.0, 52.0}) {
        cell->setFrame({{0, 0}, {320, height}});
        cell->layoutIfNeeded();
    }
    ASSERT_TRUE(cell->bottomLine());
    EXPECT_EQ(std::count(cell->subviews().begin(), cell->subviews().end(), cell->bottomLine()->ref()), 1);
    EXPECT_EQ(cell->bottomLine()->frame(), (Rect{{0, 51}, {320, 1}}));
    EXPECT_EQ(cell->bottomLine()->backgroundColor(), ui::Color::rgb(0x8d / 255.0, 0xd1 / 255.0, 0xe3 / 255.0));

    auto plain = fd::make<BaseTableViewCell>();
    // Set before the first layout, so no line is ever made and the getter stays null.
    plain->setShowBottomLine(false);
    plain->setFrame({{0, 0}, {320, 44}});
    plain->layoutIfNeeded();
    EXPECT_FALSE(plain->bottomLine());

    // Its look comes with it, without a caller's awakeFromNib, and follows its size.
    auto base = fd::make<BaseCell>();
    base->setFrame({{0, 0}, {320, BaseCell::RowHeight()}});
    base->layoutIfNeeded();
    EXPECT_EQ(base->accessoryType(), ui::UITableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(base->subviews().back()->frame(), (Rect{{10, 43}, {300, 1}}));
    EXPECT_EQ(base->subviews().back()->backgroundColor(), ui::Color::rgb(200 / 255.0, 200 / 255.0, 200 / 255.0));
    // Called once more by hand, as a nib would. The new size then gives 300 - 20 = 280 wide at y
    // 59.
    base->awakeFromNib();
    base->setFrame({{0, 0}, {300, 60}});
    base->layoutIfNeeded();
    EXPECT_EQ(base->subviews().back()->frame(), (Rect{{10, 59}, {280, 1}}));
    // The line has no accessor, so it is counted by its background colour; a second one would
    // share that colour.
    EXPECT_EQ(std::count_if(base->subviews().begin(), base->subviews().end(),
                            [&](const auto& v) { return v->backgroundColor() == base->subviews().back()->backgroundColor(); }),
              1) << "one line, however often awakeFromNib is called";
    EXPECT_EQ(AnnouncementCell::RowHeight(), 61);
}

TEST_F(Widgets, TheLoadMoreRowShowsItsStateAndIsReused)
{
    auto table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 200}});
    auto maker = DataSingleton::Instance();
    EXPECT_EQ(maker, DataSingleton::Instance());
    // The maker returns a general cell, so the cast both checks the kind and gives access to the
    // label and the spinner. False with true gives the second text and a running spinner.
    auto cell =
        std::dynamic_pointer_cast<LoadingCell>(maker->getLoadMoreCell(*table, false, "全部加载完毕", "加载中", true));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "loadingCell");
    EXPECT_EQ(cell->lbl()->text(), "加载中");
    EXPECT_EQ(cell->lbl()->font(), gfx::Font::boldSystemFont(21));
    EXPECT_TRUE(cell->loading()->isAnimating());
    EXPECT_FALSE(cell->loading()->isHidden());
    // The opposite state, true with false, gives the first text and a spinner that is both stopped
    // and hidden. The state is in place when the call returns, without a layout pass.
    cell =
        std::dynamic_pointer_cast<LoadingCell>(maker->getLoadMoreCell(*table, true, "全部加载完毕", "加载中", false));
    EXPECT_EQ(cell->lbl()->text(), "全部加载完毕");
    EXPECT_FALSE(cell->loading()->isAnimating());
    EXPECT_TRUE(cell->loading()->isHidden());
}

TEST_F(Widgets, GridCellsShowTheirDeleteButtonWhileABlockIsSet)
{
    auto cell = fd::make<AddCell>();
    // The cell starts at 80 x 80 without being given a frame.
    EXPECT_EQ(cell->frame(), (Rect{{0, 0}, {80, 80}}));
    ASSERT_TRUE(cell->view());
    EXPECT_EQ(cell->thumbnail()->superview(), cell->view().get());
    EXPECT_TRUE(cell->btnDeleted().isHidden());
    cell->setFrame({{20, 20}, {80, 80}});
    window->addSubview(cell);
    int deleted = 0;
    // Setting a block is what reveals the delete button, and an empty one hides it again; there is
    // no separate switch to keep in step.
    cell->setAddCellDeleteBlock([&] { ++deleted; });
    EXPECT_FALSE(cell->btnDeleted().isHidden());
    // The button must have its laid-out place before the driver can hit it.
    drain();
    ASSERT_TRUE(driver.tap(cell->btnDeleted()));
    EXPECT_EQ(deleted, 1);
    cell->setAddCellDeleteBlock({});
    EXPECT_TRUE(cell->btnDeleted().isHidden());
    // Runs the action directly, since the hidden button cannot be tapped. Without a block it must
    // do nothing, so the count stays 1.
    cell->actionDelete();
    EXPECT_EQ(deleted, 1);

    auto head = fd::make<HeadCell>();
    EXPECT_EQ(head->frame().size, (Size{80, 80}));
    EXPECT_EQ(head->thumbnail()->layer().cornerRadius(), 5);
    EXPECT_TRUE(head->thumbnail()->clipsToBounds());
    EXPECT_GT(head->lblName()->frame().origin.y, head->thumbnail()->frame().origin.y) << "the name under the picture";
}

TEST_F(Widgets, BadgesArePlacedByTheirAlignment)
{
    // Each badge is centred on a point of this 100 x 40 view, so its origin is that point less
    // half of 22 x 16. BottomRight gives 100 - 11 = 89 and 40 - 8 = 32, and Center gives 50 - 11 =
    // 39 and 20 - 8 = 12.
    auto parent = fd::make<ui::UIView>(Rect{{0, 0}, {100, 40}});
    window->addSubview(parent);
    // Fixed metrics: "12" in bold 14 is 14 wide, so the badge is 22 x 16.
    struct Case {
        BadgeViewAlignment alignment;
        Point origin;
        // The margins away from the anchored edge are the flexible ones, so a badge stays at its
        // edge or centre when the parent is resized. TopLeft frees right and bottom, and Center
        // frees all four.
        ui::UIViewAutoresizing margins;
    };
    using A = ui::UIViewAutoresizing;
    const Case cases[] = {
        {BadgeViewAlignment::TopLeft, {-11, -8}, A::FlexibleRightMargin | A::FlexibleBottomMargin},
        {BadgeViewAlignment::TopRight, {89, -8}, A::FlexibleLeftMargin | A::FlexibleBottomMargin},
        {BadgeViewAlignment::TopCenter,
         {39, -8},
         A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleBottomMargin},
        {BadgeViewAlignment::CenterLeft,
         {-11, 12},
         A::FlexibleRightMargin | A::FlexibleTopMargin | A::FlexibleBottomMargin},
        {BadgeViewAlignment::CenterRight,
         {89, 12},
         A::FlexibleLeftMargin | A::FlexibleTopMargin | A::FlexibleBottomMargin},
        {BadgeViewAlignment::BottomLeft, {-11, 32}, A::FlexibleRightMargin | A::FlexibleTopMargin},
        {BadgeViewAlignment::BottomRight, {89, 32}, A::FlexibleLeftMargin | A::FlexibleTopMargin},
        {BadgeViewAlignment::BottomCenter,
         {39, 32},
         A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin},
        {BadgeViewAlignment::Center,
         {39, 12},
         A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin | A::FlexibleBottomMargin},
    };
    for (const Case& c : cases) {
        // Names the alignment in a failure message, since the cases share the same checks.
        SCOPED_TRACE(static_cast<int>(c.alignment));
        auto badge = BadgeView::initWithParentView(*parent, c.alignment);
        badge->setBadgeText("12");
        drain();
        EXPECT_EQ(badge->frame(), (Rect{c.origin, {22, 16}}));
        EXPECT_EQ(badge->autoresizingMask(), c.margins);
        // The parent is reused, so each badge is taken out before the next one is made.
        badge->removeFromSuperview();
    }

    auto badge = BadgeView::initWithParentView(*parent, BadgeViewAlignment::TopRight);
    // With no text set yet the measured size is zero, not the size of an empty line.
    EXPECT_EQ(badge->sizeOfTextForCurrentSettings(), (Size{0, 0}));
    EXPECT_EQ(badge->badgeBackgroundColor(), ui::Color::rgb(1, 0, 0));
    EXPECT_EQ(badge->badgeOverlayColor(), ui::Color::grey(1, 0.3));
    badge->setBadgeText("5");
    badge->setBadgePositionAdjustment({-3.4, 2.6});
    // The badge is now placed against this 60 x 30 rectangle instead of the parent's 100 x 40, so
    // its anchor is (60, 0).
    badge->setFrameToPositionInRelationWith({{0, 0}, {60, 30}});
    drain();
    // "5" is 7 wide, so the badge is 15 x 16 before rounding. Its x is 60 - 7.5 - 3.4 = 49.1 and
    // its y is 0 - 8 + 2.6 = -5.4. Rounding outward takes the left edge to 49 and the right from
    // 64.1 to 65, the top to -6 and the bottom from 10.6 to 11, which gives 16 x 17.
    EXPECT_EQ(badge->frame(), (Rect{{49, -6}, {16, 17}})) << "moved, then made integral";
}

} // namespace
} // namespace tov
