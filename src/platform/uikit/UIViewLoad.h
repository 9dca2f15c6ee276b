// One running load per view and slot, the rule every category that loads a
// picture into a view follows (web images, file-cache images, scaled images,
// the operation client's image views): starting a load cancels the one it
// replaces, the view is held weakly, and a result is applied only while its
// load is still the view's current one. Loads of views that are gone are
// forgotten, not cancelled. Main thread only, except onMain().
#pragma once

#include "uikit/UIKitBase.h"

#include <cstdint>
#include <functional>

namespace tov::ui {

class UIView;

// An image view's picture (a button's image and background image share it)
// and an image view's animation images are separate loads.
enum class ViewLoadSlot : std::uint8_t { Image, AnimationImages };

class UIViewLoad {
public:
    // Cancels the view's load in the slot, if any, and makes a new one current.
    static UIViewLoad start(const Ref<UIView>& view, ViewLoadSlot slot = ViewLoadSlot::Image);
    // Cancels the view's load in the slot and forgets it.
    static void cancel(const Ref<UIView>& view, ViewLoadSlot slot = ViewLoadSlot::Image);
    // What the view's current load in the slot keeps (see keep), or null.
    static Ref<fd::Object> currentHandle(const Ref<UIView>& view, ViewLoadSlot slot = ViewLoadSlot::Image);

    // Keeps what carries the load and how to cancel it, while the load is
    // current; a load that already ended or was replaced keeps nothing.
    void keep(Ref<fd::Object> handle, std::function<void()> cancel) const;
    // The view while this is its current load, else null.
    Ref<UIView> target() const;
    // Ends the load: the view, forgetting the load, while it is current; else null.
    Ref<UIView> finish() const;
    // Any thread: queues `apply` on the main thread, where it runs with the
    // view only when this is then still the view's current load. `ending`
    // says whether the load ends with it.
    enum class Ending { No, Yes };
    void onMain(std::function<void(const Ref<UIView>&)> apply, Ending ending) const;
    // The same, but at once when called on the main thread: for loaders that
    // answer there already (a memory hit then shows before the load call returns).
    void deliver(std::function<void(const Ref<UIView>&)> apply, Ending ending) const;

private:
    UIViewLoad(Weak<UIView> view, ViewLoadSlot slot, std::uint64_t ticket)
        : view_(std::move(view)), slot_(slot), ticket_(ticket)
    {}

    Weak<UIView> view_;
    ViewLoadSlot slot_;
    std::uint64_t ticket_;
};

} // namespace tov::ui
