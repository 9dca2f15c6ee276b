// View helpers.
#include "ui/ViewCategories.h"

#include "uikit/UIScrollView.h"
#include "uikit/UITapGestureRecognizer.h"

#include <algorithm>
#include <map>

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
void UIViewCustom::setRight(View& v, double right)
{
    setLeft(v, right - width(&v));
}
void UIViewCustom::setBottom(View& v, double bottom)
{
    setTop(v, bottom - height(&v));
}
void UIViewCustom::setWidth(View& v, double width)
{
    setSize(v, {width, height(&v)});
}
void UIViewCustom::setHeight(View& v, double height)
{
    setSize(v, {width(&v), height});
}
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
    double sum = 0;
    for (; v; v = v->superview()) {
        sum += edge(v->frame().origin);
        if (!lessScrollOffsets)
            continue;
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

Rect UIViewCustom::screenFrame(const View* v)
{
    return {{screenViewX(v), screenViewY(v)}, size(v)};
}

void UIViewCustom::removeAllSubviews(View& v)
{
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
    std::erase_if(table, [](const auto& entry) { return entry.second.first.expired(); });
    return table;
}

} // namespace

ui::UIViewController* UIViewGlobal::viewController(const UIView& view)
{
    TOV_ASSERT_MAIN();
    auto& table = controllers();
    if (auto found = table.find(&view); found != table.end())
        return found->second.second.lock().get();
    return dynamic_cast<ui::UIViewController*>(view.viewDelegate());
}

void UIViewGlobal::setViewController(UIView& view, const fd::Weak<ui::UIViewController>& controller)
{
    TOV_ASSERT_MAIN();
    controllers()[&view] = {view.ref(), controller};
}

void UIViewGlobal::addTapAction(UIView& view, const fd::Weak<fd::Object>& target, std::function<void()> action)
{
    view.setUserInteractionEnabled(true);
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    tap->addTarget(target, [action = std::move(action)](ui::UIGestureRecognizer& recognizer) {
        if (recognizer.state() == ui::UIGestureRecognizerState::Recognized && action)
            action();
    });
    view.addGestureRecognizer(tap);
}

// ---- tap blocks ------------------------------------------------------------------------------

namespace {

enum class BlockKind { Tap, DoubleTap, TwoFingerTap, Custom };

// A tap recogniser that runs the block of its kind.
class BlockTapRecognizer : public ui::UITapGestureRecognizer {
public:
    BlockTapRecognizer(BlockKind kind, UIViewWhenTappedBlocks::Block block) : kind(kind), block(std::move(block))
    {
        addAction([this](ui::UIGestureRecognizer&) {
            if (state() == ui::UIGestureRecognizerState::Recognized && this->block)
                this->block();
        });
    }
    BlockKind kind;
    UIViewWhenTappedBlocks::Block block;
};

// Sees touches go down and up without ever taking them.
class TouchBlockRecognizer : public ui::UIGestureRecognizer {
public:
    TouchBlockRecognizer()
    {
        setCancelsTouchesInView(false);
        setDelaysTouchesEnded(false);
    }
    void touchesBegan(const ui::TouchSet&, const ui::UIEvent&) override
    {
        if (down)
            down();
    }
    void touchesEnded(const ui::TouchSet&, const ui::UIEvent&) override
    {
        if (up)
            up();
        setState(ui::UIGestureRecognizerState::Failed);
    }
    UIViewWhenTappedBlocks::Block down;
    UIViewWhenTappedBlocks::Block up;
};

template <class R> R* findRecognizer(UIView& view, const std::function<bool(R&)>& match)
{
    for (const auto& recognizer : view.gestureRecognizers()) {
        if (auto* r = dynamic_cast<R*>(recognizer.get()); r && match(*r))
            return r;
    }
    return nullptr;
}

bool isTap(const ui::UIGestureRecognizer& recognizer, int taps, int fingers)
{
    auto* tap = dynamic_cast<const ui::UITapGestureRecognizer*>(&recognizer);
    return tap && tap->numberOfTapsRequired() == taps && tap->numberOfTouchesRequired() == fingers;
}

// The kind's recogniser of the view with the new block; true when it was made now.
fd::Ref<BlockTapRecognizer> setTapBlock(UIView& view, BlockKind kind, int taps, int fingers,
                                        UIViewWhenTappedBlocks::Block block)
{
    view.setUserInteractionEnabled(true);
    for (const auto& recognizer : view.gestureRecognizers()) {
        if (auto existing = std::dynamic_pointer_cast<BlockTapRecognizer>(recognizer);
            existing && existing->kind == kind) {
            existing->block = std::move(block);
            return nullptr;
        }
    }
    auto tap = fd::make<BlockTapRecognizer>(kind, std::move(block));
    tap->setNumberOfTapsRequired(taps);
    tap->setNumberOfTouchesRequired(fingers);
    return tap;
}

TouchBlockRecognizer& touchBlocks(UIView& view)
{
    view.setUserInteractionEnabled(true);
    if (auto* found = findRecognizer<TouchBlockRecognizer>(view, [](TouchBlockRecognizer&) { return true; }))
        return *found;
    auto made = fd::make<TouchBlockRecognizer>();
    view.addGestureRecognizer(made);
    return *made;
}

} // namespace

void UIViewWhenTappedBlocks::whenTapped(UIView& view, Block block)
{
    auto tap = setTapBlock(view, BlockKind::Tap, 1, 1, std::move(block));
    if (!tap)
        return;
    for (const auto& other : view.gestureRecognizers()) {
        if (isTap(*other, 2, 1))
            tap->requireGestureRecognizerToFail(other);
    }
    view.addGestureRecognizer(tap);
}

void UIViewWhenTappedBlocks::whenDoubleTapped(UIView& view, Block block)
{
    auto tap = setTapBlock(view, BlockKind::DoubleTap, 2, 1, std::move(block));
    if (!tap)
        return;
    for (const auto& other : view.gestureRecognizers()) {
        if (isTap(*other, 1, 1))
            other->requireGestureRecognizerToFail(tap);
    }
    view.addGestureRecognizer(tap);
}

void UIViewWhenTappedBlocks::whenTwoFingerTapped(UIView& view, Block block)
{
    if (auto tap = setTapBlock(view, BlockKind::TwoFingerTap, 1, 2, std::move(block)))
        view.addGestureRecognizer(tap);
}

void UIViewWhenTappedBlocks::whenTouchedDown(UIView& view, Block block)
{
    touchBlocks(view).down = std::move(block);
}

void UIViewWhenTappedBlocks::whenTouchedUp(UIView& view, Block block)
{
    touchBlocks(view).up = std::move(block);
}

fd::Ref<ui::UITapGestureRecognizer> UIViewWhenTappedBlocks::addTapGestureRecognizerWithTaps(UIView& view, int taps,
                                                                                            int touches, Block action)
{
    auto tap = fd::make<BlockTapRecognizer>(BlockKind::Custom, std::move(action));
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
    const int sections = source->numberOfSectionsInTableView(table);
    if (sections < 1)
        return;
    const int rows = source->numberOfRowsInSection(table, sections - 1);
    if (rows < 1)
        return;
    table.scrollToRowAtIndexPath({sections - 1, rows - 1}, ui::UITableViewScrollPosition::Bottom, animated);
}

} // namespace tov
