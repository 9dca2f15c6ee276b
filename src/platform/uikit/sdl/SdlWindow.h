// The program's window: an SDL2 window of the screen's pixel size showing
// the composited frames (the damaged rectangles only, copied into the
// window's surface and shown once a frame through the window system's
// shared memory; no renderer, no OpenGL). The mouse becomes a touch, the
// wheel scrolls, keys and the input method's text (SDL text input and
// editing events) go to the first responder, and the window system's
// clipboard stands in for the general pasteboard. Events are read on the
// main run loop when the X connection has data: on X11 nothing polls at a
// fixed rate (other window systems are polled fifty times a second).
// The window keeps the screen's size in points; its pixels per point are
// the largest of 2, 1.5 and 1 that lets it fit the display's usable height,
// unless the options name a scale. A click on a window that does not have
// the keyboard gives it the keyboard (without a window manager nobody else would).
// A lost connection to the display, or the window destroyed by another
// client, ends the program in order (UIApplication::terminate()); Xlib's
// protocol errors are logged, never fatal. No X connection the process opens
// ends it through Xlib, from its first moment, and on X11 nothing waits on
// the server's answers to show or take down the window (a server that is
// gone never answers): the window is mapped and destroyed by requests alone,
// and SDL's connections close with the process.
#pragma once

#include "foundation/Error.h"
#include "uikit/Display.h"
#include "uikit/UIApplication.h"

#include <functional>
#include <memory>
#include <optional>

namespace tov::ui {

// The largest of 2, 1.5 and 1 at which `pointHeight` points fit in
// `usablePixelHeight` pixels (1 when none does).
double fittingScale(double pointHeight, int usablePixelHeight);

class SdlWindow : public FramePresenter, public TextInputHost {
public:
    struct Options {
        // Called after each presented frame (the window test follows the screen with it).
        std::function<void(std::uint64_t frame)> onPresent;
        // Pixels per point; unset: the one that fits the display.
        std::optional<double> scale;
        // The window's top left on the screen, in points at the window's
        // scale (a second window 330 points right stands beside the first).
        Point position;
    };

    // Opens the window at its position (the top left of the screen unless
    // given). A display that is named but does not answer yet is waited for
    // (DisplayWait.h); fails without one, and with kDisplayLostErrorCode
    // when the display goes before the window shows.
    static fd::ErrorOr<std::unique_ptr<SdlWindow>> open(Options options);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    void present(const Compositor& compositor, std::span<const PixelRect> damage) override;
    void startTextInput(const Rect& caretInScreen) override;
    void stopTextInput() override;
    // Ends the program as a termination signal does once the display's
    // connection is lost or another client destroyed the window; from then
    // on nothing is asked of the window system. Main thread.
    void noticeWindowSystemEnd();

private:
    struct Impl;
    explicit SdlWindow(std::unique_ptr<Impl> impl);
    void pump();
    void schedulePump(double delay);

    std::unique_ptr<Impl> impl_;
};

} // namespace tov::ui
