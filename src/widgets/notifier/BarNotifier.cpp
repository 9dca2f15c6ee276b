// The bottom notifier bar.
#include "widgets/notifier/BarNotifier.h"

#include "dispatch/Queue.h"
#include "graphics/Context.h"
#include "uikit/UIApplication.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

#include <array>
#include <cmath>

namespace tov {

// Builds a bar that waits just below the screen and slides by relative steps. show() and showFor()
// attach it to a window and move it up; hide() moves it down and takes it out of the window when
// the slide ends. Animated title and accessory changes run in two stages, the second started by
// the completion of the first. Later blocks that touch the bar itself hold it weakly and do
// nothing once it is gone.
BarNotifier::BarNotifier(std::string title)
{
    const ui::Rect screen = ui::UIScreen::mainScreen().bounds();
    setFrame(ui::Rect{{0, screen.height()}, {screen.width(), kHeight}});
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    txtLabel_ = fd::make<ui::UILabel>(ui::Rect{{8, 12}, {screen.width(), 20}});
    txtLabel_->setFont(gfx::Font::fontWithName("Helvetica", 16));
    txtLabel_->setTextColor(ui::Color::white());
    txtLabel_->setBackgroundColor(ui::Color::clear());
    // The label draws the text's shadow itself: a layer shadow would cost a
    // group at every composition of the bar.
    txtLabel_->setShadowOffset(ui::Size{0, -0.5});
    txtLabel_->setShadowColor(ui::Color::black());
    addSubview(txtLabel_);
    setTitle(std::move(title));
}

BarNotifier::~BarNotifier() = default;

void BarNotifier::setTitle(std::string title)
{
    // Copied into the label first: the move below leaves `title` without its text.
    txtLabel_->setText(title);
    title_ = std::move(title);
}

// The label and title() keep the old title until the fade-out has ended. Without animation the
// same steps run with a duration of 0.
void BarNotifier::setTitle(std::string title, bool animated)
{
    const double duration = animated ? kFadeDuration : 0;
    fd::Weak<BarNotifier> weak = std::static_pointer_cast<BarNotifier>(ref());
    ui::UIView::animateWithDuration(duration, [&] { txtLabel_->setAlpha(0); },
                                    [weak, duration, title = std::move(title)](bool) mutable {
                                        auto bar = weak.lock();
                                        if (!bar)
                                            return;
                                        bar->setTitle(std::move(title));
                                        ui::UIView::animateWithDuration(duration, [&] { bar->txtLabel_->setAlpha(1); });
                                    });
}

// The label ends at the bar's right edge: in a bar 320 wide it is 312 wide at x 8, or 282 wide at
// x 38.
void BarNotifier::placeLabel(bool withAccessory)
{
    const double x = withAccessory ? 38 : 8;
    txtLabel_->setFrame(ui::Rect{{x, 12}, {bounds().width() - x, 20}});
}

// Keeps the accessory's size and sets it one point below the vertical middle: a view 20 high in a
// bar of 40 gets y = 10 + 1 = 11.
void BarNotifier::place(ui::UIView& accessory) const
{
    const ui::Size size = accessory.frame().size;
    accessory.setFrame(ui::Rect{{12, (bounds().height() - size.height) / 2 + 1}, size});
}

void BarNotifier::setAccessoryView(fd::Ref<ui::UIView> view)
{
    // Tag 1 marks the accessory in place. The search includes the bar itself, which must not be
    // taken for its own accessory.
    if (ui::UIView* old = viewWithTag(1); old && old != this)
        old->removeFromSuperview();
    if (view) {
        view->setTag(1);
        place(*view);
        addSubview(view);
    }
    placeLabel(view != nullptr);
    accessoryView_ = std::move(view);
}

// An accessory already in place fades out and leaves before the new one fades in; with none, the
// new one fades in at once. A null view takes the plain path, which removes without a fade.
void BarNotifier::setAccessoryView(fd::Ref<ui::UIView> view, bool animated)
{
    if (!animated || !view) {
        setAccessoryView(std::move(view));
        return;
    }
    ui::UIView* current = viewWithTag(1);
    fd::Ref<ui::UIView> old = current && current != this ? current->ref() : nullptr;
    place(*view);
    view->setAlpha(0);
    // Tag 1 stays with the old view while it fades; the new one gets it at the end of its own
    // fade.
    view->setTag(old ? 0 : 2);
    addSubview(view);
    placeLabel(true);
    accessoryView_ = view;
    ui::UIView::animateWithDuration(
        kFadeDuration,
        [&] {
            if (old)
                old->setAlpha(0);
            else
                view->setAlpha(1);
        },
        [old, view](bool) {
            if (old)
                old->removeFromSuperview();
            ui::UIView::animateWithDuration(kFadeDuration, [&] { view->setAlpha(1); },
                                            [view](bool) { view->setTag(1); });
        });
}

// The step is relative to the present frame: on a screen 480 high, show() takes y from 480 to 440
// and hide() takes it back to 480.
void BarNotifier::move(double dy, bool removeAfter)
{
    fd::Weak<BarNotifier> weak = std::static_pointer_cast<BarNotifier>(ref());
    ui::UIView::animateWithDuration(kMoveDuration, [&] { setFrame(frame().offsetBy(0, dy)); },
                                    [weak, removeAfter](bool) {
                                        if (auto bar = weak.lock(); bar && removeAfter)
                                            bar->removeFromSuperview();
                                    });
}

void BarNotifier::attach()
{
    TOV_ASSERT_MAIN();
    if (superview())
        return;
    auto& app = ui::UIApplication::sharedApplication();
    ui::UIWindow* window = app.keyWindow();
    if (!window && !app.windows().empty())
        window = app.windows().front();
    if (window)
        window->addSubview(ref());
}

void BarNotifier::show()
{
    attach();
    move(-kHeight, false);
}

void BarNotifier::showFor(double seconds)
{
    attach();
    move(-2 * kHeight, false);
    hideIn(seconds);
}

void BarNotifier::hide()
{
    move(kHeight, true);
}

void BarNotifier::hideIn(double seconds)
{
    fd::Weak<BarNotifier> weak = std::static_pointer_cast<BarNotifier>(ref());
    // Widgets run on the main thread: the calling queue is the main queue.
    dispatch::Queue::main()->after(seconds, [weak] {
        if (auto bar = weak.lock())
            bar->hide();
    });
}

// The fill starts at y 4. One-point lines centred on 4.5 and 3.5 cover exactly 4 to 5 and 3 to 4,
// and the soft shadow takes the strip above them.
void BarNotifier::drawRect(const ui::Rect&, gfx::Context& context)
{
    context.setFillColor(ui::Color::grey(0, 0.6));
    context.fillRect(ui::Rect{{0, 4}, {320, 36}});
    context.setLineWidth(1);
    const std::array<ui::Point, 2> light{{{0, 4.5}, {320, 4.5}}};
    context.setStrokeColor(ui::Color::rgb(1, 1, 1, 0.35));
    context.strokeLineSegments(light);
    const std::array<ui::Point, 2> dark{{{0, 3.5}, {320, 3.5}}};
    context.setStrokeColor(ui::Color::black());
    context.strokeLineSegments(dark);

    const double screenWidth = ui::UIScreen::mainScreen().bounds().width();
    context.save();
    // Squeezes the screen's width into the 320 units used above: on a screen 375 wide, the
    // shadow's 375 units come out as 320.
    context.scaleBy(320 / screenWidth, 1);
    const double scale = context.scale();
    // Rounded to whole pixels for a sharp edge: at scale 1.5, 4.5 pixels become 5, about 3.33
    // points.
    const double bottom = std::round(3 * scale) / scale;
    context.clipToRect(ui::Rect{{0, 0}, {screenWidth, bottom}});
    const std::array<gfx::GradientStop, 2> shadow{{{0, ui::Color::grey(0, 0)}, {1, ui::Color::grey(0, 0.18)}}};
    context.drawLinearGradient(shadow, {0, 0}, {0, bottom}, gfx::GradientExtend::Both);
    context.restore();
}

} // namespace tov
