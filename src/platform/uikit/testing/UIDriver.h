// The UI test driver: finds views on the screen and acts on them as a
// person would, through the same input path as the window (touches go
// through hit testing, recognisers and controls; typed text goes to the
// first responder). With a virtual clock, waits and presses take virtual
// time; every action ends with the layer drained and a frame drawn.
#pragma once

#include "foundation/Error.h"
#include "uikit/UIResponder.h"
#include "uikit/UIView.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

namespace tov::dispatch {
class VirtualClock;
}

namespace tov::ui::testing {

// What to look for: a view showing a text, with an accessibility label, of
// a class (or a subclass), or with a tag; `index` picks among the matches
// in tree order (front-most window first).
struct Finder {
    enum class Kind { Text, AccessibilityLabel, Class, Tag };
    Kind kind = Kind::Text;
    std::string value;
    int tag = 0;
    std::size_t index = 0;

    static Finder text(std::string text, std::size_t index = 0) { return {Kind::Text, std::move(text), 0, index}; }
    static Finder label(std::string label, std::size_t index = 0)
    {
        return {Kind::AccessibilityLabel, std::move(label), 0, index};
    }
    static Finder className(std::string name, std::size_t index = 0) { return {Kind::Class, std::move(name), 0, index}; }
    static Finder withTag(int tag, std::size_t index = 0) { return {Kind::Tag, {}, tag, index}; }
    std::string describe() const;
};

enum class SwipeDirection { Left, Right, Up, Down };

inline constexpr const char* kDriverErrorDomain = "UIDriverErrorDomain";

class UIDriver {
public:
    // Without a clock, waits only drain (and long presses are refused).
    explicit UIDriver(dispatch::VirtualClock* clock = nullptr);

    // Visible views only: shown, in a visible window, not nearly transparent.
    UIView* find(const Finder& finder) const;
    std::vector<UIView*> findAll(const Finder& finder) const;
    static bool isVisible(const UIView& view);

    fd::ErrorOr<void> tap(const Finder& finder);
    fd::ErrorOr<void> tap(UIView& view);
    fd::ErrorOr<void> tapAt(Point screen);
    fd::ErrorOr<void> longPress(const Finder& finder, double seconds = 1.0);
    fd::ErrorOr<void> swipe(const Finder& finder, SwipeDirection direction);
    fd::ErrorOr<void> drag(Point from, Point to, int steps = 10);
    // Character by character to the first responder, as typed.
    fd::ErrorOr<void> type(std::string_view text);
    // An input method's composition: the pre-edit text shown (not yet
    // committed; the caret at its end), replaced by each later pre-edit, and
    // the text it commits in its place. An empty pre-edit ends a composition
    // without committing.
    fd::ErrorOr<void> preedit(std::string_view text);
    fd::ErrorOr<void> commit(std::string_view text);
    fd::ErrorOr<void> pressReturn();
    fd::ErrorOr<void> key(KeyCommand command);

    // The front-most alert or action sheet: its title and button titles, in index order.
    struct ShownAlert {
        std::string className;
        std::string title;
        std::vector<std::string> buttons;
    };
    std::vector<ShownAlert> alerts() const;
    // Taps a button of the front-most alert or sheet, by title or by index.
    fd::ErrorOr<void> pressAlertButton(std::string_view title);
    fd::ErrorOr<void> pressAlertButton(int index);

    // Virtual time forward (drain only without a clock).
    void advance(double seconds);
    // Turns the main loop, where replies from the network arrive, until
    // `done` holds or `realSeconds` of real time have passed; the virtual
    // clock follows real time meanwhile, so a request's time-out counts as
    // it would for a person. Fails naming `what`.
    fd::ErrorOr<void> waitUntil(const std::function<bool()>& done, double realSeconds, std::string_view what);
    // Until every asynchronous load in flight has been answered and its
    // handler has run (the program's server calls). The virtual clock stands
    // still meanwhile, so what a script sees after a wait does not hang on
    // how fast a loaded machine answers; only a reply that does not come
    // within the bound lets the clock catch up, so that its time-out fires.
    fd::ErrorOr<void> waitForReplies(double realSeconds);
    // Runs what is queued and draws the frame.
    void drain();

    // One line per view, indented by depth: class, frame, text, hidden, tag, label.
    std::string tree() const;
    Ref<gfx::Image> render();
    fd::ErrorOr<void> renderPNG(const std::filesystem::path& path);

    // Where the view's centre is on the screen (points).
    static Point screenCenter(const UIView& view);

private:
    fd::ErrorOr<Point> target(const Finder& finder) const;
    static fd::ErrorOr<void> textResponder();
    fd::ErrorOr<void> pressAt(Point screen, double hold);
    void step(double seconds);

    fd::ErrorOr<void> turnUntil(const std::function<bool()>& done, double realSeconds, std::string_view what,
                                bool clockFollows);

    dispatch::VirtualClock* clock_;
};

} // namespace tov::ui::testing
