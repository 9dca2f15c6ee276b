// The frame loop.
#include "uikit/Display.h"

#include "device/Device.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "graphics/Image.h"
#include "uikit/LayerCache.h"
#include "uikit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

constexpr double kFrameInterval = 1.0 / 60;

// Walks the tree depth first, ending a layer's own finished animations before those of its
// sublayers.
void removeFinished(CALayer& layer, double now)
{
    if (layer.hasAnimations())
        layer.removeFinishedAnimations(now);
    // The loop runs over a copy that holds references, so it stays valid if ending an animation
    // adds or removes sublayers.
    for (const Ref<CALayer>& child : std::vector<Ref<CALayer>>(layer.sublayers()))
        removeFinished(*child, now);
}

} // namespace

Display& Display::shared()
{
    // Lives for the whole process: layers ask for frames until the end.
    static Display* display = new Display;
    return *display;
}

Display::Display()
{
    reset();
}

void Display::reset()
{
    const device::DeviceSettings s = device::Device::settings();
    // Points become whole pixels: a width of 375 at scale 1.5 gives 562.5, which rounds to 563.
    compositor_.resize(static_cast<int>(std::lround(s.screenWidth * s.screenScale)),
                       static_cast<int>(std::lround(s.screenHeight * s.screenScale)), s.screenScale);
    setNeedsFrame();
}

void Display::setScale(double scale)
{
    device::DeviceSettings s = device::Device::settings();
    if (s.screenScale == scale)
        return;
    s.screenScale = scale;
    device::Device::setSettings(std::move(s));
    reset();
}

void Display::setNeedsFrame()
{
    TOV_ASSERT_MAIN();
    // One posted call serves all requests until its frame runs. Requests made during layout,
    // display or composition are dropped, not queued.
    if (pending_ || inFrame_)
        return;
    pending_ = true;
    dispatch::RunLoop::main()->perform(
        [] {
            Display& d = Display::shared();
            // snapshot() may have run the frame already and cleared pending_, which leaves this
            // call nothing to do.
            if (d.pending_)
                d.frame();
        },
        dispatch::Wait::No, {std::string(dispatch::kCommonModes)});
}

void Display::setNeedsFrameAt(double time)
{
    TOV_ASSERT_MAIN();
    const double now = dispatch::Clock::now();
    if (time <= now) {
        setNeedsFrame();
        return;
    }
    // With a frame waiting for 10.0, a request for 10.5 is dropped, while one for 9.5 takes its
    // place.
    if (timedFrame_ >= 0 && timedFrame_ <= time)
        return;
    timedFrame_ = time;
    dispatch::RunLoop::main()->performAfter(
        time - now,
        [time] {
            Display& d = Display::shared();
            // A replaced call still runs and asks for a frame, but it must not clear the time
            // another request has recorded.
            if (d.timedFrame_ == time)
                d.timedFrame_ = -1;
            d.setNeedsFrame();
        },
        {std::string(dispatch::kCommonModes)});
}

std::vector<UIWindow*> Display::windows() const
{
    std::vector<UIWindow*> out;
    for (const Weak<UIWindow>& w : windows_) {
        if (auto window = w.lock())
            out.push_back(window.get());
    }
    // The sort is stable, so windows of one level stay in the order they were shown, the latest on
    // top.
    std::stable_sort(out.begin(), out.end(), [](UIWindow* a, UIWindow* b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void Display::forgetWindow(UIWindow* window)
{
    std::erase_if(windows_, [&](const Weak<UIWindow>& w) {
        auto locked = w.lock();
        return !locked || locked.get() == window;
    });
}

void Display::windowDidShow(UIWindow* window)
{
    // Taking the window out first keeps it in the list once and lifts it to the top of its level
    // when it is shown again.
    forgetWindow(window);
    windows_.push_back(std::static_pointer_cast<UIWindow>(window->shared_from_this()));
    setNeedsFrame();
}

void Display::windowDidHide(UIWindow* window)
{
    forgetWindow(window);
    // No later frame walks a hidden window: what it covered (an alert's
    // dimming, all of the screen) is redrawn now, from the windows below.
    CALayer::Cache& drawn = window->layer().cache();
    Compositor::noteRemoved(drawn.lastSubtree);
    drawn.lastRect = drawn.lastSubtree = Rect::null();
    setNeedsFrame();
}

void Display::windowLevelDidChange()
{
    compositor_.damageAll();
    setNeedsFrame();
}

void Display::frame()
{
    TOV_ASSERT_MAIN();
    // Cleared before the observer runs, so a change the observer makes is posted as a further
    // frame.
    pending_ = false;
    if (observer_)
        observer_();
    inFrame_ = true;
    const std::vector<UIWindow*> shown = windows();
    std::vector<Ref<UIWindow>> keep;
    std::vector<CALayer*> roots;
    for (UIWindow* w : shown) {
        keep.push_back(std::static_pointer_cast<UIWindow>(w->shared_from_this()));
        w->layoutIfNeeded();
        roots.push_back(&w->layer());
    }
    compositor_.display(roots);
    // One time serves composition and removal, so no animation is removed at a later time than the
    // one it was last drawn for.
    const double now = dispatch::Clock::now();
    lastDamage_ = compositor_.composite(roots, now);
    inFrame_ = false;
    ++frames_;
    if (presenter_ && !lastDamage_.empty())
        presenter_->present(compositor_, lastDamage_);
    // This comes after inFrame_ is cleared, so a change caused by the removal can ask for a new
    // frame.
    if (compositor_.holdsAnimations()) {
        for (CALayer* root : roots)
            removeFinished(*root, now);
    }
    if (compositor_.animating())
        setNeedsFrameAt(now + kFrameInterval);
}

Ref<gfx::Image> Display::snapshot()
{
    if (pending_)
        frame();
    return compositor_.image();
}

void Display::setPresenter(FramePresenter* presenter)
{
    // The pointer is not owned: the presenter must outlive its use here or be replaced first. With
    // null, frames are composited but not presented.
    presenter_ = presenter;
    compositor_.damageAll();
    setNeedsFrame();
}

} // namespace tov::ui
