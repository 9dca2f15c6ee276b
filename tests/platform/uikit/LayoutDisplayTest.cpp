// The layout and display passes: one frame per turn, top down, cached drawing.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Context.h"
#include "uikit/Display.h"
#include "uikit/LayerCache.h"
#include "uikit/UIView.h"

namespace tov::ui {
namespace {

// Checks when views are laid out and drawn by counting the calls that follow a change. Recorder
// and Painter override the layout and drawing hooks to count them, and the tests change views,
// drain the pending work and compare the counts with the earlier ones. Recorder also writes to
// this shared journal while a test has set one, which gives the order of layouts across views.
// Counts are read after a drain, except where a test checks that nothing has happened yet or lays
// out at once.
std::vector<std::string>* journal = nullptr;

class Recorder : public UIView {
public:
    explicit Recorder(std::string name, const Rect& frame = {}) : UIView(frame), name_(std::move(name)) {}
    void layoutSubviews() override
    {
        ++layouts;
        if (journal)
            journal->push_back("layout " + name_);
        // Runs after the count and the journal entry, so a view's own entry precedes those of
        // subviews that the hook resizes.
        if (onLayout)
            onLayout();
    }
    Size sizeThatFits(Size) const override { return {42, 24}; }
    int layouts = 0;
    std::function<void()> onLayout;

private:
    std::string name_;
};

class Painter : public UIView {
public:
    using UIView::UIView;
    void drawRect(const Rect&, gfx::Context& context) override
    {
        ++draws;
        context.setFillColor(Color::rgb(1, 0, 0));
        // Fills the whole bounds whatever rectangle is asked for; the tests count draws and do not
        // look at pixels.
        context.fillRect(bounds());
    }
    int draws = 0;
};

class LayoutDisplay : public UIKitTest {};

TEST_F(LayoutDisplay, ManyChangesMakeOneLayoutPass)
{
    auto window = showWindow();
    auto v = fd::make<Recorder>("v", Rect{{0, 0}, {50, 50}});
    window->addSubview(v);
    drain();
    EXPECT_EQ(v->layouts, 1) << "a new view is laid out once";
    // Taken after the first drain, so the frames that showed the window and the new view do not
    // count.
    const auto frames = Display::shared().frameCount();
    v->setNeedsLayout();
    v->setNeedsLayout();
    v->setBackgroundColor(Color::white());
    v->setNeedsLayout();
    EXPECT_EQ(v->layouts, 1) << "nothing happens before the end of the turn";
    drain();
    EXPECT_EQ(v->layouts, 2);
    EXPECT_EQ(Display::shared().frameCount(), frames + 1) << "one frame for the whole turn";
    drain();
    EXPECT_EQ(Display::shared().frameCount(), frames + 1) << "no change, no frame";

    v->setFrame(Rect{{10, 10}, {50, 50}});
    drain();
    EXPECT_EQ(v->layouts, 2) << "moving does not lay out";
    v->setFrame(Rect{{10, 10}, {60, 50}});
    drain();
    EXPECT_EQ(v->layouts, 3) << "resizing does";
    v->setBounds(Rect{{0, 20}, {60, 50}});
    drain();
    EXPECT_EQ(v->layouts, 4) << "so does scrolling the bounds";
}

TEST_F(LayoutDisplay, LayoutRunsTopDownInOnePass)
{
    std::vector<std::string> log;
    journal = &log;
    auto window = showWindow();
    auto parent = fd::make<Recorder>("parent", Rect{{0, 0}, {100, 100}});
    auto child = fd::make<Recorder>("child", Rect{{0, 0}, {10, 10}});
    window->addSubview(parent);
    parent->addSubview(child);
    drain();
    log.clear();
    // The parent's layout resizes the child, which is laid out in the same pass.
    parent->onLayout = [&] { child->setFrame(Rect{{0, 0}, {parent->bounds().width() / 2, 10}}); };
    // The width goes from 100 to 80, which makes the parent lay out; its hook then widens the
    // child from 10 to 80 / 2 = 40, and that resize is what lays out the child.
    parent->setFrame(Rect{{0, 0}, {80, 100}});
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"layout parent", "layout child"}));
    EXPECT_EQ(child->frame().size.width, 40);

    log.clear();
    child->setNeedsLayout();
    child->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"layout child"})) << "at once, and only below";
    drain();
    EXPECT_EQ(log.size(), 1u) << "nothing left for the frame";
    // The log is a local, so the journal must let go of it before the test ends. Clearing it here
    // also keeps any layout caused by the resize below out of the log.
    journal = nullptr;

    // Takes the fixed 42 x 24 from Recorder::sizeThatFits in place of the 40 x 10 set above; the
    // origin stays.
    child->sizeToFit();
    EXPECT_EQ(child->frame(), (Rect{{0, 0}, {42, 24}}));
}

TEST_F(LayoutDisplay, DrawingIsCachedUntilMarked)
{
    auto window = showWindow();
    auto painter = fd::make<Painter>(Rect{{10, 10}, {40, 40}});
    window->addSubview(painter);
    drain();
    EXPECT_EQ(painter->draws, 1) << "drawn when it first shows";
    ASSERT_TRUE(painter->layer().cache().backing);
    painter->setNeedsDisplay();
    painter->setNeedsDisplay();
    drain();
    EXPECT_EQ(painter->draws, 2);
    painter->setCenter({100, 100});
    painter->setAlpha(0.5);
    drain();
    EXPECT_EQ(painter->draws, 2) << "moved and faded from the cached image";
    painter->setBounds(Rect{{0, 0}, {80, 40}});
    drain();
    EXPECT_EQ(painter->draws, 2) << "scale-to-fill stretches the old image";
    painter->setContentMode(UIViewContentMode::Redraw);
    // The size has to differ from the 80 x 40 set before, since it is the resize under the new
    // mode that calls for a drawing.
    painter->setBounds(Rect{{0, 0}, {60, 40}});
    drain();
    EXPECT_EQ(painter->draws, 3) << "the redraw mode draws again at the new size";

    auto hidden = fd::make<Painter>(Rect{{0, 0}, {10, 10}});
    // Hidden before it joins the window, so no drain can draw it while visible.
    hidden->setHidden(true);
    window->addSubview(hidden);
    drain();
    EXPECT_EQ(hidden->draws, 0) << "hidden views wait";
    hidden->setHidden(false);
    drain();
    EXPECT_EQ(hidden->draws, 1);

    auto plain = fd::make<UIView>(Rect{{0, 0}, {300, 300}});
    window->addSubview(plain);
    drain();
    EXPECT_FALSE(plain->layer().cache().backing) << "a view that does not draw keeps no image";
    EXPECT_EQ(plain->layerDrawing(), LayerDelegate::Drawing::None);
}

} // namespace
} // namespace tov::ui
