// The camera-or-album sheet.
#include "screens/PictureSourceSheet.h"

#include "ui/StatusHUD.h"
#include "uikit/UIViewController.h"

namespace tov {

// The screen and the picker delegate are held weakly, so an open sheet keeps neither alive.
// Whatever album captures lives as long as the sheet.
PictureSourceSheet::PictureSourceSheet(fd::Weak<ui::UIViewController> screen,
                                       fd::Weak<ui::UIImagePickerControllerDelegate> picked, ShowAlbum album)
    : ui::UIActionSheet("", {}, std::string("取消"), std::nullopt, std::vector<std::string>{"拍照", "从相册中选取"}),
      screen_(std::move(screen)), picked_(std::move(picked)), album_(std::move(album))
{
}

void PictureSourceSheet::show(ui::UIViewController& screen, fd::Weak<ui::UIImagePickerControllerDelegate> picked,
                              ShowAlbum album)
{
    // The sheet stands where the keyboard was.
    screen.view().endEditing(true);
    // shared_from_this() needs a screen already owned by a shared pointer; one on the stack would
    // throw here.
    auto sheet = fd::make<PictureSourceSheet>(
        std::static_pointer_cast<ui::UIViewController>(screen.shared_from_this()), std::move(picked), std::move(album));
    sheet->showInView(screen.view());
}

void PictureSourceSheet::presentPicker(ui::UIViewController& screen, ui::UIImagePickerControllerSourceType source)
{
    auto picker = fd::make<ui::UIImagePickerController>();
    picker->setSourceType(source);
    picker->setAllowsEditing(true);
    // The picker reports straight to the screen's delegate; the sheet takes no part once the
    // picker is up.
    picker->setDelegate(picked_);
    screen.presentViewController(picker, true);
}

void PictureSourceSheet::clicked(int index)
{
    // The lock holds the screen for the whole handler. If it has gone since the sheet opened, the
    // press does nothing.
    const fd::Ref<ui::UIViewController> screen = screen_.lock();
    if (!screen || index == cancelButtonIndex())
        return;
    if (index == firstOtherButtonIndex()) {
        // Tested before the picker is made, so a device without a camera gets the message and no
        // picker.
        if (!ui::UIImagePickerController::isSourceTypeAvailable(ui::UIImagePickerControllerSourceType::Camera)) {
            StatusHUD::showErrorWithStatus("您的设备不支持拍照功能");
            return;
        }
        presentPicker(*screen, ui::UIImagePickerControllerSourceType::Camera);
        return;
    }
    // The other buttons are numbered in the order of their titles: if "拍照" is 1, "从相册中选取" is 2,
    // and other indexes are ignored. A button added to the list needs its own case here.
    if (index != firstOtherButtonIndex() + 1)
        return;
    if (album_)
        album_();
    else
        presentPicker(*screen, ui::UIImagePickerControllerSourceType::PhotoLibrary);
}

} // namespace tov
