// The browser's toolbar: index text, save button, and the album's answer.
#include "ui/PhotoToolbar.h"

#include "graphics/Context.h"
#include "ui/PhotoAlbum.h"
#include "ui/ProgressHUD.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

#include <cstdio>
#include <functional>

namespace tov {

using ui::Color;
using ui::Rect;
using ui::UIViewAutoresizing;

namespace {

constexpr double kToolbarIconSize = 44;

// White strokes of two points, round at the ends, on a clear square.
fd::Ref<gfx::Image> toolbarIcon(const std::function<void(gfx::Context&)>& strokes)
{
    gfx::BitmapContext c({kToolbarIconSize, kToolbarIconSize}, gfx::Opacity::Transparent, 2);
    c.setStrokeColor(Color::white());
    c.setLineWidth(2);
    c.setLineCap(gfx::LineCap::Round);
    c.setLineJoin(gfx::LineJoin::Round);
    c.beginPath();
    strokes(c);
    c.strokePath();
    return c.makeImage();
}

// A tray with an arrow down into it.
fd::Ref<gfx::Image> toolbarSaveIcon()
{
    return toolbarIcon([](gfx::Context& c) {
        c.moveTo({22, 11});
        c.addLineTo({22, 26});
        c.moveTo({16, 20});
        c.addLineTo({22, 26});
        c.addLineTo({28, 20});
        c.moveTo({12, 24});
        c.addLineTo({12, 32});
        c.addLineTo({32, 32});
        c.addLineTo({32, 24});
    });
}

// A bin with a lid.
fd::Ref<gfx::Image> toolbarTrashIcon()
{
    return toolbarIcon([](gfx::Context& c) {
        c.moveTo({13, 15});
        c.addLineTo({31, 15});
        c.moveTo({19, 15});
        c.addLineTo({19, 12});
        c.addLineTo({25, 12});
        c.addLineTo({25, 15});
        c.moveTo({15, 15});
        c.addLineTo({16.5, 32});
        c.addLineTo({27.5, 32});
        c.addLineTo({29, 15});
    });
}

} // namespace

fd::Ref<gfx::Image> PhotoToolbar::bundleImage(std::string_view name)
{
    if (name == "PhotoBrowser.bundle/save_icon.png")
        return toolbarSaveIcon();
    if (name == "photo-gallery-trashcan.png")
        return toolbarTrashIcon();
    return nullptr;
}

PhotoToolbar::PhotoToolbar(const Rect& frame) : UIView(frame) {}

PhotoToolbar::~PhotoToolbar() = default;

void PhotoToolbar::setPhotos(std::vector<fd::Ref<BrowserPhoto>> photos)
{
    photos_ = std::move(photos);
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
        saveButton_->setImage(bundleImage("PhotoBrowser.bundle/save_icon.png"), ui::UIControlState::Normal);
        saveButton_->setImage(bundleImage("photo-gallery-trashcan.png"), ui::UIControlState::Highlighted);
        saveButton_->setAccessibilityLabel("保存");
        const fd::Weak<fd::Object> weak = weak_from_this();
        saveButton_->addTarget(
            weak, [this](ui::UIControl&, const ui::UIEvent*) { saveImage(); }, ui::UIControlEvents::TouchUpInside);
        addSubview(saveButton_);
    }
}

BrowserPhoto* PhotoToolbar::currentPhoto() const
{
    return currentPhotoIndex_ < photos_.size() ? photos_[currentPhotoIndex_].get() : nullptr;
}

void PhotoToolbar::setCurrentPhotoIndex(unsigned index)
{
    currentPhotoIndex_ = index;
    if (indexLabel_) {
        char text[32];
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
    fd::Ref<BrowserPhoto> photo = photos_[currentPhotoIndex_];
    fd::Ref<gfx::Image> image = photo->image();
    const fd::Weak<fd::Object> weak = weak_from_this();
    UIImageWriteToSavedPhotosAlbum(image, [weak, photo](const std::optional<fd::Error>& error) {
        if (auto self = std::static_pointer_cast<PhotoToolbar>(weak.lock()))
            self->didFinishSaving(photo, error);
    });
}

void PhotoToolbar::didFinishSaving(const fd::Ref<BrowserPhoto>& photo, const std::optional<fd::Error>& error)
{
    if (error) {
        ProgressHUD::showError("保存失败", nullptr);
        return;
    }
    photo->setSave(true);
    if (currentPhoto() == photo.get() && saveButton_)
        saveButton_->setEnabled(false);
    ProgressHUD::showSuccess("成功保存到相册", nullptr);
}

} // namespace tov
