// Swapping the placeholder in and out around editing.
#include "ui/PlaceholderTextView.h"

#include "foundation/NotificationCenter.h"

namespace tov {

namespace {

const ui::Color kPlaceholderColor = ui::Color::grey(2.0 / 3.0);

} // namespace

PlaceholderTextView::PlaceholderTextView(const ui::Rect& frame) : UITextView(frame)
{
    awakeFromNib();
}

PlaceholderTextView::~PlaceholderTextView() = default;

void PlaceholderTextView::awakeFromNib()
{
    // The sender is compared by hand: the view cannot name itself while it is made.
    auto& centre = fd::NotificationCenter::defaultCenter();
    auto mine = [this](void (PlaceholderTextView::*handler)()) {
        return [this, handler](const fd::Notification& n) {
            if (n.object.object().get() == this)
                (this->*handler)();
        };
    };
    began_ = centre.subscribe(ui::kUITextViewTextDidBeginEditingNotification, fd::Value(),
                              mine(&PlaceholderTextView::beginEditing));
    ended_ = centre.subscribe(ui::kUITextViewTextDidEndEditingNotification, fd::Value(),
                              mine(&PlaceholderTextView::endEditing));
    realTextColor_ = ui::Color::black();
}

const std::string& PlaceholderTextView::text() const
{
    static const std::string empty;
    return showingPlaceholder_ ? empty : UITextView::text();
}

void PlaceholderTextView::showPlaceholder()
{
    showingPlaceholder_ = true;
    UITextView::setText(placeholder_);
    UITextView::setTextColor(kPlaceholderColor);
}

void PlaceholderTextView::setPlaceholder(std::string placeholder)
{
    placeholder_ = std::move(placeholder);
    if (showingPlaceholder_)
        UITextView::setText(placeholder_);
    endEditing();
}

void PlaceholderTextView::setText(std::string text)
{
    if (text.empty()) {
        showPlaceholder();
        return;
    }
    showingPlaceholder_ = false;
    UITextView::setText(std::move(text));
    UITextView::setTextColor(realTextColor_);
}

void PlaceholderTextView::setTextColor(const ui::Color& color)
{
    realTextColor_ = color;
    UITextView::setTextColor(showingPlaceholder_ ? kPlaceholderColor : color);
}

std::vector<ui::DetectedData> PlaceholderTextView::detectedData() const
{
    return showingPlaceholder_ ? std::vector<ui::DetectedData>{} : UITextView::detectedData();
}

void PlaceholderTextView::beginEditing()
{
    if (!showingPlaceholder_)
        return;
    showingPlaceholder_ = false;
    UITextView::setText({});
    UITextView::setTextColor(realTextColor_);
}

void PlaceholderTextView::endEditing()
{
    if (UITextView::text().empty() || showingPlaceholder_)
        showPlaceholder();
}

} // namespace tov
