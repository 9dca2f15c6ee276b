// Bar items around a plain button.
#include "ui/ImageBarButtonItem.h"

#include "graphics/Font.h"
#include "graphics/Image.h"
#include "uikit/UILabel.h"

namespace tov {

using ui::UIControlEvents;
using ui::UIControlState;

fd::Ref<ImageBarButtonItem> ImageBarButtonItem::make(ui::Size size, const fd::Weak<fd::Object>& target,
                                                     CustomAction action)
{
    // The order matters: setCustomAction registers customTarget_ and works on customButton_, so
    // both must be set before it. The item must also be owned by a shared reference by then,
    // because setCustomAction calls shared_from_this.
    auto item = fd::make<ImageBarButtonItem>();
    item->customTarget_ = target;
    item->setCustomButton(fd::make<ui::UIButton>(ui::Rect{{0, 0}, size}));
    item->setCustomAction(std::move(action));
    return item;
}

fd::Ref<ImageBarButtonItem> ImageBarButtonItem::barItemWithImage(fd::Ref<gfx::Image> image,
                                                                 fd::Ref<gfx::Image> selectedImage,
                                                                 const fd::Weak<fd::Object>& target,
                                                                 CustomAction action)
{
    // The size is read before the image is moved into the item below.
    const ui::Size size = image ? image->size() : ui::Size{};
    // Each side is judged alone: an image of 1 x 44 gives a button of 30 x 44.
    auto item = make({size.width > 1 ? size.width : 30, size.height > 1 ? size.height : 20}, target, std::move(action));
    item->setCustomImage(std::move(image));
    item->setCustomSelectedImage(std::move(selectedImage));
    return item;
}

fd::Ref<ImageBarButtonItem> ImageBarButtonItem::barItemWithBgImage(fd::Ref<gfx::Image> background, std::string title,
                                                                   const fd::Weak<fd::Object>& target,
                                                                   CustomAction action)
{
    // Here the background's size is taken as it is, with no minimum for a small side. Background
    // and title go straight to the button, so customImage() and customTitle() stay unset.
    auto item = make(background ? background->size() : ui::Size{}, target, std::move(action));
    item->customButton_->setBackgroundImage(std::move(background), UIControlState::Normal);
    item->customButton_->setTitle(std::move(title), UIControlState::Normal);
    return item;
}

fd::Ref<ImageBarButtonItem> ImageBarButtonItem::barItemWithSize(ui::Size size, const fd::Weak<fd::Object>& target,
                                                                CustomAction action)
{
    return make(size, target, std::move(action));
}

void ImageBarButtonItem::setCustomButton(fd::Ref<ui::UIButton> button)
{
    // Only the view is exchanged. Images, title and action were set on the former button, so they
    // have to be set again for the new one, the action through setCustomAction.
    customButton_ = std::move(button);
    setCustomView(customButton_);
}

void ImageBarButtonItem::setCustomImage(fd::Ref<gfx::Image> image)
{
    // The item keeps its own reference because setCustomTitle later reuses this picture as the
    // button's background.
    customImage_ = std::move(image);
    customButton_->setImage(customImage_, UIControlState::Normal);
}

void ImageBarButtonItem::setCustomImageWithInsets(fd::Ref<gfx::Image> image, const ui::EdgeInsets& insets)
{
    setCustomImage(std::move(image));
    customButton_->setImageEdgeInsets(insets);
}

void ImageBarButtonItem::setCustomSelectedImage(fd::Ref<gfx::Image> image)
{
    customSelectedImage_ = std::move(image);
    customButton_->setImage(customSelectedImage_, UIControlState::Highlighted);
}

void ImageBarButtonItem::setCustomTitle(std::string title, const ui::EdgeInsets& insets)
{
    // The title is copied here, since the setTitle call below moves the string away.
    customTitle_ = title;
    customButton_->titleLabel().setFont(gfx::Font::systemFont(15));
    customButton_->setTitleEdgeInsets(insets);
    customButton_->setTitle(std::move(title), UIControlState::Normal);
    // Clears the foreground image so that it does not sit beside the title. customImage_ itself is
    // kept, and the next line puts it behind the title; without a custom image the background
    // becomes null.
    customButton_->setImage(nullptr, UIControlState::Normal);
    customButton_->setBackgroundImage(customImage_, UIControlState::Normal);
}

void ImageBarButtonItem::setCustomAction(CustomAction action)
{
    customAction_ = std::move(action);
    // Without this, an action set earlier would still fire along with the new one.
    customButton_->removeTarget(nullptr, UIControlEvents::AllEvents);
    // The item owns the button and the button keeps the handler, so a strong reference in the
    // handler would close a cycle and neither would be freed.
    fd::Weak<ImageBarButtonItem> weakItem = std::static_pointer_cast<ImageBarButtonItem>(shared_from_this());
    customButton_->addTarget(
        customTarget_,
        [weakItem](ui::UIControl&, const ui::UIEvent*) {
            auto item = weakItem.lock();
            // The item may be gone, or hold an empty std::function, which would throw when called.
            if (!item || !item->customAction_)
                return;
            // The target is looked up at the touch, and the locked reference keeps it alive until
            // the action returns. If it is gone, nothing is sent.
            if (auto target = item->customTarget_.lock())
                item->customAction_(*target);
        },
        UIControlEvents::TouchUpInside);
}

void ImageBarButtonItem::setBardgeImage(fd::Ref<ui::UIImageView> badge)
{
    customBardgeImage_ = std::move(badge);
    // A badge that already sits in some view stays there; adding it here would take it out of that
    // view.
    if (customBardgeImage_ && !customBardgeImage_->superview())
        customButton_->addSubview(customBardgeImage_);
}

} // namespace tov
