// Frames, bounds, centres and transforms; autoresizing; hit testing;
// coordinate conversion.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/UIView.h"

#include <numbers>

namespace tov::ui {
namespace {

using A = UIViewAutoresizing;
// Allows for rounding: the cosine of pi / 2 is not exactly zero in doubles, so turned frames and
// points come out slightly off. Values that need no such allowance are compared with EXPECT_EQ.
constexpr double kEps = 1e-6;

void expectRect(const Rect& r, const Rect& e, const std::string& what = {})
{
    EXPECT_NEAR(r.origin.x, e.origin.x, kEps) << what;
    EXPECT_NEAR(r.origin.y, e.origin.y, kEps) << what;
    EXPECT_NEAR(r.size.width, e.size.width, kEps) << what;
    EXPECT_NEAR(r.size.height, e.size.height, kEps) << what;
}

class ViewGeometry : public UIKitTest {};

TEST_F(ViewGeometry, FrameFollowsCenterBoundsAndTransform)
{
    // The centre is the origin plus half the size: 10 + 50 = 60 and 20 + 25 = 45. The steps below
    // build on this centre.
    auto v = fd::make<UIView>(Rect{{10, 20}, {100, 50}});
    expectRect(v->bounds(), Rect{{0, 0}, {100, 50}});
    EXPECT_EQ(v->center(), (Point{60, 45}));

    v->setBounds(Rect{{0, 0}, {200, 50}});
    expectRect(v->frame(), Rect{{-40, 20}, {200, 50}}, "bounds keep the centre");
    v->setBounds(Rect{{0, 0}, {100, 50}});
    v->setCenter({0, 0});
    expectRect(v->frame(), Rect{{-50, -25}, {100, 50}});
    v->setCenter({60, 45});

    // The frame is the box around the scaled bounds: 200 by 100 about (60, 45) starts at 60 - 100
    // = -40 and 45 - 50 = -5.
    v->setTransform(AffineTransform::scaling(2, 2));
    expectRect(v->frame(), Rect{{-40, -5}, {200, 100}}, "scaled about the centre");
    expectRect(v->bounds(), Rect{{0, 0}, {100, 50}}, "bounds untouched");
    // Replaces the scaling instead of adding to it: the box is 50 by 100, not 100 by 200, and
    // starts at 60 - 25 = 35 and 45 - 50 = -5.
    v->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    expectRect(v->frame(), Rect{{35, -5}, {50, 100}}, "turned");
    // The frame is in the parent's terms, so its 50 by 100 goes back through the quarter turn to
    // bounds of 100 by 50, and its middle (25, 50) becomes the centre.
    v->setFrame(Rect{{0, 0}, {50, 100}});
    EXPECT_EQ(v->center(), (Point{25, 50})) << "a frame set under a transform moves the centre";
    expectRect(v->bounds(), Rect{{0, 0}, {100, 50}});
    v->setTransform(AffineTransform::identity());
    v->setFrame(Rect{{1, 2}, {3, 4}});
    expectRect(v->frame(), Rect{{1, 2}, {3, 4}});
}

TEST_F(ViewGeometry, AutoresizingSharesTheChangeProportionally)
{
    struct Case {
        const char* name;
        A mask;
        Rect frame;
        Rect expected;
    };
    // The parent grows by 100 across and 200 down, and the flexible parts of an axis split that by
    // their old sizes. With both margins flexible, left is 10 and right 100 - 10 - 30 = 60, so
    // left gets 100 * 10 / 70, about 14.3, and the child moves to 24.3. In the last row both
    // margins are zero and give no proportion, so each takes half, 50.
    const Case cases[] = {
        {"none", A::None, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
        {"width", A::FlexibleWidth, {{10, 20}, {30, 40}}, {{10, 20}, {130, 40}}},
        {"left margin", A::FlexibleLeftMargin, {{10, 20}, {30, 40}}, {{110, 20}, {30, 40}}},
        {"right margin", A::FlexibleRightMargin, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
        {"both margins", A::FlexibleLeftMargin | A::FlexibleRightMargin, {{10, 20}, {30, 40}},
         {{10 + 100.0 * 10 / 70, 20}, {30, 40}}},
        {"width and right margin", A::FlexibleWidth | A::FlexibleRightMargin, {{10, 20}, {30, 40}},
         {{10, 20}, {30 + 100.0 * 30 / 90, 40}}},
        {"height and top margin", A::FlexibleHeight | A::FlexibleTopMargin, {{10, 20}, {30, 40}},
         {{10, 20 + 200.0 * 20 / 60}, {30, 40 + 200.0 * 40 / 60}}},
        {"all of the axis zero: shared evenly", A::FlexibleLeftMargin | A::FlexibleRightMargin, {{0, 0}, {100, 0}},
         {{50, 0}, {100, 0}}},
    };
    for (const Case& c : cases) {
        auto parent = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
        auto child = fd::make<UIView>(c.frame);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame(Rect{{0, 0}, {200, 300}});
        expectRect(child->frame(), c.expected, c.name);
    }
    auto parent = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
    auto child = fd::make<UIView>(Rect{{10, 20}, {30, 40}});
    child->setAutoresizingMask(A::FlexibleWidth);
    parent->addSubview(child);
    parent->setAutoresizesSubviews(false);
    parent->setFrame(Rect{{0, 0}, {200, 300}});
    expectRect(child->frame(), Rect{{10, 20}, {30, 40}}, "autoresizing off");
}

TEST_F(ViewGeometry, HitTestingFindsTheFrontmostInteractiveView)
{
    auto window = showWindow();
    auto container = fd::make<UIView>(Rect{{10, 10}, {200, 200}});
    auto back = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
    auto front = fd::make<UIView>(Rect{{50, 50}, {100, 100}});
    auto hidden = fd::make<UIView>(Rect{{150, 0}, {50, 50}});
    auto faint = fd::make<UIView>(Rect{{150, 150}, {50, 50}});
    auto inert = fd::make<UIView>(Rect{{0, 150}, {50, 50}});
    auto outside = fd::make<UIView>(Rect{{90, 0}, {40, 40}});
    hidden->setHidden(true);
    faint->setAlpha(0.005);
    inert->setUserInteractionEnabled(false);
    window->addSubview(container);
    for (const auto& v : {back, front, hidden, faint, inert})
        container->addSubview(v);
    back->addSubview(outside); // reaches past back's bounds
    struct Case {
        Point point; // window coordinates
        UIView* expected;
    };
    // The two points for outside differ in whether back contains them: (125, 20) is (115, 10) in
    // back, past its width of 100, while (105, 30) is (95, 20), inside both back and outside,
    // which starts at x 90.
    const Case cases[] = {
        {{20, 20}, back.get()},
        {{70, 70}, front.get()},       // front covers back
        {{170, 20}, container.get()},  // hidden views are skipped
        {{170, 170}, container.get()}, // nearly transparent too
        {{20, 170}, container.get()},  // and views without interaction
        {{125, 20}, container.get()},  // outside back's bounds: its subview is not reached
        {{105, 30}, outside.get()},
        {{300, 300}, window.get()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window->hitTest(c.point, nullptr), c.expected) << c.point.x << "," << c.point.y;
    container->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest({20, 20}, nullptr), window.get()) << "a parent without interaction hides its children";
}

TEST_F(ViewGeometry, ConversionFollowsPositionsScrollingAndTransforms)
{
    auto window = showWindow();
    auto scroller = fd::make<UIView>(Rect{{10, 20}, {100, 100}});
    // A bounds origin of (0, 30) scrolls the content up by 30; the size is unchanged, so the frame
    // stays where it was.
    scroller->setBounds(Rect{{0, 30}, {100, 100}});
    auto child = fd::make<UIView>(Rect{{5, 5}, {20, 20}});
    window->addSubview(scroller);
    scroller->addSubview(child);
    // Going up, the parent's bounds origin is taken off and its frame origin added: (5, 5 - 30) in
    // the scroller, then + (10, 20) gives (15, -5). Null stands for the window.
    EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{15, -5}));
    EXPECT_EQ(child->convertPointFromView({15, -5}, nullptr), (Point{0, 0}));
    expectRect(child->convertRectToView(child->bounds(), scroller.get()), Rect{{5, 5}, {20, 20}});

    auto turned = fd::make<UIView>(Rect{{100, 100}, {40, 20}});
    turned->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    window->addSubview(turned);
    // The centre is (120, 110) and the corner lies at (-20, -10) from it; a quarter turn takes (x,
    // y) to (-y, x), here (10, -20), which gives (130, 90).
    const Point p = turned->convertPointToView({0, 0}, nullptr);
    EXPECT_NEAR(p.x, 130, kEps) << "the top left corner turns to the top right";
    EXPECT_NEAR(p.y, 90, kEps);
    const Point back = turned->convertPointFromView(child->convertPointToView({3, 4}, nullptr), nullptr);
    const Point direct = turned->convertPointFromView({3, 4}, child.get());
    EXPECT_NEAR(back.x, direct.x, kEps);
    EXPECT_NEAR(back.y, direct.y, kEps);

    // Between windows: both stand on the screen.
    auto other = fd::make<UIWindow>(Rect{{0, 300}, {320, 268}});
    other->makeKeyAndVisible();
    // The view is 10 down in a window that starts 300 down the screen, so it is at 310 in the
    // first window, which starts at the top.
    auto inOther = fd::make<UIView>(Rect{{10, 10}, {10, 10}});
    other->addSubview(inOther);
    EXPECT_EQ(inOther->convertPointToView({0, 0}, window.get()), (Point{10, 310}));
}

TEST_F(ViewGeometry, SubviewOrderAndTags)
{
    auto parent = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    auto a = fd::make<UIView>(), b = fd::make<UIView>(), c = fd::make<UIView>();
    a->setTag(1);
    b->setTag(2);
    c->setTag(3);
    parent->addSubview(a);
    parent->addSubview(b);
    parent->insertSubview(c, 0);
    // Returns the tags from back to front and, on every call, checks the layer tree too: each
    // sublayer is matched to its view by address, so a layer left in another order fails the
    // comparison.
    auto order = [&] {
        std::vector<int> tags, layers;
        for (const auto& v : parent->subviews())
            tags.push_back(v->tag());
        for (const auto& l : parent->layer().sublayers())
            for (const auto& v : parent->subviews())
                if (&v->layer() == l.get())
                    layers.push_back(v->tag());
        EXPECT_EQ(tags, layers) << "layers follow the subviews";
        return tags;
    };
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 2}));
    parent->bringSubviewToFront(c.get());
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
    parent->sendSubviewToBack(b.get());
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 3}));
    parent->exchangeSubviews(0, 2);
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 2}));
    parent->insertSubviewAbove(c, b.get());
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
    parent->insertSubviewBelow(a, c.get());
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 3}));

    auto grandchild = fd::make<UIView>();
    grandchild->setTag(7);
    b->addSubview(grandchild);
    EXPECT_EQ(parent->viewWithTag(7), grandchild.get());
    EXPECT_EQ(parent->viewWithTag(0), parent.get()) << "the view itself first";
    EXPECT_EQ(parent->viewWithTag(99), nullptr);

    // Moving a view to another parent takes it from the first.
    auto other = fd::make<UIView>();
    other->addSubview(b);
    EXPECT_EQ(parent->subviews().size(), 2u);
    EXPECT_EQ(b->superview(), other.get());
    EXPECT_TRUE(grandchild->isDescendantOfView(other.get()));
    parent->addSubview(parent); // refused: a view cannot hold itself
    b->addSubview(other); // refused: b is inside other
    // Taking other into b would have closed a ring, with each holding the other; the null
    // superview shows it did not happen.
    EXPECT_EQ(other->superview(), nullptr);
}

TEST_F(ViewGeometry, RemovedViewsLiveWhileReferenced)
{
    auto window = showWindow();
    auto parent = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
    Weak<UIView> weakChild;
    {
        // The block ends the test's own reference, which leaves the parent's subviews as the
        // child's only owner.
        auto child = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
        weakChild = child;
        parent->addSubview(child);
    }
    window->addSubview(parent);
    EXPECT_EQ(weakChild.lock()->window(), window.get());
    // Taken before the removal, which drops the tree's reference and would otherwise destroy the
    // child before it could be asked.
    auto kept = weakChild.lock();
    kept->removeFromSuperview();
    EXPECT_EQ(kept->window(), nullptr);
    EXPECT_EQ(kept->superview(), nullptr);
    kept.reset();
    EXPECT_TRUE(weakChild.expired()) << "the tree held the only reference";
    auto child = fd::make<UIView>();
    parent->addSubview(child);
    // The window still holds the parent after this, so both must go before the parent is
    // destroyed; child is kept here and outlives it.
    parent.reset();
    window.reset();
    EXPECT_EQ(child->superview(), nullptr) << "a destroyed parent lets go";
}

} // namespace
} // namespace tov::ui
