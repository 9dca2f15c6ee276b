// The sheet a screen offers for a picture: "拍照", "从相册中选取" and "取消".
// The camera's picker (with the square crop) answers the screen's picker
// delegate, and a device without a camera says so; the album is the
// screen's own picker, else the library's single-picture picker with the
// crop, answering the same delegate. The keyboard goes down as the sheet opens.
#pragma once

#include "uikit/UIActionSheet.h"
#include "uikit/UIImagePickerController.h"

#include <functional>

namespace tov::ui {
class UIViewController;
}

namespace tov {

class PictureSourceSheet : public ui::UIActionSheet {
    TOV_UI_CLASS(PictureSourceSheet, UIActionSheet)
public:
    using ShowAlbum = std::function<void()>;

    PictureSourceSheet(fd::Weak<ui::UIViewController> screen, fd::Weak<ui::UIImagePickerControllerDelegate> picked,
                       ShowAlbum album);

    // Shows the sheet over the screen (its window holds it until a button is pressed).
    static void show(ui::UIViewController& screen, fd::Weak<ui::UIImagePickerControllerDelegate> picked,
                     ShowAlbum album = {});

protected:
    void clicked(int index) override;

private:
    void presentPicker(ui::UIViewController& screen, ui::UIImagePickerControllerSourceType source);

    fd::Weak<ui::UIViewController> screen_;
    fd::Weak<ui::UIImagePickerControllerDelegate> picked_;
    ShowAlbum album_;
};

} // namespace tov
