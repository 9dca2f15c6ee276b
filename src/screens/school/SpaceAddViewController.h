// The post compose screen ("分享这一刻"): a text and up to nine photos from
// the camera or the album, sent as "Space.Send".
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/AssetPickerController.h"
#include "ui/BaseScrollViewController.h"
#include "ui/GridView.h"
#include "uikit/UIImagePickerController.h"

namespace tov {

class PlaceholderTextView;

// The screen is itself the delegate of the grid, the camera picker and the album picker. They meet
// in arrPic_: both pickers append to it, the grid draws it and actionSubmit() sends it.
class SpaceAddViewController : public BaseScrollViewController,
                               public GridViewDelegate,
                               public ui::UIImagePickerControllerDelegate,
                               public AssetPickerControllerDelegate {
public:
    // Bounds the grid's cells, the album picker's selection and what either picker callback may
    // append.
    static constexpr int kMaxPictures = 9;

    void viewDidLoad() override;
    // "发表"
    void actionSubmit();
    // Receives the reply to actionSubmit(); it leaves the screen only on success.
    void SpaceSendResponse(const QandelResult& result);
    // The grid and the form follow the number of photos.
    void sizeToFit();

    // GridViewDelegate
    double gridViewWidthForColumnAt(GridView& grid, int column) override;
    double gridViewHeightForRowAt(GridView& grid, int row) override;
    int numberOfColumnsOfGridView(GridView& grid) override;
    // Decides whether the add cell exists. The cell and selection methods rely on it being the one
    // right after the last photo.
    int numberOfCellsOfGridView(GridView& grid) override;
    fd::Ref<GridViewCell> gridViewCellForRowAt(GridView& grid, int row, int column) override;
    void gridViewDidSelectRowAt(GridView& grid, int row, int column) override;
    // "从相册中选取": the multi-photo picker, up to the nine.
    void showAlbum();
    // UIImagePickerControllerDelegate
    void didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                       const ui::UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::UIImagePickerController& picker) override;
    // AssetPickerControllerDelegate
    void assetPickerControllerDidFinishPickingAssets(AssetPickerController& picker,
                                                     const std::vector<ui::Ref<Asset>>& assets) override;

    const fd::Ref<GridView>& gridPic() const { return gridPic_; }
    const std::vector<fd::Ref<gfx::Image>>& arrPic() const { return arrPic_; }
    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const fd::Ref<ui::UIView>& picView() const { return picView_; }
    const fd::Ref<PlaceholderTextView>& txtContent() const { return txtContent_; }

    TOV_OBJECT(SpaceAddViewController, BaseScrollViewController)

private:
    // Null until viewDidLoad() builds it, like the views below, so sizeToFit() must not run
    // earlier.
    fd::Ref<GridView> gridPic_;
    // In the order picked; a photo's position is its cell index. Never more than kMaxPictures and
    // never a null, as both picker callbacks check before appending.
    std::vector<fd::Ref<gfx::Image>> arrPic_;
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UIView> picView_;
    fd::Ref<PlaceholderTextView> txtContent_;
};

} // namespace tov
