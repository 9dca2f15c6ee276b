// Finding views and acting on them through the application's input path.
#include "uikit/testing/UIDriver.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "foundation/Text.h"
#include "graphics/Image.h"
#include "network/URLConnection.h"
#include "uikit/Display.h"
#include "uikit/UIAlertPanel.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIWindow.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

namespace tov::ui::testing {

namespace {

// Callers can tell failures apart by code as well as by message: 1 for no match, 2 for not
// visible, 3 for covered, 11 for a wait that ran out. Codes 4 and 5 each stand for more than one
// condition, so there only the message separates them.
fd::Error driverError(long code, const std::string& message)
{
    return fd::Error::withDescription(kDriverErrorDomain, code, message);
}

// Text and labels must be equal in full; a part of the shown text does not match. The class test
// goes through isKindOfClass, so subclasses match too.
bool matches(const UIView& view, const Finder& f)
{
    switch (f.kind) {
    case Finder::Kind::Text: return view.displayedText() == f.value;
    case Finder::Kind::AccessibilityLabel: return view.accessibilityLabel() == f.value;
    case Finder::Kind::Class: return view.isKindOfClass(f.value);
    case Finder::Kind::Tag: return view.tag() == f.tag;
    }
    return false;
}

// Walks depth first and adds a view before its subviews, which fixes what Finder::index counts. A
// hidden or nearly transparent view ends the walk for its whole subtree, so a match needs no
// separate look at its ancestors. The 0.01 limit has to agree with isVisible(), or find() could
// return views that tap() then refuses.
void collect(UIView& view, const Finder& f, std::vector<UIView*>& out)
{
    if (view.isHidden() || view.alpha() <= 0.01)
        return;
    if (matches(view, f))
        out.push_back(&view);
    for (const Ref<UIView>& sub : view.subviews())
        collect(*sub, f, out);
}

// Values within 1e-9 of zero, negative zero included, print as 0, so rounding noise such as -1e-12
// does not change the tree's text. Others keep six significant digits: 1/3 gives 0.333333.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return text;
}

// Escapes quotes, backslashes and newlines. The newline matters most for the tree, where a text of
// two lines would otherwise break the rule of one line per view.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Unlike collect(), this goes into hidden and transparent views as well, so the tree can show a
// view that a finder does not return. Frames are printed as frame() gives them, not converted to
// screen points.
void printTree(const UIView& view, int depth, std::ostringstream& out)
{
    const Rect f = view.frame();
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << view.className() << " (" << number(f.minX()) << ","
        << number(f.minY()) << "," << number(f.width()) << "," << number(f.height()) << ")";
    if (const std::string text = view.displayedText(); !text.empty())
        out << " " << quoted(text);
    if (view.displaysTextCut())
        out << " cut";
    if (view.isHidden())
        out << " hidden";
    if (view.tag() != 0)
        out << " tag=" << view.tag();
    if (!view.accessibilityLabel().empty())
        out << " label=" << quoted(view.accessibilityLabel());
    out << "\n";
    for (const Ref<UIView>& sub : view.subviews())
        printTree(*sub, depth + 1, out);
}

// Splits UTF-8 into code points by looking at the lead byte alone: "h" (0x68) takes 1 byte, "明"
// (lead 0xE6) takes 3. A combining mark becomes an element of its own. Input is not validated; a
// sequence cut off at the end yields the bytes that remain, since substr stops at the end of the
// text.
std::vector<std::string> characters(std::string_view text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

// Used in failure messages. Index 0 is left out as the default, so a text finder for OK reads text
// "OK", and with index 2 it reads text "OK" [2].
std::string Finder::describe() const
{
    std::string what;
    switch (kind) {
    case Kind::Text: what = "text " + quoted(value); break;
    case Kind::AccessibilityLabel: what = "label " + quoted(value); break;
    case Kind::Class: what = "class " + value; break;
    case Kind::Tag: what = "tag " + std::to_string(tag); break;
    }
    return index ? what + " [" + std::to_string(index) + "]" : what;
}

UIDriver::UIDriver(dispatch::VirtualClock* clock) : clock_(clock) {}

// Checks the view and each ancestor, since one hidden or transparent superview hides everything
// below it. A view outside a window is not visible, whatever its own flags say.
bool UIDriver::isVisible(const UIView& view)
{
    const UIView* v = &view;
    for (; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() <= 0.01)
            return false;
        if (!v->superview())
            break;
    }
    return view.window() != nullptr;
}

std::vector<UIView*> UIDriver::findAll(const Finder& finder) const
{
    std::vector<UIView*> out;
    const std::vector<UIWindow*> windows = UIApplication::sharedApplication().windows();
    // Windows are walked from last to first, front-most first, so index 0 prefers a match in an
    // alert's window to one in the window behind it.
    for (auto w = windows.rbegin(); w != windows.rend(); ++w)
        collect(**w, finder, out);
    return out;
}

UIView* UIDriver::find(const Finder& finder) const
{
    const std::vector<UIView*> all = findAll(finder);
    // An index past the last match gives null, the same as no match at all.
    return finder.index < all.size() ? all[finder.index] : nullptr;
}

Point UIDriver::screenCenter(const UIView& view)
{
    // Two conversions: from the view to its window, then through the window's layer to the screen,
    // so a moved or rotated window is accounted for. The centre is taken in window coordinates. A
    // view without a window gets only the first step.
    const Rect inWindow = view.convertRectToView(view.bounds(), nullptr);
    const UIWindow* window = view.window();
    const Point c = inWindow.center();
    return window ? window->layer().transformToRoot().apply(c) : c;
}

fd::ErrorOr<Point> UIDriver::target(const Finder& finder) const
{
    UIView* view = find(finder);
    if (!view)
        return driverError(1, "no visible view with " + finder.describe());
    return screenCenter(*view);
}

void UIDriver::drain()
{
    // Queued work runs first because it may ask for a frame. The second drain runs what drawing
    // the frame has queued, so callers see its effects.
    dispatch::drain();
    if (Display::shared().framePending())
        Display::shared().frame();
    dispatch::drain();
}

void UIDriver::advance(double seconds)
{
    if (clock_)
        clock_->advance(seconds);
    drain();
}

fd::ErrorOr<void> UIDriver::waitUntil(const std::function<bool()>& done, double realSeconds, std::string_view what)
{
    return turnUntil(done, realSeconds, what, true);
}

// Runs on the thread that calls it and turns the main loop there, while a helper thread only wakes
// it. With clockFollows false the virtual clock stays where it is, and only real time counts
// towards the bound.
fd::ErrorOr<void> UIDriver::turnUntil(const std::function<bool()>& done, double realSeconds, std::string_view what,
                                      bool clockFollows)
{
    using Steady = std::chrono::steady_clock;
    const Steady::time_point start = Steady::now();
    const auto bound = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(realSeconds));
    Steady::time_point last = start;
    // The loop sleeps until something is posted to it; the ticker posts
    // now and then, so that the clock moves and the bound is seen.
    std::mutex mutex;
    std::condition_variable stopped;
    bool over = false;
    fd::Ref<dispatch::RunLoop> loop = dispatch::RunLoop::main();
    std::thread ticker([&] {
        std::unique_lock lock(mutex);
        // The wait doubles as a 10 ms timer: it returns false on a time-out, which posts an empty
        // block, and true once `over` is set, which ends the thread.
        while (!stopped.wait_for(lock, std::chrono::milliseconds(10), [&] { return over; }))
            loop->perform([] {});
    });
    bool met = false;
    for (;;) {
        drain();
        // Tested before the bound, so a condition that already holds succeeds even with a bound of
        // zero.
        if ((met = done()))
            break;
        // Ended from outside (a signal): nothing more will come.
        if (UIApplication::sharedApplication().isTerminated())
            break;
        const Steady::time_point now = Steady::now();
        if (now - start >= bound)
            break;
        // Adds only the real time since the last pass. Passes at 0, 10 and 21 ms move the clock by
        // 0, 10 and 11 ms. Timers that become due run in the drain at the top of the next pass.
        if (clock_ && clockFollows)
            clock_->advance(std::chrono::duration<double>(now - last).count());
        last = now;
        loop->runMode(dispatch::kDefaultMode, dispatch::kForever, dispatch::ReturnAfter::Source);
    }
    {
        // Set under the mutex so that the ticker cannot miss it between testing `over` and going
        // to sleep. The join must come before this function returns, as the thread uses the mutex,
        // the condition and the flag by reference.
        std::lock_guard lock(mutex);
        over = true;
    }
    stopped.notify_all();
    ticker.join();
    drain();
    if (met)
        return {};
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", realSeconds);
    return driverError(11, std::string(what) + " did not come within " + seconds + " s");
}

// Works in two rounds. With a bound of 10, up to 10 real seconds pass with the virtual clock
// still; then the clock jumps by 10 and follows real time for up to 10 more. A call can therefore
// take about twice the bound. Without a virtual clock the first result is final.
fd::ErrorOr<void> UIDriver::waitForReplies(double realSeconds)
{
    const auto answered = [] { return net::URLConnection::asynchronousLoadsInFlight() == 0; };
    const std::string_view what = "the replies to the requests sent";
    auto replied = turnUntil(answered, realSeconds, what, false);
    if (replied || !clock_)
        return replied;
    // Unanswered: the time that passed reaches the program, whose time-outs answer.
    clock_->advance(realSeconds);
    return turnUntil(answered, realSeconds, what, true);
}

void UIDriver::step(double seconds)
{
    if (clock_)
        clock_->advance(seconds);
    drain();
}

// The hold lies between touch down and touch up, with a drain inside step(), so timers due during
// the hold fire while the finger is still down. Without a clock the hold takes no time.
fd::ErrorOr<void> UIDriver::pressAt(Point screen, double hold)
{
    UIApplication& app = UIApplication::sharedApplication();
    app.touchDown(screen);
    step(hold);
    app.touchUp(screen);
    drain();
    return {};
}

std::vector<UIDriver::ShownAlert> UIDriver::alerts() const
{
    std::vector<ShownAlert> out;
    for (UIAlertPanel* panel : UIAlertPanel::shownPanels()) {
        ShownAlert shown{panel->className(), panel->title(), {}};
        for (int i = 0; i < panel->numberOfButtons(); ++i)
            shown.buttons.push_back(panel->buttonTitleAtIndex(i));
        out.push_back(std::move(shown));
    }
    return out;
}

// Resolves the title to an index and leaves the press to the other overload. When two buttons
// share a title, the lower index wins.
fd::ErrorOr<void> UIDriver::pressAlertButton(std::string_view title)
{
    const std::vector<UIAlertPanel*> shown = UIAlertPanel::shownPanels();
    if (shown.empty())
        return driverError(4, "no alert or sheet is shown");
    // The last shown panel is the front-most one; panels beneath it cannot be pressed until it has
    // gone.
    UIAlertPanel& panel = *shown.back();
    for (int i = 0; i < panel.numberOfButtons(); ++i)
        if (panel.buttonTitleAtIndex(i) == title)
            return pressAlertButton(i);
    return driverError(5, "the " + panel.className() + " has no button \"" + std::string(title) + "\"");
}

fd::ErrorOr<void> UIDriver::pressAlertButton(int index)
{
    const std::vector<UIAlertPanel*> shown = UIAlertPanel::shownPanels();
    if (shown.empty())
        return driverError(4, "no alert or sheet is shown");
    UIButton* button = shown.back()->buttonAtIndex(index);
    if (!button)
        return driverError(5, "no button at index " + std::to_string(index));
    // The button is tapped like any other view, so it must be visible and uncovered.
    return tap(*button);
}

fd::ErrorOr<void> UIDriver::tap(UIView& view)
{
    // Needed for callers that pass a view directly; one that came from find() has already passed
    // the same tests.
    if (!isVisible(view))
        return driverError(2, view.className() + " is not visible");
    const Point p = screenCenter(view);
    // The touch must reach this view (or a view inside it, or the control it sits in).
    const std::vector<UIWindow*> windows = UIApplication::sharedApplication().windows();
    for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
        // The screen point is taken back into each window's own coordinates before hit testing.
        // The first window from the front that answers decides, and windows behind it are not
        // asked.
        UIView* hit = (*w)->hitTest((*w)->layer().transformToRoot().inverted().apply(p), nullptr);
        if (!hit)
            continue;
        // A label inside a button shows why both directions count: tapping the label by its text
        // hits the button it sits in, and tapping the button may hit a view inside it.
        if (hit != &view && !hit->isDescendantOfView(&view) && !view.isDescendantOfView(hit))
            return driverError(3, view.className() + " is covered by " + hit->className());
        break;
    }
    return pressAt(p, 0.05);
}

fd::ErrorOr<void> UIDriver::tap(const Finder& finder)
{
    UIView* view = find(finder);
    if (!view)
        return driverError(1, "no visible view with " + finder.describe());
    return tap(*view);
}

fd::ErrorOr<void> UIDriver::tapAt(Point screen)
{
    return pressAt(screen, 0.05);
}

fd::ErrorOr<void> UIDriver::longPress(const Finder& finder, double seconds)
{
    // Without the clock, pressAt() would release at once and the gesture would amount to a tap.
    if (!clock_)
        return driverError(4, "a long press needs the virtual clock");
    auto p = target(finder);
    if (!p)
        return p.error();
    return pressAt(*p, seconds);
}

fd::ErrorOr<void> UIDriver::swipe(const Finder& finder, SwipeDirection direction)
{
    auto p = target(finder);
    if (!p)
        return p.error();
    // Five moves of 20 points each, 0.016 virtual seconds apart. A swipe left from (160, 300)
    // passes x = 140, 120, 100 and 80 and lifts at 60.
    constexpr double kDistance = 100;
    Point to = *p;
    switch (direction) {
    case SwipeDirection::Left: to.x -= kDistance; break;
    case SwipeDirection::Right: to.x += kDistance; break;
    case SwipeDirection::Up: to.y -= kDistance; break;
    case SwipeDirection::Down: to.y += kDistance; break;
    }
    return drag(*p, to, 5);
}

fd::ErrorOr<void> UIDriver::drag(Point from, Point to, int steps)
{
    // Keeps the division below from having zero steps; zero or a negative count becomes a single
    // move straight to the end.
    steps = std::max(1, steps);
    UIApplication& app = UIApplication::sharedApplication();
    app.touchDown(from);
    drain();
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        // Time moves before each touch, so successive moves are spread over virtual time instead
        // of sharing one instant. The last move has t = 1 and lands on `to`, where the finger then
        // lifts.
        step(0.016);
        app.touchMove({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    drain();
    app.touchUp(to);
    drain();
    return {};
}

// A first responder that takes text input, as the keyboard and input methods need.
fd::ErrorOr<void> UIDriver::textResponder()
{
    UIResponder* responder = UIApplication::sharedApplication().firstResponder();
    if (!responder || !responder->acceptsTextInput())
        return driverError(5, "nothing takes text input (tap a field first)");
    return {};
}

fd::ErrorOr<void> UIDriver::type(std::string_view text)
{
    if (auto taking = textResponder(); !taking)
        return taking;
    for (const std::string& c : characters(text)) {
        // A newline goes in as the Return key, not as text, so the responder handles it as a key
        // press.
        if (c == "\n")
            UIApplication::sharedApplication().keyCommand(KeyCommand::Return);
        else
            UIApplication::sharedApplication().textInput(c);
        // Draining after each character lets work queued by one keystroke finish before the next
        // arrives.
        drain();
    }
    return {};
}

fd::ErrorOr<void> UIDriver::preedit(std::string_view text)
{
    if (auto taking = textResponder(); !taking)
        return taking;
    // The caret is counted in UTF-16 units, not bytes: "明天" is 6 bytes in UTF-8 but puts the caret
    // at 2.
    UIApplication::sharedApplication().markedText(text, fd::text::utf16Length(text));
    drain();
    return {};
}

fd::ErrorOr<void> UIDriver::commit(std::string_view text)
{
    if (auto taking = textResponder(); !taking)
        return taking;
    // What an input method commits arrives as one piece of text.
    UIApplication::sharedApplication().textInput(text);
    drain();
    return {};
}

fd::ErrorOr<void> UIDriver::pressReturn()
{
    return key(KeyCommand::Return);
}

fd::ErrorOr<void> UIDriver::key(KeyCommand command)
{
    if (auto taking = textResponder(); !taking)
        return taking;
    UIApplication::sharedApplication().keyCommand(command);
    drain();
    return {};
}

std::string UIDriver::tree() const
{
    std::ostringstream out;
    // Windows are listed in the application's own order, the reverse of findAll(), so the
    // front-most window comes last.
    for (UIWindow* w : UIApplication::sharedApplication().windows())
        printTree(*w, 0, out);
    return out.str();
}

Ref<gfx::Image> UIDriver::render()
{
    // Pending work and any frame it asks for are finished first, so the snapshot shows the current
    // state.
    drain();
    return Display::shared().snapshot();
}

fd::ErrorOr<void> UIDriver::renderPNG(const std::filesystem::path& path)
{
    auto png = render()->pngData();
    // An encoding failure returns before the path is touched, so a file already there stays as it
    // was.
    if (!png)
        return png.error();
    return fd::writeFileAtomically(path, std::span<const std::uint8_t>(*png));
}

} // namespace tov::ui::testing
