// Single-line text fields: editing with the keyboard and input methods,
// a placeholder, secure entry (shown as bullets, never copied), side views,
// return-key types and the delegate hooks, including the veto of every
// committed change by range (UTF-16 units). A tap focuses the field and
// places the caret. Fields draw at composition, like labels. Of automatic
// capitalisation there is that of words, as keys are typed.
//
// The caret does not blink (a blinking caret would draw frames while
// nothing changes); secure text shows one bullet per UTF-16 unit. The clear
// button shows (by its mode) while there is text, left of the right view.
#pragma once

#include "graphics/AttributedString.h"
#include "graphics/Font.h"
#include "uikit/TextEditor.h"
#include "uikit/UIControl.h"

#include <memory>
#include <optional>

namespace tov::gfx {
class TextLayout;
class Image;
} // namespace tov::gfx

namespace tov::ui {

class UITextField;

inline constexpr const char* kUITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kUITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr const char* kUITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";

enum class UITextBorderStyle { None, Line, Bezel, RoundedRect };
enum class UITextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };
enum class UIReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
// What the field upper-cases as keys are typed: nothing, or the first letter of each word.
enum class UITextAutocapitalizationType { None, Words };
enum class UIKeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad,
                            EmailAddress, DecimalPad };

class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(UITextField&) { return true; }
    virtual void textFieldDidBeginEditing(UITextField&) {}
    virtual bool textFieldShouldEndEditing(UITextField&) { return true; }
    virtual void textFieldDidEndEditing(UITextField&) {}
    virtual bool shouldChangeCharactersInRange(UITextField&, fd::text::Range range, std::string_view replacement)
    {
        (void)range, (void)replacement;
        return true;
    }
    virtual bool textFieldShouldReturn(UITextField&) { return true; }
    // The clear button was tapped: false keeps the text.
    virtual bool textFieldShouldClear(UITextField&) { return true; }
};

class UIButton;

class UITextField : public UIControl {
    TOV_UI_CLASS(UITextField, UIControl)
public:
    UITextField();
    explicit UITextField(const Rect& frame);
    ~UITextField() override;

    const std::string& text() const { return editor_.text(); }
    // Set by the program: no delegate question, no change notification.
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const gfx::Font& font() const { return font_; }
    void setFont(const gfx::Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    gfx::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    UITextBorderStyle borderStyle() const { return border_; }
    void setBorderStyle(UITextBorderStyle style);
    const Ref<gfx::Image>& background() const { return background_; }
    void setBackground(Ref<gfx::Image> image);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    bool clearsOnBeginEditing() const { return clearsOnBegin_; }
    void setClearsOnBeginEditing(bool clears) { clearsOnBegin_ = clears; }
    UIReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(UIReturnKeyType type) { returnKey_ = type; }
    UITextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(UITextAutocapitalizationType type) { autocapitalization_ = type; }
    UIKeyboardType keyboardType() const { return keyboard_; }
    void setKeyboardType(UIKeyboardType type) { keyboard_ = type; }
    const Ref<UIView>& leftView() const { return leftView_; }
    void setLeftView(Ref<UIView> view);
    UITextFieldViewMode leftViewMode() const { return leftMode_; }
    void setLeftViewMode(UITextFieldViewMode mode);
    const Ref<UIView>& rightView() const { return rightView_; }
    void setRightView(Ref<UIView> view);
    UITextFieldViewMode rightViewMode() const { return rightMode_; }
    void setRightViewMode(UITextFieldViewMode mode);
    UITextFieldViewMode clearButtonMode() const { return clearMode_; }
    void setClearButtonMode(UITextFieldViewMode mode);
    // The clear button, once a mode other than Never was set.
    UIButton* clearButton() const { return clearButton_.get(); }
    UITextFieldDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UITextFieldDelegate>& delegate) { delegate_ = delegate; }
    // The control whose work the Return key does (a form's send button): once
    // the delegate agrees, Return works it as a tap does, under the same hold
    // (ActionSender), so that while what it sent is unanswered neither Return
    // nor a tap sends again; while it is disabled Return does nothing.
    UIControl* returnKeyControl() const { return returnControl_.lock().get(); }
    void setReturnKeyControl(const Weak<UIControl>& control) { returnControl_ = control; }

    bool isEditing() const { return editor_.isEditing(); }
    fd::text::Range selectedRange() const { return editor_.selectedRange(); }
    void setSelectedRange(fd::text::Range range) { editor_.setSelectedRange(range); }
    const std::optional<fd::text::Range>& markedRange() const { return editor_.markedRange(); }

    virtual Rect borderRectForBounds(const Rect& bounds) const { return bounds; }
    virtual Rect textRectForBounds(const Rect& bounds) const;
    virtual Rect placeholderRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
    virtual Rect editingRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
    virtual Rect leftViewRectForBounds(const Rect& bounds) const;
    virtual Rect rightViewRectForBounds(const Rect& bounds) const;
    virtual Rect clearButtonRectForBounds(const Rect& bounds) const;

    // UIResponder
    bool canBecomeFirstResponder() const override { return isEnabled(); }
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
    std::string displayedText() const override;

private:
    void edited();
    void returnPressed();
    std::string shownText() const;
    std::shared_ptr<const gfx::TextLayout> textLayout() const;
    bool sideViewShown(UITextFieldViewMode mode, const Ref<UIView>& view) const;
    bool clearButtonShown() const;
    void clearPressed();
    void post(const char* name);

    TextEditor editor_;
    std::string placeholder_;
    gfx::Font font_ = gfx::Font::systemFont(17);
    Color textColor_ = Color::black();
    gfx::TextAlignment alignment_ = gfx::TextAlignment::Left;
    UITextBorderStyle border_ = UITextBorderStyle::None;
    Ref<gfx::Image> background_;
    Ref<UIView> leftView_;
    Ref<UIView> rightView_;
    Ref<UIButton> clearButton_;
    UITextFieldViewMode clearMode_ = UITextFieldViewMode::Never;
    UITextFieldViewMode leftMode_ = UITextFieldViewMode::Never;
    UITextFieldViewMode rightMode_ = UITextFieldViewMode::Never;
    UIReturnKeyType returnKey_ = UIReturnKeyType::Default;
    UIKeyboardType keyboard_ = UIKeyboardType::Default;
    UITextAutocapitalizationType autocapitalization_ = UITextAutocapitalizationType::None;
    Weak<UITextFieldDelegate> delegate_;
    Weak<UIControl> returnControl_;
    double scroll_ = 0; // how far long text is scrolled left to show the caret
    bool secure_ = false;
    bool clearsOnBegin_ = false;
};

} // namespace tov::ui
