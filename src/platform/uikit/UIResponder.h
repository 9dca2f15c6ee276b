// Responders: objects that take touches and keyboard input, chained to the
// next responder (a view's superview, a window's application). Touches a
// responder does not handle go up the chain. Text input reaches the first
// responder only.
#pragma once

#include "uikit/UIKitBase.h"

#include <vector>

namespace tov::ui {

class UITouch;
class UIEvent;
using TouchSet = std::vector<Ref<UITouch>>;

// Keys that edit or move in text, and the usual shortcuts.
enum class KeyCommand { Backspace, Delete, Return, Left, Right, Up, Down, Home, End, SelectAll, Copy, Cut, Paste, Escape };

class UIResponder : public fd::Object {
public:
    std::string className() const override { return "UIResponder"; }
    virtual bool isKindOfClass(std::string_view name) const { return name == "UIResponder"; }

    virtual UIResponder* nextResponder() const { return nullptr; }
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }

    // Each passes the touches to the next responder unless overridden.
    virtual void touchesBegan(const TouchSet& touches, const UIEvent& event);
    virtual void touchesMoved(const TouchSet& touches, const UIEvent& event);
    virtual void touchesEnded(const TouchSet& touches, const UIEvent& event);
    virtual void touchesCancelled(const TouchSet& touches, const UIEvent& event);

    // ---- text input (what the keyboard and input methods send) -------------
    virtual bool acceptsTextInput() const { return false; }
    virtual void insertText(std::string_view text) { (void)text; }
    virtual void deleteBackward() {}
    // Text an input method is composing, not yet committed; `cursor` counts
    // UTF-16 units within it. Empty text ends the composition.
    virtual void setMarkedText(std::string_view text, std::uint32_t cursor)
    {
        (void)text;
        (void)cursor;
    }
    virtual void handleKeyCommand(KeyCommand command) { (void)command; }
    // Where the caret is, in window coordinates (input methods place their window there).
    virtual Rect textInputRect() const { return {}; }
};

} // namespace tov::ui
