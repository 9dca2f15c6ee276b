// View helpers.
#include "ui/ViewCategories.h"

#include "uikit/UIScrollView.h"
#include "uikit/UITapGestureRecognizer.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tov {

using ui::Point;
using ui::Rect;
using ui::Size;
using ui::UIView;

// ---- frame arithmetic ----------------------------------------------------------------------

double UIViewCustom::left(const View* v)
{
    return v ? v->frame().origin.x : 0;
}
double UIViewCustom::top(const View* v)
{
    return v ? v->frame().origin.y : 0;
}
double UIViewCustom::right(const View* v)
{
    return v ? v->frame().origin.x + v->frame().size.width : 0;
}
double UIViewCustom::bottom(const View* v)
{
    return v ? v->frame().origin.y + v->frame().size.height : 0;
}
double UIViewCustom::width(const View* v)
{
    return v ? v->frame().size.width : 0;
}
double UIViewCustom::height(const View* v)
{
    return v ? v->frame().size.height : 0;
}
double UIViewCustom::centerX(const View* v)
{
    return v ? v->center().x : 0;
}
double UIViewCustom::centerY(const View* v)
{
    return v ? v->center().y : 0;
}
Point UIViewCustom::origin(const View* v)
{
    return v ? v->frame().origin : Point{};
}
Size UIViewCustom::size(const View* v)
{
    return v ? v->frame().size : Size{};
}

// Reads the whole frame, changes one half of it and writes it back, so the size survives a move.
// setLeft, setTop, setRight and setBottom all end here.
void UIViewCustom::setOrigin(View& v, Point origin)
{
    Rect frame = v.frame();
    frame.origin = origin;
    v.setFrame(frame);
}

void UIViewCustom::setSize(View& v, Size size)
{
    Rect frame = v.frame();
    frame.size = size;
    v.setFrame(frame);
}

void UIViewCustom::setLeft(View& v, double x)
{
    setOrigin(v, {x, top(&v)});
}
void UIViewCustom::setTop(View& v, double y)
{
    setOrigin(v, {left(&v), y});
}
// The view moves and keeps its width: with a width of 30, a right edge of 100 puts the left edge
// at 70.
void UIViewCustom::setRight(View& v, double right)
{
    setLeft(v, right - width(&v));
}
void UIViewCustom::setBottom(View& v, double bottom)
{
    setTop(v, bottom - height(&v));
}
// The top left corner stays put, so a wider view grows to the right; setHeight likewise grows it
// downwards.
void UIViewCustom::setWidth(View& v, double width)
{
    setSize(v, {width, height(&v)});
}
void UIViewCustom::setHeight(View& v, double height)
{
    setSize(v, {width(&v), height});
}
// Goes through the centre instead of the frame, carrying the other coordinate over unchanged.
void UIViewCustom::setCenterX(View& v, double x)
{
    v.setCenter({x, v.center().y});
}
void UIViewCustom::setCenterY(View& v, double y)
{
    v.setCenter({v.center().x, y});
}

namespace {

// The sum of an edge over the view and its superviews, less the scroll
// offsets on the way when asked.
template <class Edge> double sumUpTheChain(const UIView* v, Edge edge, bool lessScrollOffsets)
{
    // Starts with the view's own frame and ends at the topmost superview. A null view skips the
    // loop and gives 0.
    double sum = 0;
    for (; v; v = v->superview()) {
        sum += edge(v->frame().origin);
        if (!lessScrollOffsets)
            continue;
        // A scroll view draws its content shifted by its offset. A view at y 300 in a scroll view
        // at y 64 that is scrolled by 100 comes out at 300 + 64 - 100 = 264.
        if (auto* scroll = dynamic_cast<const ui::UIScrollView*>(v))
            sum -= edge(scroll->contentOffset());
    }
    return sum;
}

double xOf(Point p)
{
    return p.x;
}
double yOf(Point p)
{
    return p.y;
}

} // namespace

double UIViewCustom::ttScreenX(const View* v)
{
    return sumUpTheChain(v, xOf, false);
}
double UIViewCustom::ttScreenY(const View* v)
{
    return sumUpTheChain(v, yOf, false);
}
double UIViewCustom::screenViewX(const View* v)
{
    return sumUpTheChain(v, xOf, true);
}
double UIViewCustom::screenViewY(const View* v)
{
    return sumUpTheChain(v, yOf, true);
}

// Only the position is carried over to the top of the chain; the size is the frame's own. A null
// view gives an empty rectangle at 0, 0.
Rect UIViewCustom::screenFrame(const View* v)
{
    return {{screenViewX(v), screenViewY(v)}, size(v)};
}

void UIViewCustom::removeAllSubviews(View& v)
{
    // Asks for the subviews afresh on each round, since every removal changes the list; an
    // iterator held over the removals would not survive them.
    while (!v.subviews().empty())
        v.subviews().back()->removeFromSuperview();
}

// ---- owning controller and tap actions -----------------------------------------------------

namespace {

// Views' controllers, unretained both ways; entries of views that are gone
// are dropped as the table is used.
std::map<const UIView*, std::pair<fd::Weak<UIView>, fd::Weak<ui::UIViewController>>>& controllers()
{
    static std::map<const UIView*, std::pair<fd::Weak<UIView>, fd::Weak<ui::UIViewController>>> table;
    // The key is a bare address, which a new view may get once the old one is freed. Dropping
    // expired entries before each use keeps such a view from inheriting the old one's controller.
    std::erase_if(table, [](const auto& entry) { return entry.second.first.expired(); });
    return table;
}

} // namespace

ui::UIViewController* UIViewGlobal::viewController(const UIView& view)
{
    TOV_ASSERT_MAIN();
    auto& table = controllers();
    // An entry settles the answer even when its controller has gone: the result is then null and
    // the view's delegate is not asked. The strong reference ends with this statement, so the
    // caller gets a plain pointer that keeps nothing alive.
    if (auto found = table.find(&view); found != table.end())
        return found->second.second.lock().get();
    // Reached only by views that had no controller set; a delegate that is not a view controller
    // gives null.
    return dynamic_cast<ui::UIViewController*>(view.viewDelegate());
}

void UIViewGlobal::setViewController(UIView& view, const fd::Weak<ui::UIViewController>& controller)
{
    TOV_ASSERT_MAIN();
    // Setting again replaces the entry. The weak reference to the view is what later tells
    // controllers() that the entry is stale.
    controllers()[&view] = {view.ref(), controller};
}

void UIViewGlobal::addTapAction(UIView& view, const fd::Weak<fd::Object>& target, std::function<void()> action)
{
    view.setUserInteractionEnabled(true);
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    tap->addTarget(target, [action = std::move(action)](ui::UIGestureRecognizer& recognizer) {
        // The handler may be called for other states too; only a completed tap counts, and an
        // empty action is passed over.
        if (recognizer.state() == ui::UIGestureRecognizerState::Recognized && action)
            action();
    });
    view.addGestureRecognizer(tap);
}

// ---- tap blocks ------------------------------------------------------------------------------

namespace {

using BlockKey = UIViewWhenTappedBlocks::BlockKey;
using Block = UIViewWhenTappedBlocks::Block;

// Runs a copy: the block may set another in its place.
void runBlock(const Block& block)
{
    if (const Block copy = block)
        copy();
}

// A tap recogniser that runs the view's block of its key (it keeps that
// block), or one made by addTapGestureRecognizerWithTaps with an action.
class BlockTapRecognizer : public ui::UITapGestureRecognizer {
public:
    // Without a key the recogniser is invisible to tapRecognizer(), as an empty optional equals no
    // key.
    BlockTapRecognizer(std::optional<BlockKey> key, Block block) : key(key), block(std::move(block))
    {
        // Reads the block at the time of the tap, so one stored later by setBlock() takes effect
        // without a new action. The capture is a plain pointer, so the recogniser does not hold a
        // reference to itself.
        addAction([this](ui::UIGestureRecognizer&) {
            if (state() == ui::UIGestureRecognizerState::Recognized)
                runBlock(this->block);
        });
    }
    std::optional<BlockKey> key;
    Block block;
};

// Sees touches go down and up without ever taking them; keeps the view's two touch blocks.
class TouchBlockRecognizer : public ui::UIGestureRecognizer {
public:
    TouchBlockRecognizer()
    {
        // Both settings let the view receive its touches as if this recogniser were not there:
        // they are neither cancelled nor held back at the end.
        setCancelsTouchesInView(false);
        setDelaysTouchesEnded(false);
    }
    void touchesBegan(const ui::TouchSet&, const ui::UIEvent&) override { runBlock(down); }
    void touchesEnded(const ui::TouchSet&, const ui::UIEvent&) override
    {
        // The block runs first, then the recogniser gives up. Ending as Failed means it never wins
        // the touch over the view's tap recognisers.
        runBlock(up);
        setState(ui::UIGestureRecognizerState::Failed);
    }
    Block down;
    Block up;
};

// Judges by the counts and not by the class or key, so tap recognisers added by addTapAction() or
// directly to the view are matched as well.
bool isTap(const ui::UIGestureRecognizer& recognizer, int taps, int fingers)
{
    auto* tap = dynamic_cast<const ui::UITapGestureRecognizer*>(&recognizer);
    return tap && tap->numberOfTapsRequired() == taps && tap->numberOfTouchesRequired() == fingers;
}

// The pointer is borrowed from the view's list and is good only while the view keeps the
// recogniser.
BlockTapRecognizer* tapRecognizer(const UIView& view, BlockKey key)
{
    for (const auto& recognizer : view.gestureRecognizers()) {
        if (auto* tap = dynamic_cast<BlockTapRecognizer*>(recognizer.get()); tap && tap->key == key)
            return tap;
    }
    return nullptr;
}

TouchBlockRecognizer* touchRecognizer(const UIView& view)
{
    for (const auto& recognizer : view.gestureRecognizers()) {
        if (auto* touches = dynamic_cast<TouchBlockRecognizer*>(recognizer.get()))
            return touches;
    }
    return nullptr;
}

// The key's recogniser, with the block: a single tap waits for the view's
// double taps to fail, and a double tap makes its single taps wait for it.
void addTapRecognizer(UIView& view, BlockKey key, Block block)
{
    auto tap = fd::make<BlockTapRecognizer>(key, std::move(block));
    // Tapped is one tap with one finger, DoubleTapped two taps with one finger, TwoFingerTapped
    // one tap with two fingers.
    tap->setNumberOfTapsRequired(key == BlockKey::DoubleTapped ? 2 : 1);
    tap->setNumberOfTouchesRequired(key == BlockKey::TwoFingerTapped ? 2 : 1);
    // Both directions are covered, so it does not matter whether the single or the double tap is
    // set up first. Without the wait, the first tap of a double tap would already run the single
    // tap's block.
    for (const auto& other : view.gestureRecognizers()) {
        if (key == BlockKey::Tapped && isTap(*other, 2, 1))
            tap->requireGestureRecognizerToFail(other);
        if (key == BlockKey::DoubleTapped && isTap(*other, 1, 1))
            other->requireGestureRecognizerToFail(tap);
    }
    view.addGestureRecognizer(tap);
}

} // namespace

void UIViewWhenTappedBlocks::setBlock(UIView& view, Block block, BlockKey key)
{
    view.setUserInteractionEnabled(true);
    // Down and up share one recogniser, made by whichever is set first; the other block stays
    // empty until it is set.
    if (key == BlockKey::TouchedDown || key == BlockKey::TouchedUp) {
        TouchBlockRecognizer* touches = touchRecognizer(view);
        if (!touches) {
            auto made = fd::make<TouchBlockRecognizer>();
            view.addGestureRecognizer(made);
            // The view now holds the recogniser, so the pointer outlives the local reference.
            touches = made.get();
        }
        (key == BlockKey::TouchedDown ? touches->down : touches->up) = std::move(block);
        return;
    }
    // Swapping only the block keeps the recogniser and its waiting relations, and avoids a second
    // one that would run twice per tap. An empty block leaves the recogniser in place with nothing
    // to run.
    if (BlockTapRecognizer* tap = tapRecognizer(view, key)) {
        tap->block = std::move(block);
        return;
    }
    addTapRecognizer(view, key, std::move(block));
}

// Looks up the same recognisers as setBlock() but creates none, and runs the block at once without
// any touch.
void UIViewWhenTappedBlocks::runBlockForKey(UIView& view, BlockKey key)
{
    if (key == BlockKey::TouchedDown || key == BlockKey::TouchedUp) {
        if (TouchBlockRecognizer* touches = touchRecognizer(view))
            runBlock(key == BlockKey::TouchedDown ? touches->down : touches->up);
        return;
    }
    if (BlockTapRecognizer* tap = tapRecognizer(view, key))
        runBlock(tap->block);
}

void UIViewWhenTappedBlocks::whenTapped(UIView& view, Block block)
{
    setBlock(view, std::move(block), BlockKey::Tapped);
}

void UIViewWhenTappedBlocks::whenDoubleTapped(UIView& view, Block block)
{
    setBlock(view, std::move(block), BlockKey::DoubleTapped);
}

void UIViewWhenTappedBlocks::whenTwoFingerTapped(UIView& view, Block block)
{
    setBlock(view, std::move(block), BlockKey::TwoFingerTapped);
}

void UIViewWhenTappedBlocks::whenTouchedDown(UIView& view, Block block)
{
    setBlock(view, std::move(block), BlockKey::TouchedDown);
}

void UIViewWhenTappedBlocks::whenTouchedUp(UIView& view, Block block)
{
    setBlock(view, std::move(block), BlockKey::TouchedUp);
}

fd::Ref<ui::UITapGestureRecognizer> UIViewWhenTappedBlocks::addTapGestureRecognizerWithTaps(UIView& view, int taps,
                                                                                            int touches, Block action)
{
    // Having no key, it is never replaced by setBlock(), and each call adds one more. It sets up
    // no waiting itself, though a single or double tap block added afterwards does take it into
    // account.
    auto tap = fd::make<BlockTapRecognizer>(std::nullopt, std::move(action));
    tap->setNumberOfTapsRequired(taps);
    tap->setNumberOfTouchesRequired(touches);
    view.addGestureRecognizer(tap);
    return tap;
}

// ---- tables --------------------------------------------------------------------------------

void UITableViewScroll::scrollToBottom(ui::UITableView& table, bool animated)
{
    ui::UITableViewDataSource* source = table.dataSource();
    if (!source)
        return;
    // The counts come straight from the data source. With 3 sections and 5 rows in the last, the
    // target is section 2, row 4; the checks for less than 1 keep either index from becoming -1.
    const int sections = source->numberOfSectionsInTableView(table);
    if (sections < 1)
        return;
    const int rows = source->numberOfRowsInSection(table, sections - 1);
    if (rows < 1)
        return;
    table.scrollToRowAtIndexPath({sections - 1, rows - 1}, ui::UITableViewScrollPosition::Bottom, animated);
}

} // namespace tov
