// The screen's picture and the frame loop. Anything that changes what is
// shown asks for a frame; one frame runs at the end of the main-loop turn
// (posted to the main run loop once, however many changes were made): the
// layout pass, the display pass, composition of the visible windows, then
// presentation (the SDL window) of the damaged rectangles. Animations ask
// for the next frame a sixtieth of a second later on the program clock.
// Main thread only.
#pragma once

#include "uikit/Compositor.h"
#include "uikit/UIKitBase.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tov::ui {

class UIWindow;

// Shows composited frames (the SDL window).
class FramePresenter {
public:
    virtual ~FramePresenter() = default;
    // `pixels` as the compositor keeps them; only `damage` changed.
    virtual void present(const Compositor& compositor, std::span<const PixelRect> damage) = 0;
};

class Display {
public:
    static Display& shared();

    // Asks for a frame at the end of this main-loop turn.
    void setNeedsFrame();
    // Asks for a frame at a time of the program clock.
    void setNeedsFrameAt(double time);
    // Runs the frame now.
    void frame();
    bool framePending() const { return pending_; }
    std::uint64_t frameCount() const { return frames_; }
    // The rectangles the last frame redrew.
    const std::vector<PixelRect>& lastDamage() const { return lastDamage_; }

    // Visible windows, bottom first (by level, then by when they were shown).
    std::vector<UIWindow*> windows() const;
    void windowDidShow(UIWindow* window);
    void windowDidHide(UIWindow* window);
    void windowLevelDidChange();

    double scale() const { return compositor_.scale(); }
    Compositor& compositor() { return compositor_; }
    // The screen as composited at the last frame.
    Ref<gfx::Image> snapshot();
    void setPresenter(FramePresenter* presenter);
    // Called before each frame's layout pass (the text input host follows the caret).
    void setFrameObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    // Sizes the target from the screen settings; everything is redrawn.
    void reset();
    // Sets the screen's pixels per point (the device setting) and resets.
    void setScale(double scale);

private:
    Display();
    void forgetWindow(UIWindow* window);

    Compositor compositor_;
    FramePresenter* presenter_ = nullptr;
    std::function<void()> observer_;
    std::vector<Weak<UIWindow>> windows_;
    std::vector<PixelRect> lastDamage_;
    std::uint64_t frames_ = 0;
    double timedFrame_ = -1;
    bool pending_ = false;
    bool inFrame_ = false;
};

} // namespace tov::ui
