// Picking a picture for the chat.
#include "screens/chat/SelectImageTool.h"

#include "core/image/VORImageUtil.h"
#include "foundation/RuntimeDefinition.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewController.h"

namespace tov {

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
    if (index == sheet.cancelButtonIndex()) {
        if (callback_)
            callback_(nullptr);
        return;
    }
    present(index == 0 ? 1 : 0);
}

void SelectImageTool::present(int sourceType)
{
    auto controller = controller_.lock();
    if (!controller)
        return;
    auto picker = fd::make<ui::UIImagePickerController>();
    picker->setSourceType(sourceType == 1 ? ui::UIImagePickerControllerSourceType::Camera
                                          : ui::UIImagePickerControllerSourceType::PhotoLibrary);
    picker->setAllowsEditing(edit_);
    picker->setDelegate(std::static_pointer_cast<SelectImageTool>(shared_from_this()));
    controller->presentViewController(picker, true);
}

ui::Size SelectImageTool::targetSize(ui::Size image, ui::Size screen)
{
    if (image.width <= 0 || image.height <= 0)
        return image;
    const double ratio = image.height / image.width;
    if (ratio >= screen.height / screen.width)
        return {640, 640 * ratio};
    const double height = 2 * screen.height;
    return {height / ratio, height};
}

void SelectImageTool::finish(ui::UIImagePickerController& picker, const fd::Ref<gfx::Image>& image)
{
    auto callback = callback_;
    if (callback)
        callback(image);
    picker.dismissViewControllerAnimated(false);
}

void SelectImageTool::didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                                    const ui::UIImagePickerMediaInfo& info)
{
    fd::Ref<gfx::Image> image = edit_ && info.editedImage ? info.editedImage : info.originalImage;
    if (image) {
        const ui::Size screen = ui::UIScreen::mainScreen().bounds().size;
        image = VORImageUtil::imageWithImageSimple(image, targetSize(image->size(), screen));
    }
    finish(picker, image);
}

void SelectImageTool::imagePickerControllerDidCancel(ui::UIImagePickerController& picker)
{
    finish(picker, nullptr);
}

} // namespace tov
