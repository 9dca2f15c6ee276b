// The sender of the running action, and holding it disabled.
#include "uikit/ActionSender.h"

#include "dispatch/RunLoop.h"
#include "uikit/UIBarItem.h"
#include "uikit/UIControl.h"

#include <utility>
#include <variant>
#include <vector>

namespace tov::ui {
namespace {

using Sender = std::variant<Weak<UIControl>, Weak<UIBarItem>>;

// Main thread only.
std::vector<Sender>& senders()
{
    // The innermost action is at the back. The entries are weak, so being listed here does not
    // keep a sender alive.
    static std::vector<Sender> stack;
    return stack;
}

template <class T> std::function<void()> disable(const Weak<T>& weak)
{
    const Ref<T> sender = weak.lock();
    // A sender that is disabled already gets the empty call, so that finishing this work does not
    // enable what something else has disabled.
    if (!sender || !sender->isEnabled())
        return [] {};
    sender->setEnabled(false);
    return [weak, done = false]() mutable {
        if (std::exchange(done, true))
            return;
        if (const Ref<T> again = weak.lock())
            again->setEnabled(true);
    };
}

} // namespace

ActionSender::Scope::Scope(UIControl& control)
{
    senders().emplace_back(fd::weakAs<UIControl>(&control));
}

ActionSender::Scope::Scope(UIBarItem& item)
{
    senders().emplace_back(fd::weakAs<UIBarItem>(&item));
}

ActionSender::Scope::~Scope()
{
    // Removes whatever is at the back, so scopes must end in the reverse order of their making, as
    // local variables do.
    senders().pop_back();
}

std::function<void()> ActionSender::holdDisabled()
{
    // The thread is checked first, so that the unguarded stack is not touched off the main thread.
    if (!dispatch::RunLoop::isMainThread() || senders().empty())
        return [] {};
    return std::visit([](const auto& weak) { return disable(weak); }, senders().back());
}

} // namespace tov::ui
