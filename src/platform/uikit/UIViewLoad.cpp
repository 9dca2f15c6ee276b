// The current loads, in a table by (weak) view, since a view has no room of
// its own for them.
#include "uikit/UIViewLoad.h"

#include "dispatch/Main.h"
#include "uikit/UIView.h"

#include <array>
#include <map>

namespace tov::ui {

namespace {

struct CurrentLoad {
    std::uint64_t ticket = 0; // 0: none
    Ref<fd::Object> handle;
    std::function<void()> cancel;
};

using LoadTable = std::map<Weak<UIView>, std::array<CurrentLoad, 2>, std::owner_less<>>;

std::uint64_t nextTicket = 0;

// Main thread only; entries of views that are gone are dropped as we go.
LoadTable& loads()
{
    static LoadTable table;
    std::erase_if(table, [](const auto& entry) { return entry.first.expired(); });
    return table;
}

CurrentLoad* currentLoad(const Weak<UIView>& view, ViewLoadSlot slot)
{
    auto& table = loads();
    auto found = table.find(view);
    return found == table.end() ? nullptr : &found->second[static_cast<std::size_t>(slot)];
}

// Forgets the slot's load and cancels it, outside the table, since a cancel
// may start or end other loads.
void cancelLoad(CurrentLoad* load)
{
    if (!load)
        return;
    auto cancel = std::move(load->cancel);
    *load = {};
    if (cancel)
        cancel();
}

} // namespace

UIViewLoad UIViewLoad::start(const Ref<UIView>& view, ViewLoadSlot slot)
{
    TOV_ASSERT_MAIN();
    cancel(view, slot);
    const auto ticket = ++nextTicket;
    loads()[view][static_cast<std::size_t>(slot)] = CurrentLoad{ticket, nullptr, nullptr};
    return UIViewLoad(view, slot, ticket);
}

void UIViewLoad::cancel(const Ref<UIView>& view, ViewLoadSlot slot)
{
    TOV_ASSERT_MAIN();
    cancelLoad(currentLoad(view, slot));
}

Ref<fd::Object> UIViewLoad::currentHandle(const Ref<UIView>& view, ViewLoadSlot slot)
{
    TOV_ASSERT_MAIN();
    auto* load = currentLoad(view, slot);
    return load ? load->handle : nullptr;
}

void UIViewLoad::keep(Ref<fd::Object> handle, std::function<void()> cancel) const
{
    TOV_ASSERT_MAIN();
    auto* load = currentLoad(view_, slot_);
    if (!load || load->ticket != ticket_)
        return;
    load->handle = std::move(handle);
    load->cancel = std::move(cancel);
}

Ref<UIView> UIViewLoad::target() const
{
    TOV_ASSERT_MAIN();
    auto* load = currentLoad(view_, slot_);
    return load && load->ticket == ticket_ ? view_.lock() : nullptr;
}

Ref<UIView> UIViewLoad::finish() const
{
    auto view = target();
    if (view)
        *currentLoad(view_, slot_) = {};
    return view;
}

void UIViewLoad::onMain(std::function<void(const Ref<UIView>&)> apply, Ending ending) const
{
    dispatch::performOnMain([load = *this, apply = std::move(apply), ending] { load.deliver(apply, ending); });
}

void UIViewLoad::deliver(std::function<void(const Ref<UIView>&)> apply, Ending ending) const
{
    if (!dispatch::isMainThread()) {
        onMain(std::move(apply), ending);
        return;
    }
    if (auto view = ending == Ending::Yes ? finish() : target())
        apply(view);
}

} // namespace tov::ui
