// A text view that shows a grey placeholder while it is empty and not being
// edited; text() then answers the empty text.
#pragma once

#include "foundation/Subscription.h"
#include "uikit/UITextView.h"

namespace tov {

class PlaceholderTextView : public ui::UITextView {
    TOV_UI_CLASS(PlaceholderTextView, ui::UITextView)
public:
    explicit PlaceholderTextView(const ui::Rect& frame = {});
    ~PlaceholderTextView() override;

    // Follows its own begin- and end-editing notifications.
    void awakeFromNib();

    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const ui::Color& realTextColor() const { return realTextColor_; }

    // The typed text; empty while the placeholder shows.
    const std::string& text() const override;
    // What the view shows, the placeholder included.
    const std::string& realText() const { return UITextView::text(); }
    bool showsPlaceholder() const { return showingPlaceholder_; }
    // Empty shows the placeholder.
    void setText(std::string text) override;
    // While the placeholder shows, only kept for the typed text.
    void setTextColor(const ui::Color& color) override;
    // None in the placeholder.
    std::vector<ui::DetectedData> detectedData() const override;

    void beginEditing();
    // Shows the placeholder when the view holds no text.
    void endEditing();
    using ui::UIView::endEditing;

private:
    void showPlaceholder();

    std::string placeholder_;
    ui::Color realTextColor_ = ui::Color::black();
    fd::Subscription began_;
    fd::Subscription ended_;
    bool showingPlaceholder_ = false;
};

} // namespace tov
