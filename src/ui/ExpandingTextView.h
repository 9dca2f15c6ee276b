// A multi-line text input that grows line by line as the user types, from a
// minimum to a maximum number of lines (measured in its font), and then
// scrolls. The text lives in an inner text view whose delegate it is; the
// delegate hears height changes before and after they happen, and may take
// the return key (a chat bar sends the message). Main thread only.
#pragma once

#include "uikit/UITextView.h"

#include <memory>
#include <optional>
#include <string>

namespace tov::ui {
class UIImageView;
class UILabel;
} // namespace tov::ui

namespace tov {

class ExpandingTextView;

class ExpandingTextViewDelegate {
public:
    virtual ~ExpandingTextViewDelegate() = default;
    virtual bool expandingTextViewShouldBeginEditing(ExpandingTextView&) { return true; }
    virtual bool expandingTextViewShouldEndEditing(ExpandingTextView&) { return true; }
    virtual void expandingTextViewDidBeginEditing(ExpandingTextView&) {}
    virtual void expandingTextViewDidEndEditing(ExpandingTextView&) {}
    // Declared for implementers; the view never asks it.
    virtual bool expandingTextViewShouldChangeTextInRange(ExpandingTextView&, fd::text::Range range,
                                                          std::string_view replacement)
    {
        (void)range, (void)replacement;
        return true;
    }
    virtual void expandingTextViewDidChange(ExpandingTextView&) {}
    virtual void expandingTextViewWillChangeHeight(ExpandingTextView&, float height) { (void)height; }
    virtual void expandingTextViewDidChangeHeight(ExpandingTextView&, float height) { (void)height; }
    virtual void expandingTextViewDidChangeSelection(ExpandingTextView&) {}
    // Whether return is taken (true: no line break is inserted); nothing
    // when the delegate does not handle return (the line break goes in).
    virtual std::optional<bool> expandingTextViewShouldReturn(ExpandingTextView&) { return std::nullopt; }
};

// The inner text view: keeps its top inset at -4 and corrects the bottom
// one while it scrolls.
class ExpandingTextViewInternal : public ui::UITextView {
    TOV_UI_CLASS(ExpandingTextViewInternal, ui::UITextView)
public:
    explicit ExpandingTextViewInternal(const ui::Rect& frame = {}) : UITextView(frame) {}
    void setContentInset(const ui::EdgeInsets& inset);

protected:
    void didScroll() override;
};

enum class ExpandingTextViewBackground { None, Image };
// Made in code, or as an interface file would make it (the inner view at the
// top, no background picture).
enum class ExpandingTextViewOrigin { Code, InterfaceFile };

class ExpandingTextView : public ui::UIView, public ui::UITextViewDelegate {
    TOV_UI_CLASS(ExpandingTextView, ui::UIView)
public:
    // With Image the background shows the rounded field picture.
    ExpandingTextView(const ui::Rect& frame, ExpandingTextViewBackground background,
                      ExpandingTextViewOrigin origin = ExpandingTextViewOrigin::Code);
    ~ExpandingTextView() override;

    ExpandingTextViewInternal& internalTextView() const { return *internal_; }
    ui::UIImageView& textViewBackgroundImage() const { return *background_; }
    ui::UILabel& placeholderLabel() const { return *placeholderLabel_; }

    ExpandingTextViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const ui::Weak<ExpandingTextViewDelegate>& delegate) { delegate_ = delegate; }

    int maximumNumberOfLines() const { return maximumNumberOfLines_; }
    void setMaximumNumberOfLines(int lines);
    int minimumNumberOfLines() const { return minimumNumberOfLines_; }
    void setMinimumNumberOfLines(int lines);
    int minimumHeight() const { return minimumHeight_; }
    void setMinimumHeight(int height) { minimumHeight_ = height; }
    int maximumHeight() const { return maximumHeight_; }
    bool animateHeightChange() const { return animateHeightChange_; }
    void setAnimateHeightChange(bool animate) { animateHeightChange_ = animate; }
    bool forceSizeUpdate() const { return forceSizeUpdate_; }

    const std::string& text() const;
    void setText(std::string text);
    void clearText();
    const gfx::Font& font() const;
    void setFont(const gfx::Font& font);
    const ui::Color& textColor() const;
    void setTextColor(const ui::Color& color);
    gfx::TextAlignment textAlignment() const;
    void setTextAlignment(gfx::TextAlignment alignment);
    fd::text::Range selectedRange() const;
    void setSelectedRange(fd::text::Range range);
    bool isEditable() const;
    void setEditable(bool editable);
    ui::UIDataDetectorTypes dataDetectorTypes() const;
    void setDataDetectorTypes(ui::UIDataDetectorTypes types);
    ui::UIReturnKeyType returnKeyType() const;
    void setReturnKeyType(ui::UIReturnKeyType type);
    bool hasText() const { return !text().empty(); }
    void scrollRangeToVisible(fd::text::Range range);

    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    bool defaultLeft() const { return defaultLeft_; }
    void setDefaultLeft(bool left);

    // Every frame change lays out the background and the inner view and
    // makes the next text change apply the height again.
    void setFrame(const ui::Rect& frame) override;
    // With no text, the height becomes the minimum height.
    void sizeToFit();
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // The end of a height animation.
    void growDidStop();

    // The inner view's delegate.
    bool textViewShouldBeginEditing(ui::UITextView&) override;
    bool textViewShouldEndEditing(ui::UITextView&) override;
    void textViewDidBeginEditing(ui::UITextView&) override;
    void textViewDidEndEditing(ui::UITextView&) override;
    void textViewDidChangeSelection(ui::UITextView&) override;
    bool shouldChangeTextInRange(ui::UITextView&, fd::text::Range range, std::string_view replacement) override;
    void textViewDidChange(ui::UITextView&) override;
    // The same, run by the view itself.
    void textViewDidChange();

    // The stretchable rounded field picture, drawn in code.
    static ui::Ref<gfx::Image> fieldBackgroundImage();

private:
    class Forwarder;
    // The inner view's height for `lines` lines of "-" and "|W|".
    int measureLines(int lines);
    void layoutParts(const ui::Rect& frame);

    ui::Ref<ExpandingTextViewInternal> internal_;
    ui::Ref<ui::UIImageView> background_;
    ui::Ref<ui::UILabel> placeholderLabel_;
    std::shared_ptr<Forwarder> forwarder_;
    ui::Weak<ExpandingTextViewDelegate> delegate_;
    std::string placeholder_;
    int minimumHeight_ = 0;
    int maximumHeight_ = 0;
    int maximumNumberOfLines_ = 13;
    int minimumNumberOfLines_ = 1;
    bool animateHeightChange_ = true;
    bool forceSizeUpdate_ = false;
    bool defaultLeft_ = false;
};

} // namespace tov
