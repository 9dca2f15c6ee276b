// The crop screen: one crop editor on black, a Done button in the
// navigation item, a hint shown as a toast when the view loads, and a sheet
// of aspect-ratio presets. The host shows it in a navigation controller,
// wires `cancel` and `constrain` to buttons of its own and hears the result
// as the delegate; dismissing the screen is the host's affair.
#pragma once

#include "uikit/UIActionSheet.h"
#include "uikit/UIViewController.h"
#include "widgets/crop/CropView.h"

#include <memory>
#include <string>
#include <string_view>

namespace tov::ui {
class UIBarButtonItem;
}

namespace tov {

class CropViewController;

class CropViewControllerDelegate {
public:
    virtual ~CropViewControllerDelegate() = default;
    virtual void cropViewControllerDidFinishCroppingImage(CropViewController& controller,
                                                          const fd::Ref<gfx::Image>& croppedImage)
    {
        (void)controller, (void)croppedImage;
    }
    virtual void cropViewControllerDidCancel(CropViewController& controller) { (void)controller; }
};

// The editor's resources: the translations of its titles (the table
// "Localizable"). The border picture is the named picture
// "PhotoCropEditor.bundle/PhotoCropEditorBorder" (50 x 50, 23-point caps).
class CropEditorBundle {
public:
    // The key's text in the table, or the key itself when it has none.
    std::string localizedString(std::string_view key) const;
};

class CropViewController : public ui::UIViewController, public ui::UIActionSheetDelegate {
public:
    static constexpr const char* kHint = "截取图片尽可能为正方形以获得最佳效果";
    // The sheet's buttons, in index order; "Cancel" follows them.
    static constexpr const char* kPresetTitles[] = {"Original", "Square", "3 x 2", "3 x 5", "4 x 3", "4 x 6",
                                                    "5 x 7",    "8 x 10", "16 x 9"};

    CropViewController();
    ~CropViewController() override;

    static const CropEditorBundle& bundle();

    std::shared_ptr<CropViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // Held weakly: the host that shows the screen owns it.
    void setDelegate(const std::shared_ptr<CropViewControllerDelegate>& delegate) { delegate_ = delegate; }
    const fd::Ref<gfx::Image>& image() const { return image_; }
    void setImage(fd::Ref<gfx::Image> image);
    bool keepingCropAspectRatio() const { return keepingCropAspectRatio_; }
    void setKeepingCropAspectRatio(bool keeping);
    // 0: none.
    double cropAspectRatio() const { return cropAspectRatio_; }
    void setCropAspectRatio(double ratio);
    const ui::Rect& cropRect() const { return cropRect_; }
    // Relative to the editor's current rectangle, and never larger than it.
    void setCropRect(const ui::Rect& rect);
    // None before the view loads.
    CropView* cropView() const { return cropView_.get(); }
    ui::UIActionSheet* actionSheet() const { return actionSheet_.get(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(CropInterfaceOrientation orientation) const;

    void done(ui::UIBarButtonItem& sender);
    void cancel(ui::UIBarButtonItem& sender);
    // The sheet of presets, over the screen.
    void constrain(ui::UIBarButtonItem& sender);
    void actionSheetClickedButtonAtIndex(ui::UIActionSheet& sheet, int index);

    void clickedButtonAtIndex(ui::UIActionSheet& sheet, int index) override
    {
        actionSheetClickedButtonAtIndex(sheet, index);
    }

private:
    std::weak_ptr<CropViewControllerDelegate> delegate_;
    fd::Ref<gfx::Image> image_;
    fd::Ref<CropView> cropView_;
    fd::Ref<ui::UIActionSheet> actionSheet_;
    ui::Rect cropRect_;
    double cropAspectRatio_ = 0;
    bool keepingCropAspectRatio_ = false;
};

} // namespace tov
