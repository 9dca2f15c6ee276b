// The progress overlay: layout sizes, modes, grace and minimum show times,
// delayed hides, task forms and the class operations; and the core's HUDs
// drawn through it.
#include "support/uikit/UIKitTestSupport.h"

#include "core/api/QandeliOSUtil.h"
#include "core/hud/DialogUtil.h"
#include "dispatch/Queue.h"
#include "graphics/Image.h"
#include "ui/HUDOverlays.h"
#include "ui/ProgressHUD.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

#include <cmath>
#include <functional>

namespace tov {
namespace {

using ui::Rect;
using ui::Size;

// Counts finished hides. The tests compare the count after a step to tell a hide that ran from one
// that was cancelled, and to see that a repeated hide reports again.
class Hidden : public ProgressHUDDelegate {
public:
    void hudWasHidden(ProgressHUD&) override { ++count; }
    int count = 0;
};

class ProgressHUDs : public ui::UIKitTest {
protected:
    // The window goes up before the test body because toasts given no view look for the key
    // window, and this is the one they find.
    ProgressHUDs() { window = showWindow(); }
    // A HUD over a plain 320 x 480 host in the window.
    fd::Ref<ProgressHUD> hudOverHost()
    {
        // The host is kept in the fixture so that a test can compare the HUD's frame or superview
        // with it. A second call replaces the member, while the earlier host stays in the window
        // as a subview. The HUD comes back added but not yet shown, which lets a test set its
        // properties before show().
        host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 480}});
        window->addSubview(host);
        auto hud = ProgressHUD::initWithView(host.get());
        host->addSubview(hud);
        return hud;
    }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UIView> host;
};

// Fixed metrics: a character of the bold 16 font is 8 wide, a line 20 high.
TEST_F(ProgressHUDs, BoxSizesFollowTheContents)
{
    struct Case {
        const char* what;
        HUDMode mode;
        std::string label, details;
        bool square;
        Size minSize;
        Size expected;
    };
    // Wider content sets the width: the spinner's 37 beats the label's 4 * 8 = 32, and the
    // details' 36 beat the label's 16. The square case takes 10 * 8 + 40 = 120 for both sides,
    // since 120 fits within 320 - 40 and 480 - 40. For the minimum size, the contents need just 56
    // x 60, so 150 x 100 wins on both sides. The bar case leaves 120 x 20 for the bar inside
    // margins of 20.
    const Case cases[] = {
        {"text only: label + 2 margins", HUDMode::Text, "abcd", "", false, {}, {32 + 40, 20 + 40}},
        {"spinner above the label, 4 between", HUDMode::Indeterminate, "abcd", "", false, {}, {37 + 40, 37 + 4 + 20 + 40}},
        {"details under the label", HUDMode::Text, "ab", "abcdef", false, {}, {36 + 40, 20 + 4 + 15 + 40}},
        {"nothing but the spinner", HUDMode::Indeterminate, "", "", false, {}, {77, 77}},
        {"square when it fits", HUDMode::Text, std::string(10, 'x'), "", true, {}, {120, 120}},
        {"minimum size", HUDMode::Text, "ab", "", false, {150, 100}, {150, 100}},
        {"bar indicator", HUDMode::DeterminateHorizontalBar, "", "", false, {}, {160, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto hud = hudOverHost();
        hud->setMode(c.mode);
        // An empty text is not set at all, so these cases measure a HUD whose label is still as
        // initWithView left it.
        if (!c.label.empty())
            hud->setLabelText(c.label);
        if (!c.details.empty())
            hud->setDetailsLabelText(c.details);
        hud->setSquare(c.square);
        hud->setMinSize(c.minSize);
        hud->show(false);
        // Property changes can reach the views through the main queue, so it is emptied before any
        // size is read.
        drain();
        EXPECT_EQ(hud->frame(), host->bounds()) << "covers the host";
        EXPECT_EQ(hud->size(), c.expected);
        hud->removeFromSuperview();
    }
}

TEST_F(ProgressHUDs, ElementsAreCentredAndOffset)
{
    // The margin falls from 20 to 10, so the total is 37 + 4 + 20 + 2 * 10 = 81. Half of 480 - 81
    // is 199.5, which rounds to 200, and the spinner starts at 200 + 10 + 200 = 410. Across, (320
    // - 37) / 2 = 141.5 rounds to 142. The label is centred by itself at (320 - 32) / 2 = 144 and
    // starts 37 + 4 = 41 below the spinner's top.
    auto hud = hudOverHost();
    hud->setLabelText("abcd");
    hud->setYOffset(200);
    hud->setMargin(10);
    hud->show(false);
    drain();
    // Spinner 37, 4, label 20 = 61 + 20 of margins = 81: y starts at round((480 - 81) / 2) + 10 + 200.
    const double top = std::round((480 - 81) / 2.0) + 10 + 200;
    EXPECT_EQ(hud->indicator()->frame(), (Rect{{std::round((320 - 37) / 2.0), top}, {37, 37}}));
    EXPECT_EQ(hud->label().frame(), (Rect{{144, top + 41}, {32, 20}}));
    // A label change while shown lays the HUD out again.
    hud->setLabelText("abcdefgh");
    drain();
    // Eight characters of 8 make 64. A width still at 32 would mean that the new text was drawn in
    // the old frame.
    EXPECT_EQ(hud->label().frame().width(), 64);
}

TEST_F(ProgressHUDs, SquareKeepsTheSideThatDoesNotFit)
{
    // Built by hand because hudOverHost() gives a host 480 high, where a square of 120 fits and
    // this limit would not be reached. The margin stays at its default of 20, the source of the 40
    // taken off the height.
    host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 150}});
    window->addSubview(host);
    auto hud = ProgressHUD::showHUDAddedTo(*host, false);
    hud->setMode(HUDMode::Text);
    hud->setLabelText(std::string(10, 'x'));
    hud->setSquare(true);
    drain();
    // 120 x 60: 120 > 150 - 40, so only the width side may change (and it is already 120).
    EXPECT_EQ(hud->size(), (Size{120, 60}));
}

TEST_F(ProgressHUDs, ModesSwapTheIndicator)
{
    auto hud = hudOverHost();
    // No mode has been set yet, so this also pins the default indicator as the spinner.
    EXPECT_TRUE(dynamic_cast<ui::UIActivityIndicatorView*>(hud->indicator().get()));
    hud->setMode(HUDMode::Determinate);
    // Held: a freed indicator's address may be handed to its successor.
    const fd::Ref<ui::UIView> pie = hud->indicator();
    ASSERT_TRUE(dynamic_cast<RoundProgressView*>(pie.get()));
    hud->setMode(HUDMode::DeterminateHorizontalBar);
    ASSERT_TRUE(dynamic_cast<BarProgressView*>(hud->indicator().get()));
    hud->setMode(HUDMode::Determinate);
    EXPECT_NE(hud->indicator(), pie) << "a new one each time";
    hud->setMode(HUDMode::AnnularDeterminate);
    const auto ring = std::dynamic_pointer_cast<RoundProgressView>(hud->indicator());
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isAnnular());
    hud->setMode(HUDMode::Determinate);
    EXPECT_EQ(hud->indicator(), ring) << "kept";
    EXPECT_TRUE(ring->isAnnular()) << "never set back";
    // The progress goes straight on to the indicator in use: it is read from the ring without
    // draining the queue first.
    hud->setProgress(0.5f);
    EXPECT_EQ(ring->progress(), 0.5f);

    auto custom = fd::make<ui::UIView>(Rect{{0, 0}, {10, 10}});
    // The view is handed over before the mode that displays it. The mode change makes it a subview
    // of the HUD, and leaving the mode takes it out again. The test's own reference keeps it alive
    // for the superview check after that.
    hud->setCustomView(custom);
    hud->setMode(HUDMode::CustomView);
    EXPECT_EQ(hud->indicator(), custom);
    EXPECT_EQ(custom->superview(), hud.get());
    hud->setMode(HUDMode::Text);
    EXPECT_EQ(hud->indicator(), nullptr);
    EXPECT_EQ(custom->superview(), nullptr);

    // From another thread the change reaches the views on the main thread.
    std::thread([&] { hud->setLabelText("来自线程"); }).join();
    EXPECT_EQ(hud->label().text(), "");
    drain();
    EXPECT_EQ(hud->label().text(), "来自线程");
}

TEST_F(ProgressHUDs, GraceAndMinimumShowTimes)
{
    auto delegate = std::make_shared<Hidden>();
    {
        SCOPED_TRACE("grace time without a task never shows");
        auto hud = hudOverHost();
        hud->setGraceTime(0.5);
        hud->show(true);
        // One second is well past the grace time of 0.5. What holds the HUD back is the missing
        // task: when the grace period ends, a HUD with no task in progress stays transparent and
        // does not count as started.
        driver.advance(1);
        EXPECT_EQ(hud->alpha(), 0);
        EXPECT_FALSE(hud->showStarted());
    }
    {
        SCOPED_TRACE("a task shorter than the grace time: never shown, still finished");
        auto hud = hudOverHost();
        hud->setDelegate(delegate);
        hud->setGraceTime(0.5);
        bool completed = false;
        // The empty task is over within 0.1 s, inside the grace time of 0.5. Completion block and
        // delegate must still hear of it, as callers clean up there whether or not anything was
        // visible. The later advance passes the end of the grace time, to show that the HUD does
        // not appear after its task is gone.
        hud->showAnimated(true, [] {}, [&] { completed = true; });
        driver.advance(0.1);
        EXPECT_FALSE(hud->taskInProgress());
        EXPECT_TRUE(completed);
        EXPECT_EQ(delegate->count, 1);
        driver.advance(1);
        EXPECT_EQ(hud->alpha(), 0);
    }
    {
        SCOPED_TRACE("a task longer than the grace time shows");
        auto hud = hudOverHost();
        hud->setGraceTime(0.2);
        // The flag is set by hand because show() alone starts no task. Without it this would be
        // the first case again and the HUD would stay hidden.
        hud->setTaskInProgress(true);
        hud->show(false);
        EXPECT_EQ(hud->alpha(), 0);
        driver.advance(0.3);
        EXPECT_EQ(hud->alpha(), 1);
    }
    {
        SCOPED_TRACE("minimum show time");
        auto hud = hudOverHost();
        hud->setMinShowTime(1.0);
        hud->show(false);
        driver.advance(0.1);
        // The hide comes 0.1 s into a minimum of 1.0 s, so a timer takes over the remaining 0.9 s.
        // At 0.1 + 0.85 = 0.95 s the HUD is still opaque; at 1.05 s it is gone. The timer has to
        // remember the false passed here: an animated hide would pass through a fade first.
        hud->hide(false);
        EXPECT_EQ(hud->alpha(), 1);
        EXPECT_TRUE(hud->minShowTimer());
        driver.advance(0.85);
        EXPECT_EQ(hud->alpha(), 1);
        driver.advance(0.1);
        EXPECT_EQ(hud->alpha(), 0) << "0.9 s later, without animation as asked";
    }
}

TEST_F(ProgressHUDs, HidingFinishesOnceAndCancelsDelayedHides)
{
    auto delegate = std::make_shared<Hidden>();
    auto hud = hudOverHost();
    hud->setDelegate(delegate);
    int completions = 0;
    hud->setCompletionBlock([&] { ++completions; });
    ASSERT_TRUE(hud->completionBlock());
    // Although animated, this hide has nothing to fade, so delegate and completion block are
    // called before it returns. The checks below rely on that and do not advance the clock.
    hud->hide(true);
    EXPECT_EQ(hud->alpha(), 0) << "never shown: at once";
    EXPECT_EQ(delegate->count, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(hud->completionBlock()) << "run once, then cleared";

    hud->show(true);
    driver.advance(0.4);
    EXPECT_EQ(hud->alpha(), 1);
    // The first call asks for a hide in 2 s, the second hides now and must drop the pending one.
    // Were it left in place, it would fire during the advance of 3 s below and the delegate's
    // count would reach 3.
    hud->hide(true, 2);
    hud->hide(true);
    // The fade aims at 0.02, and the value drops to 0 when the animation has finished. The
    // delegate is told at that point, so its count rises after the advance.
    EXPECT_EQ(hud->alpha(), 0.02) << "the animation's end value";
    driver.advance(0.4);
    EXPECT_EQ(hud->alpha(), 0);
    EXPECT_EQ(delegate->count, 2);
    driver.advance(3);
    EXPECT_EQ(delegate->count, 2) << "the delayed hide was cancelled";
    EXPECT_EQ(completions, 1) << "the block runs once";
    // A delegate has to bear being told more than once for one showing. The completion block is
    // protected from this by being cleared after its run.
    hud->hide(false);
    EXPECT_EQ(delegate->count, 3) << "hiding a hidden HUD finishes again";
    EXPECT_EQ(hud->superview(), host.get()) << "stays without removeFromSuperViewOnHide";
}

TEST_F(ProgressHUDs, ZoomAnimationsScaleAroundTheRotation)
{
    auto hud = hudOverHost();
    hud->setAnimationType(ProgressHUDAnimation::Zoom);
    hud->show(true);
    // Showing puts the scale in the animation alone, so the transform reads as identity straight
    // away. Hiding differs: the scale of 0.5 is the transform's own value while the HUD shrinks.
    EXPECT_EQ(hud->transform(), ui::AffineTransform{}) << "model value back at once";
    driver.advance(0.4);
    hud->hide(true);
    EXPECT_EQ(hud->transform(), ui::AffineTransform::scaling(0.5, 0.5));
}

TEST_F(ProgressHUDs, WorkerThreadTask)
{
    auto delegate = std::make_shared<Hidden>();
    auto hud = hudOverHost();
    hud->setDelegate(delegate);
    // Atomic because the worker writes it while the test's thread reads it. The task holds it by
    // reference, so the test has to wait for the task to end before leaving this scope.
    std::atomic<bool> ran = false;
    hud->showWhileExecuting([&] { ran = true; }, false);
    EXPECT_TRUE(hud->taskInProgress());
    EXPECT_EQ(hud->alpha(), 1);
    // The task runs on a real thread, which the driver's clock does not control, so the loop gives
    // up its time slice and then runs what the worker has queued for the main thread. The limit of
    // 2000 rounds turns a lost callback into a failed check instead of a hang.
    for (int i = 0; i < 2000 && delegate->count == 0; ++i) {
        std::this_thread::yield();
        drain();
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(hud->taskInProgress());
    EXPECT_EQ(delegate->count, 1);
}

TEST_F(ProgressHUDs, ClassOperations)
{
    host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 480}});
    window->addSubview(host);
    EXPECT_FALSE(ProgressHUD::hideHUDForView(*host, false));
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(*host, false), 0u);
    auto first = ProgressHUD::showHUDAddedTo(*host, false);
    // A plain view between the two HUDs checks that the lookups pass over subviews of other
    // classes. The single lookup returns the HUD added last, and the list keeps the order of
    // adding.
    host->addSubview(fd::make<ui::UIView>());
    auto second = ProgressHUD::showHUDAddedTo(*host, false);
    EXPECT_EQ(ProgressHUD::HUDForView(*host), second.get());
    EXPECT_EQ(ProgressHUD::allHUDsForView(*host), (std::vector<fd::Ref<ProgressHUD>>{first, second}));
    // Takes the topmost HUD and leaves the other, so the next call finds one to hide. HUDs hidden
    // this way also leave their superview, unlike those of hudOverHost().
    EXPECT_TRUE(ProgressHUD::hideHUDForView(*host, false));
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(*host, false), 1u);
    EXPECT_EQ(first->superview(), nullptr);

    // Icon toasts go after 0.7 s (and the fade).
    auto toast = ProgressHUD::showError("保存失败", nullptr);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->superview(), window.get()) << "the key window";
    EXPECT_EQ(toast->mode(), HUDMode::CustomView);
    EXPECT_TRUE(toast->indicator());
    driver.advance(0.6);
    EXPECT_EQ(toast->superview(), window.get());
    driver.advance(0.5);
    EXPECT_EQ(toast->superview(), nullptr);

    auto message = ProgressHUD::showMessag("请稍候", host.get());
    EXPECT_TRUE(message->dimBackground());
    driver.advance(5);
    EXPECT_EQ(message->alpha(), 1) << "the caller hides it";
}

TEST_F(ProgressHUDs, CoreHUDsAreDrawnAndLeaveWhenHidden)
{
    // From here on the core's calls, which know nothing of views, reach HUDs on the key window.
    HUDOverlays::install();
    QandeliOSUtil::showLoadingHUD("加载中");
    drain();
    auto* shown = ProgressHUD::HUDForView(*window);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->mode(), HUDMode::Indeterminate);
    EXPECT_EQ(shown->label().text(), "加载中");
    EXPECT_EQ(shown->alpha(), 1) << "no grace time";
    QandeliOSUtil::showTextHUD("已保存");
    drain();
    // The replacement does not wait for the fade: for a moment both are subviews of the window,
    // the new one on top.
    EXPECT_EQ(ProgressHUD::allHUDsForView(*window).size(), 2u) << "the old one fades out";
    driver.advance(0.4);
    ASSERT_EQ(ProgressHUD::allHUDsForView(*window).size(), 1u) << "and leaves, not kept transparent";
    EXPECT_EQ(ProgressHUD::HUDForView(*window)->mode(), HUDMode::Text);
    EXPECT_EQ(ProgressHUD::HUDForView(*window)->label().text(), "已保存");
    // A loading indicator asked for meanwhile follows once the message's time is over.
    QandeliOSUtil::showLoadingHUD("加载中");
    // Counts on from the 0.4 s already spent: at 1.9 s the message is still up, at 2.4 s the
    // loading HUD has taken its place. The request made in between is therefore held back, neither
    // dropped nor shown over the message. The last 3 s show that the loading HUD also ends by
    // itself.
    driver.advance(1.5);
    EXPECT_EQ(ProgressHUD::HUDForView(*window)->label().text(), "已保存");
    driver.advance(0.5);
    ASSERT_TRUE(ProgressHUD::HUDForView(*window));
    EXPECT_EQ(ProgressHUD::HUDForView(*window)->label().text(), "加载中");
    driver.advance(3);
    EXPECT_TRUE(ProgressHUD::allHUDsForView(*window).empty());

    // The core's one-button alerts are alerts a person can close.
    HUDPresenter::current()->showAlert("温馨提示", "网络不可用", "关闭");
    drain();
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0].title, "温馨提示");
    EXPECT_EQ(driver.alerts()[0].buttons, (std::vector<std::string>{"关闭"}));
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("网络不可用")));
    ASSERT_TRUE(driver.pressAlertButton("关闭"));
    EXPECT_TRUE(driver.alerts().empty());
    // The presenter is shared state outside the fixture, so it is taken out here; otherwise the
    // overlays would still answer core calls made by later tests.
    HUDPresenter::install(nullptr);
}

// A HUD that only tells lets a person go on tapping what lies under it; one
// that shows progress or dims the screen holds the taps while it shows.
TEST_F(ProgressHUDs, OnlyAHUDThatTellsLetsTapsThrough)
{
    HUDOverlays::install();
    host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 480}});
    window->addSubview(host);
    auto button = fd::make<ui::UIButton>(Rect{{100, 250}, {120, 60}});
    int taps = 0;
    button->addAction([&](ui::UIControl&, const ui::UIEvent*) { ++taps; }, ui::UIControlEvents::TouchUpInside);
    host->addSubview(button);
    struct Case {
        const char* what;
        std::function<void()> show;
        bool passes;
    };
    const Case cases[] = {
        {"the loading HUD", [] { QandeliOSUtil::showLoadingHUD("加载中..."); }, false},
        {"a text HUD on the window", [] { QandeliOSUtil::showTextHUD("登录成功"); }, true},
        {"a text HUD on a view", [&] { QandeliOSUtil::showTextHUD("提交成功", host); }, true},
        {"an icon toast", [] { ProgressHUD::showSuccess("已保存"); }, true},
        {"a dimmed message", [&] { ProgressHUD::showMessag("请稍候", host.get()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        // Long enough for the HUD to have faded in, yet short of the 0.7 s after which an icon
        // toast leaves. The alpha check below guards this, since a tap passing through a HUD
        // already gone would prove nothing.
        driver.advance(0.5);
        // Some cases show on the window and others on the host, so the window is asked first and
        // the host second.
        const auto hud =
            ProgressHUD::HUDForView(*window) ? ProgressHUD::HUDForView(*window) : ProgressHUD::HUDForView(*host);
        ASSERT_TRUE(hud);
        ASSERT_EQ(hud->alpha(), 1) << "still shown";
        const int before = taps;
        const auto tapped = driver.tap(*button);
        // Two separate facts are checked: whether the driver's touch could reach the button, and
        // whether the button's action ran. The taps add up over the cases, hence the comparison
        // with the count from before.
        EXPECT_EQ(static_cast<bool>(tapped), c.passes);
        EXPECT_EQ(taps, before + (c.passes ? 1 : 0));
        // Both places are cleared so that a HUD from this case cannot catch the next case's tap or
        // be found in its stead.
        ProgressHUD::hideAllHUDsForView(*window, false);
        ProgressHUD::hideAllHUDsForView(*host, false);
        drain();
    }
    HUDPresenter::install(nullptr);
}

// Fixed colours: the outline white, the done part red, the rest clear.
TEST_F(ProgressHUDs, TheBarAtItsEnds)
{
    struct Case {
        float progress;
        bool left, middle, right; // done (red) near the left end, in the middle, near the right end
    };
    // The bar is 120 wide, so 0.5 fills up to about x = 60. The sample at 7 is inside that part
    // and the one at 70 just beyond it, which is why the middle is still clear in the second row.
    const Case cases[] = {
        {0.0f, false, false, false},
        {0.5f, true, false, false},
        {1.0f, true, true, true},
    };
    const gfx::Rgba8 red{255, 0, 0, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        auto bar = fd::make<BarProgressView>();
        bar->setProgressColor(ui::Color::rgb(1, 0, 0));
        bar->setProgress(c.progress);
        const auto image = bar->snapshotImage();
        const double scale = image->scale();
        // Takes points and reads pixels: the bitmap is larger than the view by the image's scale,
        // so at a scale of 2 the point (7, 10) is the pixel (14, 20).
        const auto at = [&](double x, double y) {
            return image->bitmap().pixel(static_cast<std::uint32_t>(x * scale), static_cast<std::uint32_t>(y * scale));
        };
        EXPECT_EQ(at(2, 10), (gfx::Rgba8{255, 255, 255, 255})) << "the outline is always drawn";
        EXPECT_EQ(at(7, 10) == red, c.left);
        EXPECT_EQ(at(70, 10) == red, c.middle);
        EXPECT_EQ(at(114, 10) == red, c.right) << "at 1.0 the end cap is filled too";
        // Not being red would also be true of a white or grey filling, so the alpha is read to
        // show that the inside is really clear.
        if (!c.left) {
            EXPECT_EQ(at(60, 10).a, 0) << "nothing inside the outline at 0";
        }
    }
}

// The core's presets with no window to show on: nothing shows and nothing breaks.
using CoreOverlays = ui::UIKitTest;

TEST_F(CoreOverlays, NoKeyWindowNoOverlay)
{
    HUDOverlays::install();
    // A second object, used to ask for an overlay directly; the dialogs below go through the
    // installed presenter instead.
    HUDOverlays overlays;
    EXPECT_FALSE(overlays.makeOverlay(nullptr));
    DialogUtil& dialogs = *DialogUtil::sharedInstance();
    // No result is checked for these calls: the test is that each returns and that the tasks they
    // may start can run out during the advance without a host.
    dialogs.showDlgTextOnly(nullptr, "已保存");
    dialogs.showDlgCommon(nullptr);
    dialogs.showDlgWithLabel(nullptr, "加载中");
    dialogs.showDlgOnWindow(nullptr, "加载中");
    dialogs.showDlgUsingBlocks(nullptr, "加载中");
    driver.advance(DialogUtil::kTaskSeconds + 0.5);

    // A window that is not key is no host either.
    auto window = fd::make<ui::UIWindow>();
    EXPECT_FALSE(overlays.makeOverlay(nullptr));
    // A view given to them still is.
    auto host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 480}});
    // This host is in no window at all, so a given view is used as it is and the key window is not
    // needed.
    dialogs.showDlgWithLabel(host, "加载中");
    drain();
    ASSERT_TRUE(ProgressHUD::HUDForView(*host));
    EXPECT_EQ(ProgressHUD::HUDForView(*host)->label().text(), "加载中");

    window->makeKeyAndVisible();
    drain();
    // The host is passed again, but this preset goes to the key window whatever view it gets. The
    // earlier HUD on the host ends by its own task, which the last advance covers for both.
    dialogs.showDlgOnWindow(host, "同步中");
    drain();
    ASSERT_TRUE(ProgressHUD::HUDForView(*window)) << "on the key window once there is one";
    EXPECT_EQ(ProgressHUD::HUDForView(*window)->label().text(), "同步中");
    driver.advance(DialogUtil::kTaskSeconds + 0.5);
    EXPECT_FALSE(ProgressHUD::HUDForView(*window));
    EXPECT_FALSE(ProgressHUD::HUDForView(*host));
    HUDPresenter::install(nullptr);
}

} // namespace
} // namespace tov
