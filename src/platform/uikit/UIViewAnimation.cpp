// View animation blocks: while a block runs, each change a view's layer
// takes becomes a layer animation from the old value; the block's
// completion waits for all of them.
#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "uikit/UIView.h"
#include "uikit/ViewAnimation.h"

#include <memory>
#include <vector>

namespace tov::ui {

namespace {

// The animations one block made, and its completion.
struct BlockGroup {
    // Animations started and not yet ended: layerWillChange counts up, stopped() counts down.
    int pending = 0;
    // Stays true only while each animation ended with true; one cut short makes the whole block
    // report false.
    bool finished = true;
    // False while the block's changes are still being made. Without it, a pending count that falls
    // to 0 halfway through the block would run the completion too early.
    bool closed = false;
    std::function<void(bool)> completion;

    void stopped(bool f)
    {
        --pending;
        finished = finished && f;
        settle();
    }
    void settle()
    {
        if (!closed || pending > 0 || !completion)
            return;
        // Moved out and cleared first, so the completion is posted once however often settle()
        // runs. It goes through the main loop and never runs inside the caller of settle().
        auto done = std::move(completion);
        completion = nullptr;
        dispatch::performOnMain([done = std::move(done), f = finished] { done(f); });
    }
};

struct Block {
    double duration = 0;
    double delay = 0;
    UIViewAnimationOptions options = UIViewAnimationOptions::None;
    bool animates = true; // false inside performWithoutAnimation
    // Shared with the completion of each animation, because the group has to outlive this entry,
    // which leaves the stack when the block returns.
    std::shared_ptr<BlockGroup> group;
    // Views changed in the block, read for the LayoutSubviews option. A view changed twice is
    // listed twice, and a weak entry may have expired by then.
    std::vector<Weak<UIView>> views;
};

// Blocks nest, so they form a stack, and the innermost one alone decides how a change is animated.
std::vector<Block>& blocks()
{
    static std::vector<Block> stack;
    return stack;
}

bool animationsEnabled = true;

// The mask keeps bits 16 to 19 and drops the transition number above them: TransitionCurlUp with
// CurveEaseIn is 0x310000, shifted 0x31, masked 1, so easeIn. Any number but 1, 2 or 3 gives
// easeInEaseOut.
CAMediaTimingFunction curveOf(UIViewAnimationOptions options)
{
    switch ((static_cast<std::uint32_t>(options) >> 16) & 0xF) {
    case 1: return CAMediaTimingFunction::easeIn();
    case 2: return CAMediaTimingFunction::easeOut();
    case 3: return CAMediaTimingFunction::linear();
    default: return CAMediaTimingFunction::easeInEaseOut();
    }
}

// Ties a stack entry to a C++ scope, so the entry is popped even when the changes throw. Copying
// is deleted because a copy would pop a second time.
class BlockScope {
public:
    explicit BlockScope(Block block) { blocks().push_back(std::move(block)); }
    ~BlockScope() { blocks().pop_back(); }
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;
    // The top of the stack, which is this scope's own block only once nested scopes have closed.
    // The reference must not be kept across a nested block, as a push may move the vector's
    // storage.
    Block& block() { return blocks().back(); }
};

} // namespace

namespace detail {

// Looks at the top block alone: performWithoutAnimation inside an animating block gives false
// although the outer block animates.
bool viewAnimationActive()
{
    return !blocks().empty() && blocks().back().animates;
}

// Needs a block on the stack, so viewAnimationActive() must hold first. It also has to run before
// the model takes the new value, because the old one is read from the model here.
void layerWillChange(CALayer& layer, CALayerProperty property, const CAValue& to)
{
    Block& b = blocks().back();
    const double now = dispatch::Clock::now();
    // Without a running animation the shown and the model values agree, so the presentation values
    // are computed only when the layer has some.
    const bool fromShown = any(b.options & UIViewAnimationOptions::BeginFromCurrentState) && layer.hasAnimations();
    const CAValue from = valueOf(fromShown ? layer.presentationValues(now) : layer.model(), property);
    auto animation = fd::make<CABasicAnimation>(property);
    animation->setFromValue(from);
    animation->setToValue(to);
    animation->setDuration(b.duration);
    animation->setBeginTime(now + b.delay);
    animation->setTimingFunction(curveOf(b.options));
    animation->setAllowsInteraction(any(b.options & UIViewAnimationOptions::AllowUserInteraction));
    // Counted before the layer gets the animation, so its completion cannot run against a count
    // that lacks it.
    ++b.group->pending;
    animation->setCompletion([group = b.group](bool finished) { group->stopped(finished); });
    if (auto* view = dynamic_cast<UIView*>(layer.delegate()))
        b.views.push_back(view->ref());
    // The key is the property's key path, so a second change to the same property of this layer
    // uses the same key again.
    layer.addAnimation(animation, std::string(keyPathOf(property)));
}

} // namespace detail

// The reverse of curveOf: EaseOut is 2, and 2 << 16 is CurveEaseOut. It relies on both enums
// numbering the curves alike.
UIViewAnimationOptions animationOptionsForCurve(UIViewAnimationCurve curve)
{
    return static_cast<UIViewAnimationOptions>(static_cast<std::uint32_t>(curve) << 16);
}

void UIView::animateWithDuration(double duration, double delay, UIViewAnimationOptions options,
                                 const std::function<void()>& animations, std::function<void(bool)> completion)
{
    TOV_ASSERT_MAIN();
    auto group = std::make_shared<BlockGroup>();
    group->completion = std::move(completion);
    {
        // Whether the block animates is settled here, once; calling setAnimationsEnabled inside
        // the block affects later blocks only. A negative delay counts as 0.
        BlockScope scope(Block{duration, std::max(0.0, delay), options, animationsEnabled && duration > 0, group, {}});
        if (animations)
            animations();
        // The scope is still open, so frames set by this layout are animated too. The loop walks a
        // copy of the list, since layout may add views to it or push nested blocks.
        if (any(options & UIViewAnimationOptions::LayoutSubviews)) {
            // Layout made now moves with the block.
            for (const Weak<UIView>& w : std::vector<Weak<UIView>>(scope.block().views)) {
                if (auto view = w.lock())
                    view->layoutIfNeeded();
            }
        }
    }
    // Set before settle(), which does nothing until then. With two animations pending is 2 and
    // settle() returns; the second one to end brings it to 0 and posts the completion. With none,
    // it is posted from here.
    group->closed = true;
    group->settle();
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion)
{
    animateWithDuration(duration, 0, UIViewAnimationOptions::None, animations, std::move(completion));
}

void UIView::transitionFromView(UIView& from, UIView& to, double duration, UIViewAnimationOptions options,
                                std::function<void(bool)> completion)
{
    TOV_ASSERT_MAIN();
    // Taking the view out of its superview may drop the last other reference to it, so one is held
    // here.
    const Ref<UIView> leaving = from.ref();
    if (UIView* parent = from.superview(); parent && &to != &from)
        parent->insertSubviewBelow(to.ref(), &from);
    auto done = [completion = std::move(completion)](bool finished) {
        if (completion)
            dispatch::performOnMain([completion, finished] { completion(finished); });
    };
    // The transition is a number in bits 20 to 23 of the options.
    const auto transition = options & static_cast<UIViewAnimationOptions>(0xFu << 20);
    const bool up = transition == UIViewAnimationOptions::TransitionCurlUp;
    const bool down = transition == UIViewAnimationOptions::TransitionCurlDown;
    const bool dissolves = transition == UIViewAnimationOptions::TransitionCrossDissolve;
    if ((!up && !down && !dissolves) || duration <= 0 || !animationsEnabled) {
        from.removeFromSuperview();
        done(true);
        return;
    }
    if (dissolves) {
        const Ref<UIView> arriving = to.ref();
        // Set before the block starts, so that the fade's old value is 0.
        arriving->setAlpha(0);
        // Bits 20 to 23 are cleared, so the block gets the curve and the flags without the
        // transition number.
        animateWithDuration(
            duration, 0, options & ~static_cast<UIViewAnimationOptions>(0xFu << 20),
            [&] {
                from.setAlpha(0);
                arriving->setAlpha(1);
            },
            [leaving, done = std::move(done)](bool finished) {
                // Off the screen first, then opaque again: the other order could show the old view
                // once more.
                leaving->removeFromSuperview();
                leaving->setAlpha(1);
                done(finished);
            });
        return;
    }
    const PageCurlEdge edge = down ? PageCurlEdge::Top : PageCurlEdge::Bottom;
    auto curl = fd::make<CAPageCurlAnimation>(edge);
    curl->setDuration(duration);
    curl->setTimingFunction(curveOf(options));
    // Gone when the curl ends, before any frame could show the page flat again.
    Weak<UIView> weak = leaving;
    // A weak reference, because the view's own layer is given the curl: a strong one would make
    // the view hold itself. `done` runs even if the view is gone.
    curl->setCompletion([weak, done = std::move(done)](bool finished) {
        if (auto view = weak.lock())
            view->removeFromSuperview();
        done(finished);
    });
    // Put on the layer directly, outside any block, so the completion hears from this one
    // animation and no BlockGroup takes part.
    from.layer().addAnimation(curl, "pageCurl");
}

// Pushes a block that does not animate. Its group has no completion and is never closed; it merely
// fills the field.
void UIView::performWithoutAnimation(const std::function<void()>& changes)
{
    BlockScope scope(Block{0, 0, UIViewAnimationOptions::None, false, std::make_shared<BlockGroup>(), {}});
    if (changes)
        changes();
}

bool UIView::areAnimationsEnabled()
{
    return animationsEnabled;
}

void UIView::setAnimationsEnabled(bool enabled)
{
    animationsEnabled = enabled;
}

} // namespace tov::ui
