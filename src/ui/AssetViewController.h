// The picker's grid of one album: rows of thumbnails, centred, a footer row
// counting photos and videos; taps mark assets within the picker's limits
// and the title follows the selection; "完成" hands it to the delegate.
#pragma once

#include "ui/AssetViews.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

namespace tov {

class AssetViewController : public ui::UIViewController,
                            public ui::UITableViewDataSource,
                            public ui::UITableViewDelegate,
                            public AssetViewCellDelegate {
public:
    AssetViewController();
    ~AssetViewController() override;

    const ui::Ref<AssetsGroup>& assetsGroup() const { return group_; }
    void setAssetsGroup(ui::Ref<AssetsGroup> group) { group_ = std::move(group); }
    int columns() const { return columns_; }
    double minimumInteritemSpacing() const { return interitemSpacing_; }
    double minimumLineSpacing() const { return lineSpacing_; }
    // The marked assets, in marking order.
    const std::vector<ui::Ref<Asset>>& indexPathsForSelectedItems() const { return selected_; }
    const std::vector<ui::Ref<Asset>>& assets() const { return assets_; }
    int numberOfPhotos() const { return photos_; }
    int numberOfVideos() const { return videos_; }
    ui::UITableView& tableView();

    void setTitleWithSelectedIndexPaths(const std::vector<ui::Ref<Asset>>& selection);
    // The done button's action.
    void finishPickingAssets();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRowsInSection(ui::UITableView&, int section) override;
    ui::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;

    bool shouldSelectAsset(const ui::Ref<Asset>& asset) override;
    void didSelectAsset(const ui::Ref<Asset>& asset) override;
    void didDeselectAsset(const ui::Ref<Asset>& asset) override;

    TOV_OBJECT(AssetViewController, ui::UIViewController)

private:
    void setupAssets();
    void selectionChanged(const ui::Ref<Asset>& asset, bool marked);
    int assetRows() const;

    ui::Ref<ui::UITableView> table_;
    ui::Ref<AssetsGroup> group_;
    std::vector<ui::Ref<Asset>> selected_;
    std::vector<ui::Ref<Asset>> assets_;
    int columns_ = 0;
    double interitemSpacing_ = 2;
    double lineSpacing_ = 2;
    int photos_ = 0;
    int videos_ = 0;
    bool unFirst_ = false;
};

} // namespace tov
