// The photo browser's bottom bar: "n / m" for the current photo and a
// button that saves it to the album, enabled while the photo has its
// picture and has not been saved yet.
#pragma once

#include "foundation/Error.h"
#include "ui/BrowserPhoto.h"
#include "uikit/UIView.h"

#include <optional>
#include <vector>

namespace tov::ui {
class UIButton;
class UILabel;
} // namespace tov::ui

namespace tov {

class PhotoToolbarDelegate {
public:
    virtual ~PhotoToolbarDelegate() = default;
    virtual void DeleteThisImage(int index) { (void)index; }
};

class PhotoToolbar : public ui::UIView {
    TOV_UI_CLASS(PhotoToolbar, UIView)
public:
    explicit PhotoToolbar(const ui::Rect& frame);
    ~PhotoToolbar() override;

    const std::vector<fd::Ref<BrowserPhoto>>& photos() const { return photos_; }
    // More than one photo adds the index label; the save button is always added.
    void setPhotos(std::vector<fd::Ref<BrowserPhoto>> photos);
    unsigned currentPhotoIndex() const { return currentPhotoIndex_; }
    void setCurrentPhotoIndex(unsigned index);
    PhotoToolbarDelegate* Delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<PhotoToolbarDelegate> delegate) { delegate_ = std::move(delegate); }

    // The picture at `index` has arrived.
    void LoadedImage(unsigned index);
    // Saves the current photo's picture to the album on a worker queue.
    void saveImage();
    // The album's answer, on the main thread.
    void didFinishSaving(const fd::Ref<BrowserPhoto>& photo, const std::optional<fd::Error>& error);

    ui::UILabel* indexLabel() const { return indexLabel_.get(); }
    ui::UIButton* saveButton() const { return saveButton_.get(); }

private:
    BrowserPhoto* currentPhoto() const;

    std::vector<fd::Ref<BrowserPhoto>> photos_;
    unsigned currentPhotoIndex_ = 0;
    fd::Weak<PhotoToolbarDelegate> delegate_;
    fd::Ref<ui::UILabel> indexLabel_;
    fd::Ref<ui::UIButton> saveButton_;
};

} // namespace tov
