// The browser's toolbar: index text, save button, and the album's answer.
#include "ui/PhotoToolbar.h"

#include "ui/PhotoAlbum.h"
#include "ui/ProgressHUD.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

#include <cstdio>

namespace tov {

using ui::Color;
using ui::Rect;
using ui::UIViewAutoresizing;

// Shows the place of the current photo among all and saves that photo to the album. The browser
// passes in the photos, then the index as it scrolls, and the save button follows the photo at
// that index: it needs a loaded picture that is not yet saved. A save runs in the background and
// comes back to didFinishSaving on the main queue, which marks the photo itself, so the mark
// survives paging away and back.
PhotoToolbar::PhotoToolbar(const Rect& frame) : UIView(frame) {}

PhotoToolbar::~PhotoToolbar() = default;

void PhotoToolbar::setPhotos(std::vector<fd::Ref<BrowserPhoto>> photos)
{
    photos_ = std::move(photos);
    // One photo alone needs no index text. The label and the button are made once; later calls
    // replace only the list.
    if (photos_.size() > 1 && !indexLabel_) {
        indexLabel_ = fd::make<ui::UILabel>(bounds());
        indexLabel_->setFont(gfx::Font::boldSystemFont(20));
        indexLabel_->setBackgroundColor(Color::clear());
        indexLabel_->setTextColor(Color::white());
        indexLabel_->setTextAlignment(gfx::TextAlignment::Center);
        indexLabel_->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);
        addSubview(indexLabel_);
    }
    if (!saveButton_) {
        const double h = bounds().height();
        saveButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
        saveButton_->setFrame({{20, 0}, {h, h}});
        saveButton_->setAutoresizingMask(UIViewAutoresizing::FlexibleHeight);
        saveButton_->setImage(ui::NamedImages::named("PhotoBrowser.bundle/save_icon.png"), ui::UIControlState::Normal);
        saveButton_->setImage(ui::NamedImages::named("photo-gallery-trashcan.png"), ui::UIControlState::Highlighted);
        saveButton_->setAccessibilityLabel("保存");
        const fd::Weak<fd::Object> weak = weak_from_this();
        // The button belongs to the toolbar, so a strong reference back from its handler would
        // keep both alive for good. Hence the weak target and the plain this.
        saveButton_->addTarget(
            weak, [this](ui::UIControl&, const ui::UIEvent*) { saveImage(); }, ui::UIControlEvents::TouchUpInside);
        addSubview(saveButton_);
    }
}

// Null when there are no photos or the index lies past the end, so callers check the result.
BrowserPhoto* PhotoToolbar::currentPhoto() const
{
    return currentPhotoIndex_ < photos_.size() ? photos_[currentPhotoIndex_].get() : nullptr;
}

void PhotoToolbar::setCurrentPhotoIndex(unsigned index)
{
    currentPhotoIndex_ = index;
    if (indexLabel_) {
        char text[32];
        // The index counts from 0 but the text from 1: index 2 of 5 photos reads "3 / 5".
        std::snprintf(text, sizeof text, "%u / %zu", index + 1, photos_.size());
        indexLabel_->setText(text);
    }
    BrowserPhoto* photo = currentPhoto();
    if (saveButton_)
        saveButton_->setEnabled(photo && photo->image() && !photo->save());
}

void PhotoToolbar::LoadedImage(unsigned index)
{
    // A photo saved already stays saved when its picture comes again.
    BrowserPhoto* photo = currentPhoto();
    if (index == currentPhotoIndex_ && saveButton_ && photo && !photo->save())
        saveButton_->setEnabled(true);
}

void PhotoToolbar::saveImage()
{
    if (currentPhotoIndex_ >= photos_.size() || !photos_[currentPhotoIndex_]->image())
        return;
    // Held by reference rather than by index, because the user may have paged on before the album
    // answers.
    fd::Ref<BrowserPhoto> photo = photos_[currentPhotoIndex_];
    fd::Ref<gfx::Image> image = photo->image();
    const fd::Weak<fd::Object> weak = weak_from_this();
    UIImageWriteToSavedPhotosAlbum(image, [weak, photo](const std::optional<fd::Error>& error) {
        // If the toolbar is gone by then, the picture has still been written, but no message
        // appears.
        if (auto self = std::static_pointer_cast<PhotoToolbar>(weak.lock()))
            self->didFinishSaving(photo, error);
    });
}

void PhotoToolbar::didFinishSaving(const fd::Ref<BrowserPhoto>& photo, const std::optional<fd::Error>& error)
{
    // A failed save leaves the photo unmarked and the button as it was, so the user can try again.
    if (error) {
        ProgressHUD::showError("保存失败", nullptr);
        return;
    }
    photo->setSave(true);
    // The button speaks for the photo now shown, so a save that ends after paging on leaves it
    // alone.
    if (currentPhoto() == photo.get() && saveButton_)
        saveButton_->setEnabled(false);
    ProgressHUD::showSuccess("成功保存到相册", nullptr);
}

} // namespace tov
