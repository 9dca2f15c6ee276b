// The sample screen.
#include "SampleScreen.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIPageControl.h"
#include "uikit/UITextField.h"

namespace tov::app {

namespace {

using gfx::Color;
using gfx::Rect;

// Draws a filled rounded rectangle and marks a border as wide as the radius as fixed, so that
// stretching the image widens the middle and keeps the corners round.
fd::Ref<gfx::Image> roundedFill(gfx::Size size, const Color& colour, double radius)
{
    gfx::BitmapContext c(size, gfx::Opacity::Transparent, 2);
    c.setFillColor(colour);
    c.fill(gfx::Path::roundedRect(Rect{{0, 0}, size}, radius));
    return c.makeImage()->resizable(gfx::EdgeInsets{radius, radius, radius, radius});
}

// Sends the field's text to the list of sent lines.
class Sender : public fd::Object {
public:
    Sender(fd::Ref<ui::UITextField> field, fd::Ref<ui::UILabel> sent) : field_(std::move(field)), sent_(std::move(sent))
    {
    }
    // Handles both the button and the keyboard's return key, so the control that sent the event is
    // not looked at.
    void send(ui::UIControl&)
    {
        // An empty field would otherwise add a blank line to the list.
        if (field_->text().empty())
            return;
        // The line break goes only between entries: sending "a" and then "b" gives "a", a break
        // and "b", with none at the start.
        const std::string lines = sent_->text().empty() ? field_->text() : sent_->text() + "\n" + field_->text();
        sent_->setText(lines);
        // The list grows down from its top.
        const gfx::Rect f = sent_->frame();
        // The origin and width stay and only the height follows the text. The label starts 0
        // points high, so it needs this after every change of text.
        sent_->setFrame(Rect{f.origin, {f.size.width, sent_->sizeThatFits({f.size.width, 0}).height}});
        field_->setText("");
    }

private:
    // Owning references to the two views, but none to the window, which itself owns this object; a
    // reference back would keep both alive for good.
    fd::Ref<ui::UITextField> field_;
    fd::Ref<ui::UILabel> sent_;
};

// Keeps the screen's helper alive as long as the window.
class SampleWindow : public ui::UIWindow {
public:
    fd::Ref<Sender> sender;
};

} // namespace

// Lays the views out at fixed places on a screen 320 points wide, then connects the field and the
// button to one Sender. The caller must keep the returned window, since it holds that Sender.
fd::Ref<ui::UIWindow> makeSampleScreen()
{
    auto window = fd::make<SampleWindow>();
    window->setBackgroundColor(Color::hex(0xEBEBF3));

    auto bar = fd::make<ui::UIView>(Rect{{0, 0}, {320, 64}});
    bar->setBackgroundColor(Color::hex(0x009BE6));
    window->addSubview(bar);
    auto title = fd::make<ui::UILabel>(Rect{{0, 20}, {320, 44}});
    title->setText("Tov");
    title->setFont(gfx::Font::boldSystemFont(18));
    title->setTextColor(Color::white());
    title->setTextAlignment(gfx::TextAlignment::Center);
    bar->addSubview(title);

    auto greeting = fd::make<ui::UILabel>(Rect{{15, 80}, {290, 44}});
    greeting->setText("欢迎使用家校通。Type a message below and send it.");
    greeting->setFont(gfx::Font::systemFont(15));
    greeting->setNumberOfLines(2);
    window->addSubview(greeting);

    auto field = fd::make<ui::UITextField>(Rect{{15, 140}, {220, 36}});
    field->setBorderStyle(ui::UITextBorderStyle::RoundedRect);
    field->setPlaceholder("输入消息");
    field->setAccessibilityLabel("message");
    field->setFont(gfx::Font::systemFont(16));
    field->setReturnKeyType(ui::UIReturnKeyType::Send);
    window->addSubview(field);

    auto send = fd::make<ui::UIButton>(Rect{{245, 140}, {60, 36}});
    send->setTitle("发送", ui::UIControlState::Normal);
    // The 20 by 20 image has 6-point corners, so its 8 by 8 middle stretches to 48 by 24 to fill
    // the 60 by 36 button.
    send->setBackgroundImage(roundedFill({20, 20}, Color::hex(0x009BE6), 6), ui::UIControlState::Normal);
    window->addSubview(send);

    // No height yet, as there is no text; Sender::send sets it. Zero lines means no limit on their
    // number.
    auto sent = fd::make<ui::UILabel>(Rect{{15, 190}, {290, 0}});
    sent->setNumberOfLines(0);
    sent->setFont(gfx::Font::systemFont(15));
    sent->setTextColor(Color::hex(0x336699));
    sent->setAccessibilityLabel("sent");
    window->addSubview(sent);

    // A radius of half the side makes the square a circle. The frame below matches the image's
    // size, so nothing is stretched.
    auto badge = fd::make<ui::UIImageView>(roundedFill({40, 40}, Color::hex(0xF08C28), 20));
    badge->setFrame(Rect{{15, 410}, {40, 40}});
    window->addSubview(badge);
    auto note = fd::make<ui::UILabel>(Rect{{65, 410}, {240, 40}});
    note->setText("视图层示例 · view layer sample");
    note->setFont(gfx::Font::systemFont(13));
    note->setTextColor(Color::grey(0.4));
    window->addSubview(note);

    // Centred: 110 points are left on either side of its 100.
    auto pages = fd::make<ui::UIPageControl>(Rect{{110, 500}, {100, 37}});
    pages->setNumberOfPages(3);
    pages->setPageIndicatorTintColor(Color::grey(0.75));
    pages->setCurrentPageIndicatorTintColor(Color::hex(0x009BE6));
    window->addSubview(pages);

    // Made only now because it needs both the field and the list, and stored in the window before
    // the controls are given it as their target.
    window->sender = fd::make<Sender>(field, sent);
    send->addTarget(window->sender, &Sender::send, ui::UIControlEvents::TouchUpInside);
    field->addTarget(window->sender, &Sender::send, ui::UIControlEvents::EditingDidEndOnExit);
    window->makeKeyAndVisible();
    return window;
}

} // namespace tov::app
