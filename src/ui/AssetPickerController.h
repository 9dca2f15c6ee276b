// The multi-photo picker: a navigation controller whose root lists the
// photo library's albums; an album opens a grid of four thumbnails a row
// where taps mark up to a maximum, and "完成" hands the marked assets (in
// marking order) to the delegate and dismisses the picker.
#pragma once

#include "ui/AssetViews.h"
#include "uikit/UINavigationController.h"

#include <optional>
#include <vector>

namespace tov {

class AssetPickerController;

class AssetPickerControllerDelegate : public ui::UINavigationControllerDelegate {
public:
    virtual void assetPickerControllerDidFinishPickingAssets(AssetPickerController&,
                                                             const std::vector<ui::Ref<Asset>>& assets) = 0;
    virtual void assetPickerControllerDidCancel(AssetPickerController&) {}
    virtual void assetPickerControllerDidSelectAsset(AssetPickerController&, const ui::Ref<Asset>&) {}
    virtual void assetPickerControllerDidDeselectAsset(AssetPickerController&, const ui::Ref<Asset>&) {}
    virtual void assetPickerControllerDidMaximum(AssetPickerController&) {}
    virtual void assetPickerControllerDidMinimum(AssetPickerController&) {}
};

class AssetPickerController : public ui::UINavigationController {
public:
    // Below system 6 the picker has no root screen.
    AssetPickerController();
    ~AssetPickerController() override;

    AssetPickerControllerDelegate* delegate() const { return delegate_.lock().get(); }
    // Also the navigation controller's delegate.
    void setDelegate(const ui::Weak<AssetPickerControllerDelegate>& delegate);

    const AssetsFilter& assetsFilter() const { return assetsFilter_; }
    void setAssetsFilter(const AssetsFilter& filter) { assetsFilter_ = filter; }
    // The current selection (assets), copied here after every change.
    const std::vector<ui::Ref<Asset>>& indexPathsForSelectedItems() const { return selected_; }
    void setIndexPathsForSelectedItems(std::vector<ui::Ref<Asset>> assets) { selected_ = std::move(assets); }
    int maximumNumberOfSelection() const { return maximum_; }
    void setMaximumNumberOfSelection(int maximum) { maximum_ = maximum; }
    int minimumNumberOfSelection() const { return minimum_; }
    void setMinimumNumberOfSelection(int minimum) { minimum_ = minimum; }
    const AssetSelectionFilter& selectionFilter() const { return selectionFilter_; }
    // None: every asset can be marked.
    void setSelectionFilter(AssetSelectionFilter filter);
    bool showCancelButton() const { return showCancelButton_; }
    void setShowCancelButton(bool show) { showCancelButton_ = show; }
    bool showEmptyGroups() const { return showEmptyGroups_; }
    void setShowEmptyGroups(bool show) { showEmptyGroups_ = show; }
    bool isFinishDismissViewController() const { return finishDismiss_; }
    void setIsFinishDismissViewController(bool dismiss) { finishDismiss_ = dismiss; }

    TOV_OBJECT(AssetPickerController, ui::UINavigationController)

private:
    ui::Weak<AssetPickerControllerDelegate> delegate_;
    AssetsFilter assetsFilter_ = AssetsFilter::allAssets();
    std::vector<ui::Ref<Asset>> selected_;
    AssetSelectionFilter selectionFilter_;
    int maximum_ = 10;
    int minimum_ = 0;
    bool showCancelButton_ = true;
    bool showEmptyGroups_ = false;
    bool finishDismiss_ = true;
};

// The picker a screen belongs to (its navigation controller), or null.
ui::Ref<AssetPickerController> assetPickerOf(const ui::UIViewController& screen);

} // namespace tov
