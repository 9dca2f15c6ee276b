// The bar notifier (rise and fall, accessory placement, title change) and
// the discreet notice (widths, centres, idempotent show and hide, the merged
// hide-change-show cycle, show cancelling a delayed hide), on the virtual
// clock with the fixed-metric measurer, and a picture of both.
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "widgets/notifier/BarNotifier.h"
#include "widgets/notifier/DiscreetNotificationView.h"

#include <gtest/gtest.h>

namespace tov::ui {

namespace {

// Shows a window before each test body. The bar is given no window by its caller and attaches
// itself to this one, so the window has to exist first.
class Notifiers : public UIKitTest {
protected:
    Notifiers() { window = showWindow(); }
    Ref<UIWindow> window;
};

TEST_F(Notifiers, TheBarRisesAndLeavesAfterItsHide)
{
    auto bar = fd::make<BarNotifier>("上传中");
    // The bar starts just below the window, whose height is 568, so it is out of sight until it
    // rises.
    EXPECT_EQ(bar->frame(), (Rect{{0, 568}, {320, 40}}));
    EXPECT_EQ(bar->label().frame(), (Rect{{8, 12}, {320, 20}}));
    // For a time: 80 points up, so that it shows 40 points clear of the bottom edge.
    bar->showFor(2);
    EXPECT_EQ(bar->superview(), window.get());
    clock.advance(0.5);
    EXPECT_EQ(bar->frame().minY(), 568 - 80);
    // Now 2.1 seconds in: the two seconds are over and the hide has begun. The frame already gives
    // the end position, 528, while the bar stays in the window until the slide finishes, so the
    // frame alone doesn't tell that it has gone.
    clock.advance(1.6);
    EXPECT_EQ(bar->frame().minY(), 568 - 40) << "the hide moved it down by its height";
    EXPECT_EQ(bar->superview(), window.get()) << "still sliding";
    clock.advance(0.3);
    EXPECT_EQ(bar->superview(), nullptr);

    // Until hidden: 40 points up, and down again.
    auto other = fd::make<BarNotifier>("完成");
    other->show();
    clock.advance(0.5);
    EXPECT_EQ(other->frame().minY(), 568 - 40);
    other->hide();
    clock.advance(0.5);
    EXPECT_EQ(other->frame().minY(), 568);
    EXPECT_EQ(other->superview(), nullptr);
}

// Covers the accessory with and without animation. The tags mark its stage: 1 is the accessory in
// place, 2 the new view fading in, and 0 a view still waiting for the old one to leave.
TEST_F(Notifiers, TheAccessorySitsLeftOfTheTitle)
{
    auto bar = fd::make<BarNotifier>("t");
    auto first = fd::make<UIView>(Rect{{0, 0}, {20, 16}});
    auto second = fd::make<UIView>(Rect{{0, 0}, {24, 24}});
    bar->setAccessoryView(first);
    EXPECT_EQ(first->frame(), (Rect{{12, 13}, {20, 16}}));
    EXPECT_EQ(first->tag(), 1);
    // The title starts 6 points after the accessory, 12 + 20 + 6 = 38, and takes the rest of the
    // width. The accessory sits one point below the middle of the 40: (40 - 16) / 2 + 1 = 13.
    EXPECT_EQ(bar->label().frame(), (Rect{{38, 12}, {320 - 38, 20}}));
    bar->setAccessoryView(second);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->frame(), (Rect{{12, 9}, {24, 24}}));
    bar->setAccessoryView(nullptr);
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(bar->accessoryView(), nullptr);
    EXPECT_EQ(bar->label().frame(), (Rect{{8, 12}, {320 - 8, 20}}));

    // Animated: the new view fades in, tagged 2 until it is the accessory.
    bar->setAccessoryView(first, true);
    EXPECT_EQ(first->tag(), 2);
    clock.advance(1.1);
    EXPECT_EQ(first->tag(), 1);
    EXPECT_EQ(first->alpha(), 1);
    // Replacing it: the old one fades out and goes, the new one fades in.
    bar->setAccessoryView(second, true);
    // The replacement waits untagged while the old accessory fades out. The 1.1 seconds below
    // cover both the fade out and the fade in.
    EXPECT_EQ(second->tag(), 0);
    clock.advance(1.1);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->tag(), 1);
    EXPECT_EQ(second->alpha(), 1);

    bar->setTitle("新的", true);
    // The title changes between the two fades, so title() still gives the old one right after the
    // call. After 0.6 seconds the new one is set, and after 1.2 it is fully visible.
    EXPECT_EQ(bar->title(), "t");
    clock.advance(0.6);
    EXPECT_EQ(bar->title(), "新的");
    EXPECT_EQ(bar->label().text(), "新的");
    clock.advance(0.6);
    EXPECT_EQ(bar->label().alpha(), 1);
}

// A bold 15 pt character is 7.5 points wide.
TEST_F(Notifiers, TheNoticeIsAsWideAsItsContent)
{
    struct Case {
        const char* text;
        bool activity;
        double textWidth;
    };
    const Case cases[] = {{"abc", false, 22.5}, {"abc", true, 22.5}, {"", false, 0}, {"", true, 0}};
    for (const Case& c : cases) {
        auto notice = DiscreetNotificationView::initWithText(c.text, c.activity,
                                                             DiscreetNotificationPresentationMode::Top, window.get());
        notice->layoutIfNeeded();
        // Read from the view rather than fixed here, since the notice takes the indicator's own
        // width.
        const double indicator = c.activity ? notice->activityIndicator()->frame().width() : 0;
        // Matters only with activity, where the indicator must have a width; otherwise the added 1
        // makes it pass.
        EXPECT_GT(indicator + (c.activity ? 0 : 1), 0) << c.text;
        // The margins are 25 on each side, with 5 more between indicator and text. With "abc" that
        // is 50 + 22.5 = 72.5 without an indicator, and 55 + 22.5 plus its width with one.
        EXPECT_EQ(notice->bounds().size, (Size{(c.activity ? 55 : 50) + c.textWidth + indicator, 30})) << c.text;
        EXPECT_EQ(notice->label().frame().minX(), c.activity ? indicator + 30 : 25) << c.text;
        if (c.activity) {
            EXPECT_EQ(notice->activityIndicator()->frame().origin, (Point{25, 5})) << c.text;
        }
        notice->removeFromSuperview();
    }
    // A long text is cut at what the window leaves.
    auto notice = DiscreetNotificationView::initWithText(std::string(100, 'x'), window.get());
    // A hundred characters would take 750 points, far more than the 320 of the window.
    notice->layoutIfNeeded();
    EXPECT_LE(notice->bounds().width(), 320);
}

TEST_F(Notifiers, TheNoticeSlidesFromItsEdge)
{
    struct Case {
        DiscreetNotificationPresentationMode mode;
        double showing;
        double hiding;
        UIViewAutoresizing mask;
    };
    // The notice is 30 high, so its centre is 15 points inside the edge when showing and 15
    // outside when hidden. At the bottom the flexible top margin keeps it with that edge when the
    // window's height changes.
    const Case cases[] = {
        {DiscreetNotificationPresentationMode::Top, 15, -15, UIViewAutoresizing::None},
        {DiscreetNotificationPresentationMode::Bottom, 568 - 15, 568 + 15,
         UIViewAutoresizing::FlexibleLeftMargin | UIViewAutoresizing::FlexibleRightMargin |
             UIViewAutoresizing::FlexibleTopMargin},
    };
    for (const Case& c : cases) {
        auto notice = DiscreetNotificationView::initWithText("hi", false, c.mode, window.get());
        EXPECT_EQ(notice->autoresizingMask(), c.mask);
        EXPECT_EQ(notice->center().y, c.hiding);
        EXPECT_FALSE(notice->isShowing());
        notice->hide(true);
        EXPECT_FALSE(notice->isAnimating()) << "hiding a hidden notice does nothing";
        notice->show(true);
        EXPECT_TRUE(notice->isAnimating());
        clock.advance(0.3);
        EXPECT_FALSE(notice->isAnimating());
        EXPECT_EQ(notice->showingCenter().y, c.showing);
        EXPECT_TRUE(notice->isShowing());
        notice->show(true);
        EXPECT_FALSE(notice->isAnimating()) << "showing a shown notice does nothing";
        notice->hide(false);
        EXPECT_EQ(notice->center().y, c.hiding);
        notice->removeFromSuperview();
    }
    // Switching the edge while showing keeps it showing, at the other edge.
    auto notice = DiscreetNotificationView::initWithText("hi", window.get());
    notice->show(false);
    // Moves the notice straight to the showing centre of the new edge and changes its mask to
    // match: left 1, right 4 and top 8 make the 13 below.
    notice->setPresentationMode(DiscreetNotificationPresentationMode::Bottom);
    EXPECT_EQ(notice->center().y, 568 - 15);
    EXPECT_EQ(int(notice->autoresizingMask()), 13);
}

// A text change while showing hides the notice, swaps the text out of sight and shows it again. A
// second change during the hide replaces the waiting one, so "one" is never shown.
TEST_F(Notifiers, ChangesWhileShowingMergeIntoOneCycle)
{
    auto notice = DiscreetNotificationView::initWithText("zero", window.get());
    notice->show(false);
    notice->setTextLabel("one", true);
    EXPECT_EQ(notice->textLabel(), "zero");
    EXPECT_TRUE(notice->isAnimating());
    clock.advance(0.1);
    notice->setTextLabel("two", true, true);
    clock.advance(0.15);
    // The hide has ended: the later text and the indicator, and it shows again.
    EXPECT_EQ(notice->textLabel(), "two");
    EXPECT_TRUE(notice->showActivity());
    EXPECT_FALSE(notice->pendingText());
    EXPECT_TRUE(notice->isAnimating());
    clock.advance(0.25);
    EXPECT_TRUE(notice->isShowing());
    EXPECT_FALSE(notice->isAnimating());
    // Long enough for another hide and show to begin, had the first change been queued instead of
    // replaced.
    clock.advance(1);
    EXPECT_TRUE(notice->isShowing()) << "no second cycle";

    // Not showing: applied at once.
    notice->hide(false);
    notice->setTextLabel("three", true);
    EXPECT_EQ(notice->textLabel(), "three");
    EXPECT_FALSE(notice->isAnimating());
}

// The delayed hide would fall due one second in. The notice is hidden and shown again before that,
// and three more seconds pass the due time without hiding it.
TEST_F(Notifiers, ShowingAgainCancelsADelayedHide)
{
    auto notice = DiscreetNotificationView::initWithText("hi", window.get());
    notice->showAndDismissAfter(1);
    clock.advance(0.5);
    notice->hide(false);
    notice->show(true);
    clock.advance(3);
    EXPECT_TRUE(notice->isShowing());

    // Cancelling one delayed hide doesn't block the next: this one runs, and 1.5 seconds cover its
    // delay and the slide.
    notice->hideAnimatedAfter(1);
    clock.advance(1.5);
    EXPECT_FALSE(notice->isShowing());
}

TEST_F(Notifiers, AToastLeavesItsViewOnceHidden)
{
    auto host = fd::make<UIView>(Rect{{0, 0}, {320, 568}});
    window->addSubview(host);
    DiscreetNotificationView::toast("已保存", *host, false, true, 2.6);
    ASSERT_EQ(host->subviews().size(), 1u);
    // A borrowed pointer: the host's list of subviews is where the test finds the toast. Once the
    // toast has left the host, it must not be used again.
    auto* notice = dynamic_cast<DiscreetNotificationView*>(host->subviews()[0].get());
    ASSERT_TRUE(notice);
    clock.advance(1);
    EXPECT_TRUE(notice->isShowing());
    clock.advance(2.6);
    EXPECT_TRUE(host->subviews().empty());

    // A notice that is not a toast stays for its next showing.
    auto kept = DiscreetNotificationView::initWithText("hi", host.get());
    kept->showAndDismissAfter(1);
    clock.advance(2);
    EXPECT_EQ(kept->superview(), host.get());
}

class NotifierPictures : public UIKitPictureTest {};

TEST_F(NotifierPictures, ABarAndANotice)
{
    auto window = showWindow();
    window->setBackgroundColor(Color::rgb(0.9, 0.92, 0.95));
    auto bar = fd::make<BarNotifier>("正在上传 3 张照片");
    auto spinner = fd::make<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
    spinner->startAnimating();
    bar->setAccessoryView(spinner);
    bar->show();
    auto notice = DiscreetNotificationView::initWithText("已保存到相册", window.get());
    notice->show(true);
    // Lets the rise and the slide finish, so the picture shows both at rest. The time is virtual,
    // so the spinner is at the same step on each run.
    driver.advance(1);
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/notifier.png"));
}

} // namespace
} // namespace tov::ui
