// The block alert card: labels, button rows and the drop-in animation.
#include "widgets/block-alert/CallbackAlertView.h"

#include "graphics/Font.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"
#include "widgets/block-alert/AlertBackdrop.h"
#include "uikit/NamedImages.h"

#include <algorithm>
#include <cmath>

namespace tov {

namespace {

const gfx::Font& titleFont()
{
    static const gfx::Font font = gfx::Font::boldSystemFont(20);
    return font;
}

const gfx::Font& messageFont()
{
    static const gfx::Font font = gfx::Font::systemFont(18);
    return font;
}

const gfx::Font& buttonFont()
{
    static const gfx::Font font = gfx::Font::boldSystemFont(18);
    return font;
}

fd::Ref<gfx::Image> cardImage()
{
    auto image = ui::NamedImages::named("alert-window.png");
    if (!image)
        return nullptr;
    const gfx::Size size = image->size();
    // The insets leave a single row and a single column to stretch. For a 284 x 140 picture that
    // is the row after the top 38, with 101 kept below, and the first column, with 283 kept to its
    // right. The zero bounds cover smaller pictures.
    return image->resizable(gfx::EdgeInsets{38, 0, std::max(0.0, size.height - 39), std::max(0.0, size.width - 1)});
}

gfx::Size imageSize(const fd::Ref<gfx::Image>& image)
{
    return image ? image->size() : gfx::Size{};
}

// Measures the title on one line in the button font, never answering more than the given width.
double titleWidth(const std::string& title, double within)
{
    gfx::TextBox box;
    box.width = within;
    box.numberOfLines = 1;
    box.lineBreakMode = gfx::LineBreakMode::Clip;
    return std::min(within, gfx::TextMeasurer::current().measure(title, buttonFont(), box).width);
}

} // namespace

fd::Ref<CallbackAlertView> CallbackAlertView::alertWithTitle(std::optional<std::string> title,
                                                             std::optional<std::string> message)
{
    return fd::make<CallbackAlertView>(std::move(title), std::move(message));
}

CallbackAlertView::CallbackAlertView(std::optional<std::string> title, std::optional<std::string> message)
{
    TOV_ASSERT_MAIN();
    // The card is as wide as its picture and centred: 284 in a window of 320 starts at 18. The
    // height is the window's for now; show() sets the real one once the buttons are laid out.
    const ui::Rect window = AlertBackdrop::sharedInstance()->bounds();
    const double width = imageSize(cardImage()).width;
    view_ = fd::make<ui::UIView>(ui::Rect{{std::floor((window.width() - width) / 2), window.minY()}, {width, window.height()}});
    view_->setBackgroundColor(std::nullopt);
    if (title)
        addLabel(*title, titleFont());
    if (message)
        addLabel(*message, messageFont());
}

CallbackAlertView::~CallbackAlertView() = default;

void CallbackAlertView::addLabel(const std::string& text, const gfx::Font& font)
{
    const double width = view_->bounds().width() - 2 * kBorder;
    gfx::TextBox box;
    box.width = width;
    // Tall enough that the measured height is that of the whole wrapped text.
    box.height = width * 1000;
    box.lineBreakMode = gfx::LineBreakMode::WordWrap;
    const double height = gfx::TextMeasurer::current().measure(text, font, box).height;
    auto label = fd::make<ui::UILabel>(ui::Rect{{kBorder, height_}, {width, height}});
    label->setFont(font);
    label->setNumberOfLines(0);
    label->setLineBreakMode(gfx::LineBreakMode::WordWrap);
    label->setTextAlignment(gfx::TextAlignment::Center);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(ui::Color::grey(244.0 / 255.0, 1));
    label->setShadowColor(ui::Color::black());
    label->setShadowOffset(ui::Size{0, -1});
    label->setText(text);
    view_->addSubview(label);
    // height_ is the running lower end of the content, where the next label or button row starts.
    // textEnd_ remembers where the text stopped, which show() needs to decide what may scroll.
    height_ += height + kBorder;
    textEnd_ = height_;
}

double CallbackAlertView::maximumHeight() const
{
    // Dropped onto the middle of the window and a bounce lower, it still ends at its bottom.
    return AlertBackdrop::sharedInstance()->bounds().height() - 2 * kBounce;
}

void CallbackAlertView::addButtonWithTitle(std::string title, Block block)
{
    addButtonWithTitle(std::move(title), "gray", std::move(block));
}

void CallbackAlertView::setCancelButtonWithTitle(std::string title, Block block)
{
    addButtonWithTitle(std::move(title), "black", std::move(block));
}

void CallbackAlertView::setDestructiveButtonWithTitle(std::string title, Block block)
{
    addButtonWithTitle(std::move(title), "red", std::move(block));
}

void CallbackAlertView::addButtonWithTitle(std::string title, std::string color, Block block)
{
    // Nothing is drawn yet: show() makes the buttons in the order of adding, and the position here
    // is the index that a click reports.
    blocks_.push_back({std::move(block), std::move(title), std::move(color)});
}

void CallbackAlertView::show()
{
    TOV_ASSERT_MAIN();
    // A card on screen is not shown twice, and a dismissed one, whose view is gone, cannot be
    // shown again.
    if (!view_ || hold_)
        return;
    const double cardWidth = view_->bounds().width();
    const double full = cardWidth - 2 * kBorder;
    // On a card 284 wide a half is 127. The right half starts at 147 and ends at 274, 10 points
    // from the card's edge.
    const double half = std::floor((cardWidth - 30) / 2);
    // The buttons belong to the view this alert owns, so a strong reference in their actions would
    // form a cycle.
    fd::Weak<CallbackAlertView> weak = std::static_pointer_cast<CallbackAlertView>(shared_from_this());
    bool leftHalfOpen = false;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const Entry& entry = blocks_[i];
        auto picture = ui::NamedImages::named("alert-" + entry.color + "-button.png");
        if (picture) {
            const gfx::Size size = picture->size();
            // For a picture 29 wide this is 15, with 13 kept on the right, so just the one column
            // between them stretches.
            const double left = std::floor((std::floor(size.width) + 1) / 2);
            picture = picture->resizable(gfx::EdgeInsets{0, left, std::max(0.0, size.height - 1),
                                                         std::max(0.0, size.width - left - 1)});
        }
        double x = kBorder;
        double width = full;
        bool opensRow = false;
        // The button before this one opened the row, having already checked that this title fits.
        if (leftHalfOpen) {
            x = half + 20;
            width = half;
            leftHalfOpen = false;
        } else if (i + 1 < blocks_.size()) {
            // Two neighbours share a row only if both titles stay under the half width less 10.
            // With three short titles the first two pair up and the third gets a full row.
            if (titleWidth(entry.title, full) < half - 10 && titleWidth(blocks_[i + 1].title, full) < half - 10) {
                width = half;
                opensRow = true;
            }
        } else if (blocks_.size() == 1) {
            // A lone button shrinks to its title: one measuring 60 is raised to 80 and gets a
            // width of 100, starting at 92 on a card 284 wide. If that would not be narrower than
            // a full row, it stays full.
            const double wanted = std::max(titleWidth(entry.title, full), 80.0) + 20;
            if (wanted < full) {
                width = wanted;
                x = std::floor((cardWidth - wanted) / 2);
            }
        }
        auto button = fd::make<ui::UIButton>(ui::Rect{{x, height_}, {width, kButtonHeight}});
        button->titleLabel().setFont(buttonFont());
        button->titleLabel().setMinimumFontSize(10);
        button->titleLabel().setTextAlignment(gfx::TextAlignment::Center);
        button->titleLabel().setShadowOffset(ui::Size{0, -1});
        button->setBackgroundColor(ui::Color::clear());
        // Tags start at 1 because 0 is what views have by default; buttonClicked() takes the 1 off
        // again.
        button->setTag(int(i) + 1);
        button->setBackgroundImage(picture, ui::UIControlState::Normal);
        button->setTitleColor(ui::Color::white(), ui::UIControlState::Normal);
        button->setTitleShadowColor(ui::Color::black(), ui::UIControlState::Normal);
        button->setTitle(entry.title, ui::UIControlState::Normal);
        button->setAccessibilityLabel(entry.title);
        button->addAction(
            [weak](ui::UIControl& sender, const ui::UIEvent*) {
                if (auto alert = weak.lock())
                    alert->buttonClicked(static_cast<ui::UIButton&>(sender));
            },
            ui::UIControlEvents::TouchUpInside);
        view_->addSubview(button);
        // After a left half the height stays where it is, so the next button lands on the same
        // row.
        leftHalfOpen = opensRow;
        if (!opensRow)
            height_ += kRowHeight;
    }
    height_ += kBorder;
    if (const double excess = height_ - maximumHeight(); excess > 0) {
        // The text scrolls; when it cannot give up that much, all below the first line does.
        const bool textScrolls = textEnd_ - kFirstLine - excess >= kButtonHeight;
        // Scrolling takes up exactly the excess, so the card ends at maximumHeight().
        ui::scrollBand(*view_, kFirstLine, textScrolls ? textEnd_ : height_, excess);
        height_ -= excess;
    }

    auto background = cardImage();
    const double imageHeight = imageSize(background).height;
    // The card is never shorter than its picture. With content of 120 and a picture of 140 the
    // buttons move down by 20 and the text stays, so the spare room lies between them.
    if (height_ < imageHeight) {
        const double shift = imageHeight - height_;
        for (std::size_t tag = 1; tag <= blocks_.size(); ++tag) {
            if (ui::UIView* button = view_->viewWithTag(int(tag)))
                button->setFrame(button->frame().offsetBy(0, shift));
        }
        height_ = imageHeight;
    }
    const ui::Rect frame = view_->frame();
    // Parked just above the window, its bottom edge at 0, ready to drop in.
    view_->setFrame(ui::Rect{{frame.minX(), -height_}, {cardWidth, height_}});
    auto backgroundView = fd::make<ui::UIImageView>(view_->bounds());
    backgroundView->setImage(background);
    backgroundView->setContentMode(ui::UIViewContentMode::ScaleToFill);
    // Added once the height is final, and at index 0 so that it lies behind the labels and
    // buttons.
    view_->insertSubview(backgroundView, 0);

    const auto& backdrop = AlertBackdrop::sharedInstance();
    // Must be handed over before addToMainWindow(), which puts the picture under the card.
    if (backgroundImage_) {
        backdrop->setBackgroundImage(std::move(backgroundImage_));
        backgroundImage_.reset();
    }
    // Set even when false, since the shared backdrop still has the last alert's choice.
    backdrop->setVignetteBackground(vignetteBackground_);
    backdrop->addToMainWindow(view_);

    // First falls to 20 points below the middle, 260 in a window 480 high, then the second
    // animation lifts it by kBounce.
    const ui::Point target{view_->center().x, std::floor(backdrop->bounds().height() / 2) + 20};
    // The alert holds itself while it is on screen, so the caller may drop it; finishDismissal()
    // ends this.
    hold_ = std::static_pointer_cast<CallbackAlertView>(shared_from_this());
    ui::UIView::animateWithDuration(
        0.4, 0, ui::UIViewAnimationOptions::AllowUserInteraction,
        [&] {
            backdrop->setAlpha(1);
            view_->setCenter(target);
        },
        [weak](bool) {
            auto alert = weak.lock();
            // The card may have been dismissed while it was still dropping.
            if (!alert || !alert->view_)
                return;
            ui::UIView::animateWithDuration(0.1, 0, ui::UIViewAnimationOptions::None, [&] {
                const ui::Point c = alert->view_->center();
                alert->view_->setCenter({c.x, c.y - kBounce});
            });
        });
}

void CallbackAlertView::buttonClicked(ui::UIButton& button)
{
    dismissWithClickedButtonIndex(button.tag() - 1, true);
}

void CallbackAlertView::dismissWithClickedButtonIndex(long index, bool animated)
{
    TOV_ASSERT_MAIN();
    // Keeps the alert alive to the end of this call, even if the block or finishDismissal()
    // releases the other references.
    auto keep = std::static_pointer_cast<CallbackAlertView>(shared_from_this());
    // The block runs before the card starts to leave. An index outside the list, such as -1,
    // closes the card without running one.
    if (index >= 0 && std::size_t(index) < blocks_.size() && blocks_[std::size_t(index)].block)
        blocks_[std::size_t(index)].block();
    // The block may itself have dismissed the alert, which leaves nothing to remove.
    if (!view_)
        return;
    if (!animated) {
        finishDismissal();
        return;
    }
    fd::Weak<CallbackAlertView> weak = keep;
    ui::UIView::animateWithDuration(
        0.1, 0, ui::UIViewAnimationOptions::None,
        [&] {
            // A short dip down before the card leaves at the top, the reverse of its arrival.
            const ui::Point c = view_->center();
            view_->setCenter({c.x, c.y + kBounce});
        },
        [weak](bool) {
            auto alert = weak.lock();
            if (!alert || !alert->view_)
                return;
            ui::UIView::animateWithDuration(
                0.4, 0, ui::UIViewAnimationOptions::LayoutSubviews,
                [&] {
                    const ui::Rect f = alert->view_->frame();
                    alert->view_->setFrame(ui::Rect{{f.minX(), -f.height()}, f.size});
                    // Called inside the animation so that the dimming fades together with the
                    // card, which is still in the backdrop as the count there expects.
                    AlertBackdrop::sharedInstance()->reduceAlphaIfEmpty();
                },
                [weak](bool) {
                    if (auto alert = weak.lock())
                        alert->finishDismissal();
                });
        });
}

void CallbackAlertView::finishDismissal()
{
    // A second call finds no view and removes nothing, so overlapping dismissals do no harm to the
    // backdrop's count of cards.
    if (view_) {
        AlertBackdrop::sharedInstance()->removeView(*view_);
        view_.reset();
    }
    // Comes last, as this may be the reference that keeps the alert alive; the callers hold one of
    // their own meanwhile.
    hold_.reset();
}

} // namespace tov
