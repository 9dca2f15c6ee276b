// SDL2 window, input and clipboard.
#include "uikit/sdl/SdlWindow.h"

#include "dispatch/FdWatch.h"
#include "dispatch/Main.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"
#include "uikit/sdl/DisplayWait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace tov::ui {

namespace {

constexpr const char* kErrorDomain = kWindowErrorDomain;

// SDL counts the composition's caret in characters; the responders in UTF-16 units.
std::uint32_t compositionCursor(std::string_view text, int characters)
{
    std::size_t byte = 0;
    for (int seen = 0; seen < characters && byte < text.size(); ++seen) {
        ++byte;
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80)
            ++byte;
    }
    return fd::text::utf16Index(text, byte);
}

class SdlClipboard : public ClipboardBackend {
public:
    std::optional<std::string> text() override
    {
        if (!SDL_HasClipboardText())
            return std::nullopt;
        char* raw = SDL_GetClipboardText();
        std::string out = raw ? raw : "";
        SDL_free(raw);
        return out;
    }
    void setText(std::string_view text) override { SDL_SetClipboardText(std::string(text).c_str()); }
};

std::optional<KeyCommand> commandFor(const SDL_Keysym& key)
{
    const bool control = (key.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
    if (control) {
        switch (key.sym) {
        case SDLK_a: return KeyCommand::SelectAll;
        case SDLK_c: return KeyCommand::Copy;
        case SDLK_x: return KeyCommand::Cut;
        case SDLK_v: return KeyCommand::Paste;
        default: break;
        }
    }
    switch (key.sym) {
    case SDLK_BACKSPACE: return KeyCommand::Backspace;
    case SDLK_DELETE: return KeyCommand::Delete;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KeyCommand::Return;
    case SDLK_LEFT: return KeyCommand::Left;
    case SDLK_RIGHT: return KeyCommand::Right;
    case SDLK_UP: return KeyCommand::Up;
    case SDLK_DOWN: return KeyCommand::Down;
    case SDLK_HOME: return KeyCommand::Home;
    case SDLK_END: return KeyCommand::End;
    case SDLK_ESCAPE: return KeyCommand::Escape;
    default: return std::nullopt;
    }
}

// The display's height less its panels and docks, or nothing when unknown.
std::optional<int> usableDisplayHeight()
{
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.h > 0)
        return bounds.h;
    if (SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.h > 0)
        return bounds.h;
    return std::nullopt;
}

// Starts SDL's video on a window system that shows windows: nothing when it
// did, else why not. A named X display is tried with Xlib first: its
// connection's errno says why the server did not answer, and a try while the
// server is not up prints nothing (SDL's fallback through the Wayland driver
// may print a line each time).
std::optional<std::string> startVideo(const char* x11Display)
{
    if (x11Display && *x11Display) {
        errno = 0;
        ::Display* x = XOpenDisplay(x11Display);
        if (!x)
            return errno != 0 ? std::strerror(errno) : "the X server refused the connection";
        XCloseDisplay(x);
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return std::string(SDL_GetError());
    // Drivers that show nothing are no window for a person.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "dummy" || driver == "offscreen" || driver == "evdev") {
        // Not SDL_Quit, which would forget the hints set for the next try.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return "no window system answered";
    }
    return std::nullopt;
}

// The window system's failures. Xlib's own handlers print and exit the
// process on whichever thread met the failure, skipping the program's end
// while its other threads still run: here a lost connection, or our window
// destroyed by another client, ends the program as a termination signal does,
// from the main loop. The handlers only note what happened; the window looks.
// They are the process's from before its first connection to the end.
std::atomic<bool> gConnectionLost{false};
std::atomic<bool> gWindowDestroyed{false};
std::atomic<unsigned long> gWindowId{0};
// The open window, on the main thread: what a failure met off it wakes.
SdlWindow* gOpenWindow = nullptr;

void lookSoon()
{
    dispatch::performOnMain([] {
        if (gOpenWindow)
            gOpenWindow->noticeWindowSystemEnd();
    });
}

int onConnectionLost(::Display*)
{
    gConnectionLost.store(true);
    lookSoon();
    return 0;
}

int onProtocolError(::Display*, XErrorEvent* error)
{
    const unsigned long own = gWindowId.load();
    const bool aboutOurWindow =
        own != 0 && error->resourceid == own && (error->error_code == BadWindow || error->error_code == BadDrawable);
    // Said, never fatal. Refusals about our window once it is gone are the expected kind.
    const fd::LogLevel level = aboutOurWindow && gWindowDestroyed.load() ? fd::LogLevel::Info : fd::LogLevel::Warning;
    char said[128];
    std::snprintf(said, sizeof said, "window: the window system refused request %u.%u on 0x%lx (error %u)",
                  static_cast<unsigned>(error->request_code), static_cast<unsigned>(error->minor_code),
                  static_cast<unsigned long>(error->resourceid), static_cast<unsigned>(error->error_code));
    fd::logText(said, level);
    if (aboutOurWindow && !gWindowDestroyed.exchange(true))
        lookSoon();
    return 0;
}

// Both are process-wide; SDL's video start puts in a protocol error handler of its own.
void handleWindowSystemFailures()
{
    XSetErrorHandler(onProtocolError);
    XSetIOErrorHandler(onConnectionLost);
}

// The display went before the window showed (its session ended): an end, not a failure.
fd::Error displayLost()
{
    return fd::Error::withDescription(kErrorDomain, kDisplayLostErrorCode,
                                      "the connection to the display was lost while the window opened");
}

// Returning makes the display's calls fail from now on instead of exiting.
void keepRunningAfterConnectionLoss(::Display*, void*) {}

} // namespace
} // namespace tov::ui

// Stands in for Xlib's own in the program, so that every connection the
// process opens (SDL holds two, one of which the window never sees) is kept
// from Xlib's exit from its first moment: Xlib reads a connection's exit
// handler before it calls the I/O error handler, so one set from there comes
// too late.
extern "C" ::Display* XOpenDisplay(const char* name)
{
    using Open = ::Display* (*)(const char*);
    static const Open open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "XOpenDisplay"));
    ::Display* display = open ? open(name) : nullptr;
    if (display)
        XSetIOErrorExitHandler(display, tov::ui::keepRunningAfterConnectionLoss, nullptr);
    return display;
}

namespace tov::ui {

double fittingScale(double pointHeight, int usablePixelHeight)
{
    for (const double scale : {2.0, 1.5}) {
        if (pointHeight * scale <= usablePixelHeight)
            return scale;
    }
    return 1;
}

struct SdlWindow::Impl {
    Options options;
    SDL_Window* window = nullptr;
    // The window's pixels the compositor draws in, when it does.
    void* target = nullptr;
    Ref<dispatch::FdWatch> watch;
    Ref<dispatch::Timer> later;
    Ref<dispatch::Timer> poll;
    double scale = 2;
    Point pointer;
    bool pressed = false;
    bool videoStarted = false;
    // On X11: the connection and window SDL made, mapped by our own request.
    ::Display* xDisplay = nullptr;
    unsigned long xWindow = 0;
    // The connection or the window is gone: nothing more is asked of the window system.
    bool ended = false;

    // On the main thread, as SDL's every subsystem start and stop: it counts them without a lock.
    ~Impl()
    {
        TOV_ASSERT_MAIN();
        if (watch)
            watch->remove();
        if (later)
            later->invalidate();
        if (poll)
            poll->invalidate();
        // Nothing is asked of a window system that ended: without a
        // connection SDL would wait for the server's answers for ever, and
        // its video's end puts back Xlib's handlers, which exit on the
        // refusals a window that is gone earns.
        if (ended || gConnectionLost.load())
            return;
        if (xWindow != 0) {
            // Requests that wait for no answer: SDL's own end waits for the
            // server's, spinning for ever if the server goes meanwhile (a
            // session's end). SDL's connections close with the process.
            XDestroyWindow(xDisplay, xWindow);
            XFlush(xDisplay);
            return;
        }
        if (window)
            SDL_DestroyWindow(window);
        // The window's part only: the sound device stops SDL's audio itself.
        if (videoStarted)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

fd::ErrorOr<std::unique_ptr<SdlWindow>> SdlWindow::open(Options options)
{
    TOV_ASSERT_MAIN();
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    // Signals end the program as they would without SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Frames are composited here and only copied to the window: through the
    // window system's shared memory, not an OpenGL texture, whose software
    // driver took seconds to start and over 50 MB to hold.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#if SDL_VERSION_ATLEAST(2, 0, 22)
    // A composition longer than the editing event's 32 bytes (ten Chinese
    // characters) comes whole in the extended event.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
#endif
    // Before the first connection: a server that goes from then on ends the program in order.
    handleWindowSystemFailures();
    // No window exists yet: waiting here for the display's server is the
    // program's start, not a stall of a shown window. A display that
    // answered and went away is waited for no longer.
    DisplayWaitClock clock = DisplayWaitClock::real();
    clock.sleep = [pause = clock.sleep](double seconds) { return !gConnectionLost.load() && pause(seconds); };
    const char* x11Display = std::getenv("DISPLAY");
    auto connected = connectToDisplay(
        namedDisplay(x11Display, std::getenv("WAYLAND_DISPLAY")), [&] { return startVideo(x11Display); }, clock,
        [](const std::string& line) { std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str()); });
    if (gConnectionLost.load())
        return displayLost();
    TOV_TRY(connected);
    impl->videoStarted = true;
    handleWindowSystemFailures();
    if (impl->options.scale) {
        Display::shared().setScale(*impl->options.scale);
    } else if (const auto usable = usableDisplayHeight()) {
        Display::shared().setScale(fittingScale(UIScreen::mainScreen().bounds().height(), *usable));
    }
    Compositor& compositor = Display::shared().compositor();
    impl->scale = compositor.scale();
    const Point at = impl->options.position;
    // On X11 the window shows by its map request alone: SDL's showing waits
    // for the server's answer, and spins for ever once the server is gone.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool x11 = driver && std::string_view(driver) == "x11";
    impl->window = SDL_CreateWindow("Tov", static_cast<int>(std::lround(at.x * impl->scale)),
                                    static_cast<int>(std::lround(at.y * impl->scale)), compositor.width(),
                                    compositor.height(), x11 ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    if (gConnectionLost.load())
        return displayLost();
    if (!impl->window)
        return fd::Error::withDescription(kErrorDomain, 2, std::string("no window: ") + SDL_GetError());
    // The damaged rectangles go straight into the window's own pixels: a
    // renderer's texture between them was one more copy of the screen to
    // hold and a whole screen to copy each frame.
    const bool surface = SDL_GetWindowSurface(impl->window) != nullptr;
    if (gConnectionLost.load())
        return displayLost();
    if (!surface)
        return fd::Error::withDescription(kErrorDomain, 3, std::string("no window surface: ") + SDL_GetError());
    SDL_StopTextInput();

    std::unique_ptr<SdlWindow> window(new SdlWindow(std::move(impl)));
    SdlWindow* self = window.get();
    // Events are read when the X connection has data.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(self->impl_->window, &info) && info.subsystem == SDL_SYSWM_X11) {
        ::Display* display = info.info.x11.display;
        gWindowId.store(info.info.x11.window);
        self->impl_->xDisplay = display;
        self->impl_->xWindow = info.info.x11.window;
        // Shown and raised, with the keyboard as SDL's own showing gives it
        // where the server shows it at once (a window manager gives the
        // keyboard itself): SDL asks whether it is shown, a question that a
        // server which is gone fails at once.
        XMapRaised(display, info.info.x11.window);
        XFlush(display);
        SDL_SetWindowInputFocus(self->impl_->window);
        // Another client's destruction of the window comes as the window system's own event.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        const int fd = ConnectionNumber(display);
        self->impl_->watch = dispatch::RunLoop::main()->watchFd(fd, dispatch::IoEvents::Read,
                                                                [self](dispatch::IoEvents) { self->pump(); },
                                                                {std::string(dispatch::kCommonModes)});
    } else {
        // No descriptor to wait on: look for events a few times a second.
        self->impl_->poll =
            dispatch::Timer::make(0.02, dispatch::Repeats::Yes, [self](dispatch::Timer&) { self->pump(); });
        dispatch::RunLoop::main()->addTimer(self->impl_->poll, dispatch::kCommonModes);
    }
    // The display went before the window showed: nothing is launched on it.
    if (gConnectionLost.load())
        return displayLost();
    UIPasteboard::setBackend(std::make_shared<SdlClipboard>());
    gOpenWindow = self;
    Display::shared().setPresenter(self);
    UIApplication::sharedApplication().setTextInputHost(self);
    self->schedulePump(0);
    return window;
}

SdlWindow::SdlWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SdlWindow::~SdlWindow()
{
    gOpenWindow = nullptr;
    // Back to pixels of its own before the window's go.
    if (impl_->target)
        Display::shared().compositor().setTargetPixels(nullptr, 0);
    Display::shared().setPresenter(nullptr);
    UIApplication::sharedApplication().setTextInputHost(nullptr);
    UIPasteboard::setBackend(nullptr);
}

void SdlWindow::present(const Compositor& compositor, std::span<const PixelRect> damage)
{
    if (impl_->ended)
        return;
    // The window system may make the surface anew (a window of another size):
    // the pixels the compositor drew in are gone then, and the next frame
    // draws everything in the new ones.
    SDL_Surface* surface = SDL_GetWindowSurface(impl_->window);
    if (!surface)
        return;
    const bool drawnInPlace = impl_->target && impl_->target == surface->pixels;
    std::vector<SDL_Rect> shown;
    for (const PixelRect& r : damage) {
        const int width = std::min(r.width, surface->w - r.x), height = std::min(r.height, surface->h - r.y);
        if (r.x < 0 || r.y < 0 || width <= 0 || height <= 0)
            continue;
        shown.push_back({r.x, r.y, width, height});
        if (drawnInPlace || impl_->target)
            continue;
        auto* into = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(r.y) * surface->pitch +
                     r.x * surface->format->BytesPerPixel;
        SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888,
                          compositor.pixels() + static_cast<std::ptrdiff_t>(r.y) * compositor.stride() + r.x * 4,
                          compositor.stride(), surface->format->format, into, surface->pitch);
    }
    if (!impl_->target || drawnInPlace)
        SDL_UpdateWindowSurfaceRects(impl_->window, shown.data(), static_cast<int>(shown.size()));
    // From the next frame on the compositor draws in the window's own
    // pixels where they are its kind: the screen is held once, not twice.
    const SDL_PixelFormatEnum kind = static_cast<SDL_PixelFormatEnum>(surface->format->format);
    if (!drawnInPlace && (kind == SDL_PIXELFORMAT_RGB888 || kind == SDL_PIXELFORMAT_ARGB8888) &&
        surface->w == compositor.width() && surface->h == compositor.height()) {
        impl_->target = surface->pixels;
        Display::shared().compositor().setTargetPixels(static_cast<std::uint8_t*>(surface->pixels), surface->pitch);
        Display::shared().setNeedsFrame();
    } else if (!drawnInPlace && impl_->target) {
        impl_->target = nullptr;
        Display::shared().compositor().setTargetPixels(nullptr, 0);
        Display::shared().setNeedsFrame();
    }
    if (impl_->options.onPresent)
        impl_->options.onPresent(Display::shared().frameCount());
    // Presenting talks to the X server, which may leave events in Xlib's queue.
    schedulePump(0);
}

void SdlWindow::schedulePump(double delay)
{
    if (impl_->later && impl_->later->isValid())
        return;
    impl_->later = dispatch::Timer::make(delay, dispatch::Repeats::No, [this](dispatch::Timer&) { pump(); });
    dispatch::RunLoop::main()->addTimer(impl_->later, dispatch::kCommonModes);
}

void SdlWindow::startTextInput(const Rect& caret)
{
    if (impl_->ended)
        return;
    const double s = impl_->scale;
    SDL_Rect rect{static_cast<int>(caret.minX() * s), static_cast<int>(caret.minY() * s),
                  static_cast<int>(std::ceil(caret.width() * s)), static_cast<int>(std::ceil(caret.height() * s))};
    SDL_SetTextInputRect(&rect);
    if (!SDL_IsTextInputActive())
        SDL_StartTextInput();
}

void SdlWindow::stopTextInput()
{
    if (!impl_->ended)
        SDL_StopTextInput();
}

void SdlWindow::noticeWindowSystemEnd()
{
    TOV_ASSERT_MAIN();
    const bool lost = gConnectionLost.load();
    if (impl_->ended || !(lost || gWindowDestroyed.load()))
        return;
    impl_->ended = true;
    fd::logWarning(lost ? "window: the connection to the display is lost; ending"
                        : "window: another program destroyed the window; ending");
    // A lost connection stays readable: its watch would run for ever.
    if (impl_->watch)
        impl_->watch->remove();
    if (impl_->later)
        impl_->later->invalidate();
    if (impl_->poll)
        impl_->poll->invalidate();
    UIApplication::sharedApplication().terminate();
}

void SdlWindow::pump()
{
    if (impl_->ended)
        return;
    UIApplication& app = UIApplication::sharedApplication();
    const double s = impl_->scale;
    bool keys = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: app.terminate(); break;
        case SDL_MOUSEBUTTONDOWN:
            if (!(SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_INPUT_FOCUS)) {
                SDL_RaiseWindow(impl_->window);
                SDL_SetWindowInputFocus(impl_->window);
            }
            if (e.button.button == SDL_BUTTON_LEFT) {
                impl_->pressed = true;
                impl_->pointer = {e.button.x / s, e.button.y / s};
                app.touchDown(impl_->pointer);
            }
            break;
        case SDL_MOUSEMOTION:
            impl_->pointer = {e.motion.x / s, e.motion.y / s};
            if (impl_->pressed)
                app.touchMove(impl_->pointer);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && impl_->pressed) {
                impl_->pressed = false;
                impl_->pointer = {e.button.x / s, e.button.y / s};
                app.touchUp(impl_->pointer);
            }
            break;
        case SDL_MOUSEWHEEL: app.scrollWheel(impl_->pointer, e.wheel.x, e.wheel.y); break;
        case SDL_KEYDOWN:
            keys = true;
            if (auto command = commandFor(e.key.keysym))
                app.keyCommand(*command);
            break;
        case SDL_TEXTINPUT:
            keys = true;
            app.textInput(e.text.text);
            break;
        case SDL_TEXTEDITING:
            keys = true;
            app.markedText(e.edit.text, compositionCursor(e.edit.text, e.edit.start));
            break;
#if SDL_VERSION_ATLEAST(2, 0, 22)
        case SDL_TEXTEDITING_EXT: {
            keys = true;
            const std::string text = e.editExt.text ? e.editExt.text : "";
            SDL_free(e.editExt.text);
            app.markedText(text, compositionCursor(text, e.editExt.start));
            break;
        }
#endif
        case SDL_SYSWMEVENT:
            if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
                e.syswm.msg->msg.x11.event.type == DestroyNotify &&
                e.syswm.msg->msg.x11.event.xdestroywindow.window == gWindowId.load())
                gWindowDestroyed.store(true);
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED: app.becomeActive(); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: app.resignActive(); break;
            case SDL_WINDOWEVENT_MINIMIZED: app.enterBackground(); break;
            case SDL_WINDOWEVENT_RESTORED: app.enterForeground(); break;
            case SDL_WINDOWEVENT_EXPOSED:
                Display::shared().compositor().damageAll();
                Display::shared().setNeedsFrame();
                break;
            default: break;
            }
            break;
        default: break;
        }
    }
    // An input method may commit a little after its key (over its own
    // connection): look once more shortly after typing.
    if (keys)
        schedulePump(0.05);
    noticeWindowSystemEnd();
}

} // namespace tov::ui
