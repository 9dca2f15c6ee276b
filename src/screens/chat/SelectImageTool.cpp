// Picking a picture for the chat.
#include "screens/chat/SelectImageTool.h"

#include "core/image/VORImageUtil.h"
#include "foundation/RuntimeDefinition.h"
#include "ui/AssetsLibrary.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewController.h"

namespace tov {

// Gets one picture from the camera or the photo album and hands it, scaled, to a callback. One
// selectImage asks for the source with a sheet, the other is told it; both store the callback and
// the controller and end in present. The answer comes back through the delegate methods, with null
// for a cancel. There is one callback_, so a new request replaces the one before.
TOV_DEFINE_OBJECT(SelectImageTool);

bool SelectImageTool::respondsTo(Operation operation) const
{
    return operation == Operation::SelectImageEdit || operation == Operation::SelectImageSourceType;
}

void SelectImageTool::selectImage(ImageCallback callback, const fd::Ref<ui::UIViewController>& controller, bool edit)
{
    callback_ = std::move(callback);
    controller_ = controller;
    edit_ = edit;
    // With no controller there is no view to show the sheet in, and the callback is not run.
    if (!controller)
        return;
    auto sheet = fd::make<ui::UIActionSheet>("选取图片", std::static_pointer_cast<SelectImageTool>(shared_from_this()),
                                             "取消", std::nullopt, std::vector<std::string>{"拍照", "相册中选取"});
    sheet->showInView(controller->view());
}

void SelectImageTool::selectImage(ImageCallback callback, const fd::Ref<ui::UIViewController>& controller, int sourceType)
{
    callback_ = std::move(callback);
    controller_ = controller;
    present(sourceType);
}

void SelectImageTool::clickedButtonAtIndex(ui::UIActionSheet& sheet, int index)
{
    // Tested first, since the line below the block would take any index but 0 for the album.
    if (index == sheet.cancelButtonIndex()) {
        if (callback_)
            callback_(nullptr);
        return;
    }
    // Button 0, "拍照", becomes source 1, the camera; button 1 becomes source 0, the album.
    present(index == 0 ? 1 : 0);
}

void SelectImageTool::present(int sourceType)
{
    // Held weakly, so the screen may have closed while the sheet was up; then nothing is
    // presented.
    auto controller = controller_.lock();
    if (!controller)
        return;
    // Any value but 1 means the album.
    if (sourceType != 1) {
        auto albums = fd::make<AssetPickerController>();
        albums->setMaximumNumberOfSelection(1);
        albums->setAssetsFilter(AssetsFilter::allPhotos());
        albums->setDelegate(fd::weakAs<AssetPickerControllerDelegate>(this));
        controller->presentViewController(albums, true);
        return;
    }
    auto picker = fd::make<ui::UIImagePickerController>();
    picker->setSourceType(ui::UIImagePickerControllerSourceType::Camera);
    picker->setAllowsEditing(edit_);
    picker->setDelegate(std::static_pointer_cast<SelectImageTool>(shared_from_this()));
    controller->presentViewController(picker, true);
}

// Keeps the proportions and covers a box 640 wide and twice the screen's height. On a 320 by 568
// screen (ratio 1.775), a 1000 by 2000 image becomes 640 by 1280, and a 2000 by 1000 one becomes
// 2272 by 1136. Small images are enlarged in the same way.
ui::Size SelectImageTool::targetSize(ui::Size image, ui::Size screen)
{
    // Guards the divisions below; an image without area keeps its size.
    if (image.width <= 0 || image.height <= 0)
        return image;
    const double ratio = image.height / image.width;
    if (ratio >= screen.height / screen.width)
        return {640, 640 * ratio};
    const double height = 2 * screen.height;
    return {height / ratio, height};
}

fd::Ref<gfx::Image> SelectImageTool::scaled(fd::Ref<gfx::Image> image)
{
    // Null passes through, so a failed pick reaches the callback as null.
    if (!image)
        return image;
    const ui::Size screen = ui::UIScreen::mainScreen().bounds().size;
    return VORImageUtil::imageWithImageSimple(image, targetSize(image->size(), screen));
}

void SelectImageTool::finish(ui::UIImagePickerController& picker, const fd::Ref<gfx::Image>& image)
{
    // A local copy, because the callback may start another selectImage, which would replace
    // callback_ while it is running.
    auto callback = callback_;
    if (callback)
        callback(image);
    picker.dismissViewControllerAnimated(false);
}

void SelectImageTool::didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                                    const ui::UIImagePickerMediaInfo& info)
{
    // The edited picture counts only if editing was asked for and the picker supplied one;
    // otherwise the original is used.
    finish(picker, scaled(edit_ && info.editedImage ? info.editedImage : info.originalImage));
}

void SelectImageTool::assetPickerControllerDidFinishPickingAssets(AssetPickerController&,
                                                                  const std::vector<ui::Ref<Asset>>& assets)
{
    // The picker goes by itself.
    const ui::Ref<Asset> asset = assets.empty() ? nullptr : assets.front();
    // An empty selection ends as a null image, the same answer as a cancel.
    if (auto callback = callback_)
        callback(scaled(asset ? asset->fullScreenImage() : nullptr));
}

void SelectImageTool::assetPickerControllerDidCancel(AssetPickerController&)
{
    if (auto callback = callback_)
        callback(nullptr);
}

void SelectImageTool::imagePickerControllerDidCancel(ui::UIImagePickerController& picker)
{
    // Reports null and, unlike the album's cancel, also dismisses the picker.
    finish(picker, nullptr);
}

} // namespace tov
