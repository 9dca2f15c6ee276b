// Text views: scrolling multi-line text that may be edited. The return key
// inserts a line break, offered to the delegate like any other change (so a
// chat input can take it as "send"). The text sits inside the container
// inset (8 points above and below) and 5 points of padding left and right.
// While it is not editable, the data its detector types find are drawn in
// the link colour and a tap on one opens it (UIApplication::openURL). Phone
// numbers are found only where the application can open "tel:" addresses,
// which this device cannot: it has no dialler.
#pragma once

#include "graphics/AttributedString.h"
#include "graphics/Font.h"
#include "uikit/DataDetector.h"
#include "uikit/TextEditor.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITextField.h"

#include <memory>

namespace tov::ui {

class UITextView;

inline constexpr const char* kUITextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kUITextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";
inline constexpr const char* kUITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";

class UITextViewDelegate {
public:
    virtual ~UITextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
    virtual void textViewDidBeginEditing(UITextView&) {}
    virtual bool textViewShouldEndEditing(UITextView&) { return true; }
    virtual void textViewDidEndEditing(UITextView&) {}
    virtual bool shouldChangeTextInRange(UITextView&, fd::text::Range range, std::string_view replacement)
    {
        (void)range, (void)replacement;
        return true;
    }
    virtual void textViewDidChange(UITextView&) {}
    virtual void textViewDidChangeSelection(UITextView&) {}
};

class UITextView : public UIScrollView {
    TOV_UI_CLASS(UITextView, UIScrollView)
public:
    static constexpr double kLinePadding = 5;
    static EdgeInsets defaultContainerInset() { return {8, 0, 8, 0}; }
    // The size a text view of `size.width` needs to show the text whole (one
    // line of `font` when there is no text).
    static Size fittingSize(const gfx::AttributedString& text, Size size, const gfx::Font& font,
                            const EdgeInsets& inset = defaultContainerInset());

    UITextView();
    explicit UITextView(const Rect& frame);
    ~UITextView() override;

    // Subclasses that show other text in the view (a placeholder) answer
    // the user's text here.
    virtual const std::string& text() const { return editor_.text(); }
    // Set by the program: no delegate question, no change notification.
    virtual void setText(std::string text);
    const gfx::Font& font() const { return font_; }
    void setFont(const gfx::Font& font);
    const Color& textColor() const { return textColor_; }
    virtual void setTextColor(const Color& color);
    gfx::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    // Line spacing of the text (as an attributed text's paragraph style gives it).
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    UIDataDetectorTypes dataDetectorTypes() const { return detectorTypes_; }
    void setDataDetectorTypes(UIDataDetectorTypes types);
    // The links shown now: none while the view is editable. Subclasses that
    // show other text in the view (a placeholder) find none in it.
    virtual std::vector<DetectedData> detectedData() const;
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    EdgeInsets textContainerInset() const { return containerInset_; }
    void setTextContainerInset(const EdgeInsets& inset);
    UIReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(UIReturnKeyType type) { returnKey_ = type; }
    UIKeyboardType keyboardType() const { return keyboard_; }
    void setKeyboardType(UIKeyboardType type) { keyboard_ = type; }
    UITextViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UITextViewDelegate>& delegate) { delegate_ = delegate; }

    bool isEditing() const { return editor_.isEditing(); }
    fd::text::Range selectedRange() const { return editor_.selectedRange(); }
    void setSelectedRange(fd::text::Range range) { editor_.setSelectedRange(range); }
    const std::optional<fd::text::Range>& markedRange() const { return editor_.markedRange(); }
    void scrollRangeToVisible(fd::text::Range range);

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool acceptsTextInput() const override { return editor_.isEditing(); }
    void insertText(std::string_view text) override;
    void deleteBackward() override;
    void setMarkedText(std::string_view text, std::uint32_t cursor) override;
    void handleKeyCommand(KeyCommand command) override;
    Rect textInputRect() const override;

    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect, gfx::Context& context) override;
    std::string displayedText() const override { return editor_.text(); }

private:
    gfx::AttributedString attributed() const;
    // Opens the detected data under the point; false when there is none.
    bool openDetectedData(Point point);
    std::shared_ptr<const gfx::TextLayout> textLayout() const;
    Point textOrigin() const;
    void edited();
    void selectionMoved();
    void updateContentSize();
    void post(const char* name);

    TextEditor editor_;
    gfx::Font font_ = gfx::Font::systemFont(12);
    Color textColor_ = Color::black();
    gfx::TextAlignment alignment_ = gfx::TextAlignment::Left;
    double lineSpacing_ = 0;
    EdgeInsets containerInset_ = defaultContainerInset();
    UIReturnKeyType returnKey_ = UIReturnKeyType::Default;
    UIKeyboardType keyboard_ = UIKeyboardType::Default;
    Weak<UITextViewDelegate> delegate_;
    UIDataDetectorTypes detectorTypes_ = UIDataDetectorTypes::None;
    bool editable_ = true;
    bool selectable_ = true;
};

} // namespace tov::ui
