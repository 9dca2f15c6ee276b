// What the chat screen may ask of its tool objects (picking a picture, the
// full-screen picture view...). Every operation is optional: the screen asks
// respondsTo first.
#pragma once

#include "foundation/Object.h"
#include "graphics/Image.h"

#include <functional>
#include <string>
#include <vector>

namespace tov::ui {
// Lets a screen hand work to a separate tool object, which overrides respondsTo and the operations
// it offers and gives results back through the callback it was passed. The other operations here
// have empty bodies, so calling one the tool did not override does nothing and the callback never
// runs. A caller that skips respondsTo may therefore wait for a result that does not come.
class UIImageView;
class UIView;
class UIViewController;
} // namespace tov::ui

namespace tov {

class UIViewControllerOperationDelegate {
public:
    // The two selectImage overloads have a value each, so a tool can offer one without the other.
    enum class Operation {
        SelectImageEdit,
        SelectImageSourceType,
        SelectVedio,
        SelectFile,
        SelectPlace,
        LookBigImage,
        DismissBigImage,
        Search,
    };
    using ImageCallback = std::function<void(const fd::Ref<gfx::Image>& image)>;
    using Callback = std::function<void(const fd::Value& result)>;

    virtual ~UIViewControllerOperationDelegate() = default;
    // Pure virtual, and nothing ties its answer to the overrides: a tool that gains an operation
    // has to change both.
    virtual bool respondsTo(Operation operation) const = 0;

    // Only the last argument separates this from the next overload: true comes here, 1 goes there.
    // A class that overrides just one hides the other from calls made through its own type.
    virtual void selectImage(ImageCallback callback, const fd::Ref<ui::UIViewController>& controller, bool edit)
    {
        (void)callback, (void)controller, (void)edit;
    }
    virtual void selectImage(ImageCallback callback, const fd::Ref<ui::UIViewController>& controller, int sourceType)
    {
        (void)callback, (void)controller, (void)sourceType;
    }
    virtual void selectVedio(Callback callback, const fd::Ref<ui::UIViewController>& controller)
    {
        (void)callback, (void)controller;
    }
    virtual void selectFile(Callback callback, const fd::Ref<ui::UIViewController>& controller)
    {
        (void)callback, (void)controller;
    }
    virtual void selectPlace(Callback callback, const fd::Ref<ui::UIViewController>& controller)
    {
        (void)callback, (void)controller;
    }
    virtual void lookBigImage(const fd::Ref<ui::UIImageView>& imageView,
                              const std::vector<fd::Ref<ui::UIImageView>>& smallImageViews,
                              const std::vector<std::string>& bigImageUrls,
                              const fd::Ref<ui::UIViewController>& controller)
    {
        (void)imageView, (void)smallImageViews, (void)bigImageUrls, (void)controller;
    }
    virtual void dismissBigImage(const fd::Ref<ui::UIImageView>& imageView, ui::UIViewController& controller,
                                 std::size_t index)
    {
        (void)imageView, (void)controller, (void)index;
    }
    virtual void search(Callback callback, const fd::Ref<ui::UIViewController>& controller,
                        const fd::Ref<ui::UIView>& searchBar, const fd::Value& extra)
    {
        (void)callback, (void)controller, (void)searchBar, (void)extra;
    }
};

} // namespace tov
