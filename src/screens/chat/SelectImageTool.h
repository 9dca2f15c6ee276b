// Picks a picture for the chat: from the albums' thumbnails, the picker the
// space and the homework use too (or the camera, which the emulated device
// lacks), scaled down to what the chat sends, or nothing when the user cancels.
#pragma once

#include "screens/chat/UIViewControllerOperationDelegate.h"
#include "ui/AssetPickerController.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIImagePickerController.h"

namespace tov {

class SelectImageTool : public fd::Object,
                        public UIViewControllerOperationDelegate,
                        public ui::UIActionSheetDelegate,
                        public ui::UIImagePickerControllerDelegate,
                        public AssetPickerControllerDelegate {
public:
    bool respondsTo(Operation operation) const override;
    // The sheet "选取图片" with "拍照", "相册中选取" and "取消".
    void selectImage(ImageCallback callback, const fd::Ref<ui::UIViewController>& controller, bool edit) override;
    // The picker at once: 0 the library, 1 the camera.
    void selectImage(ImageCallback callback, const fd::Ref<ui::UIViewController>& controller, int sourceType) override;

    // The size a picked picture is scaled into for a screen of that size (points).
    static ui::Size targetSize(ui::Size image, ui::Size screen);

    bool edit() const { return edit_; }
    const ImageCallback& callback() const { return callback_; }
    ui::UIViewController* controller() const { return controller_.lock().get(); }

    void clickedButtonAtIndex(ui::UIActionSheet& sheet, int index) override;
    void didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker, const ui::UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::UIImagePickerController& picker) override;
    void assetPickerControllerDidFinishPickingAssets(AssetPickerController& picker,
                                                     const std::vector<ui::Ref<Asset>>& assets) override;
    void assetPickerControllerDidCancel(AssetPickerController& picker) override;

    TOV_OBJECT(SelectImageTool, fd::Object)

private:
    void present(int sourceType);
    void finish(ui::UIImagePickerController& picker, const fd::Ref<gfx::Image>& image);
    // Scaled down to what the chat sends.
    static fd::Ref<gfx::Image> scaled(fd::Ref<gfx::Image> image);

    bool edit_ = false;
    ImageCallback callback_;
    fd::Weak<ui::UIViewController> controller_;
};

} // namespace tov
