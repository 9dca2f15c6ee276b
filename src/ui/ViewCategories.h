// Helpers on every view: frame arithmetic, the owning controller, tap
// actions and tap blocks, and scrolling a table to its last row.
#pragma once

#include "uikit/UITableView.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIViewController.h"

#include <functional>

namespace tov {

// Frame arithmetic in the superview's coordinates; every getter answers 0
// for no view.
struct UIViewCustom {
    using View = ui::UIView;
    static double left(const View* v);
    static double top(const View* v);
    static double right(const View* v);
    static double bottom(const View* v);
    static double width(const View* v);
    static double height(const View* v);
    static double centerX(const View* v);
    static double centerY(const View* v);
    static ui::Point origin(const View* v);
    static ui::Size size(const View* v);
    static void setLeft(View& v, double x);
    static void setTop(View& v, double y);
    // Moves the view so that its right (bottom) edge is at the value.
    static void setRight(View& v, double right);
    static void setBottom(View& v, double bottom);
    static void setWidth(View& v, double width);
    static void setHeight(View& v, double height);
    static void setSize(View& v, ui::Size size);
    static void setOrigin(View& v, ui::Point origin);
    static void setCenterX(View& v, double x);
    static void setCenterY(View& v, double y);
    // The sum of left (top) of the view and every superview.
    static double ttScreenX(const View* v);
    static double ttScreenY(const View* v);
    // The same less the content offset of every scroll view on the way, the view's own included.
    static double screenViewX(const View* v);
    static double screenViewY(const View* v);
    static ui::Rect screenFrame(const View* v);
    static void removeAllSubviews(View& v);
};

struct UIViewGlobal {
    // The controller that owns the view: one set with setViewController, else
    // the controller whose root view it is; null when gone or none.
    static ui::UIViewController* viewController(const ui::UIView& view);
    static void setViewController(ui::UIView& view, const fd::Weak<ui::UIViewController>& controller);
    // Enables touches and adds a tap recogniser calling the action while the
    // target lives. Taps on a control inside the view stay with the control.
    static void addTapAction(ui::UIView& view, const fd::Weak<fd::Object>& target, std::function<void()> action);
};

// Blocks run on taps and touches; each kind keeps one block per view, and
// setting one enables touches on the view.
struct UIViewWhenTappedBlocks {
    using Block = std::function<void()>;
    // The kinds of block a view keeps, one of each.
    enum class BlockKey { Tapped, DoubleTapped, TwoFingerTapped, TouchedDown, TouchedUp };

    // Stores (replaces, or with an empty block clears) the view's block of
    // the key. Each kind's block is kept by the recogniser that runs it, so
    // storing one gives the view that recogniser, as the when- forms below do.
    static void setBlock(ui::UIView& view, Block block, BlockKey key);
    // Runs the view's block of the key; nothing when it has none.
    static void runBlockForKey(ui::UIView& view, BlockKey key);
    // One tap with one finger; waits for the view's double-tap recognisers to fail.
    static void whenTapped(ui::UIView& view, Block block);
    // The same handed its owner, while the owner lives; the owner is not kept alive.
    template <class T> static void whenTapped(ui::UIView& view, const fd::Ref<T>& owner, std::function<void(T&)> block)
    {
        fd::Weak<T> weak = owner;
        whenTapped(view, [weak, block = std::move(block)] {
            if (auto t = weak.lock())
                block(*t);
        });
    }
    // Two taps with one finger; the view's single taps wait for it to fail.
    static void whenDoubleTapped(ui::UIView& view, Block block);
    // One tap with two fingers.
    static void whenTwoFingerTapped(ui::UIView& view, Block block);
    // As a finger comes down on (lifts from) the view.
    static void whenTouchedDown(ui::UIView& view, Block block);
    static void whenTouchedUp(ui::UIView& view, Block block);
    // Adds a tap recogniser of that many taps and fingers calling the action;
    // like every recogniser of a view, it leaves taps on controls to them.
    static fd::Ref<ui::UITapGestureRecognizer> addTapGestureRecognizerWithTaps(ui::UIView& view, int taps, int touches,
                                                                               Block action);
};

struct UITableViewScroll {
    // Scrolls the last row of the last section to the bottom; nothing
    // without a data source or when that section has no rows.
    static void scrollToBottom(ui::UITableView& table, bool animated = true);
};

} // namespace tov
