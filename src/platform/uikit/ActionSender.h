// The control or bar item whose action a person's tap runs now. Work the
// action starts and that answers later (a request) keeps that sender
// disabled until the answer, so that a double tap does the work once.
#pragma once

#include <functional>

namespace tov::ui {

class UIBarItem;
class UIControl;

class ActionSender {
public:
    // Names the sender for the length of its action (nested: the innermost).
    class Scope {
    public:
        explicit Scope(UIControl& control);
        explicit Scope(UIBarItem& item);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Disables the sender of the action running now and gives the call that
    // enables it again (main thread; the second call does nothing). Outside
    // an action, off the main thread or with the sender disabled already: a
    // call that does nothing.
    static std::function<void()> holdDisabled();
};

} // namespace tov::ui
