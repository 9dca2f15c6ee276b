// The picker grid's pieces: a row of thumbnails, a thumbnail with its video
// strip, and the tap overlay that marks it (or shows it disabled). A tap
// asks up the chain (overlay, thumbnail, row, grid screen) whether the
// asset may be marked, then tells the chain the new mark.
#pragma once

#include "ui/AssetsLibrary.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

#include <functional>
#include <vector>

namespace tov::ui {
class UIImageView;
}

namespace tov {

// Decides which assets can be marked at all.
using AssetSelectionFilter = std::function<bool(const Asset&)>;

inline constexpr double kAssetThumbnailSize = 78;

// The check mark for the running system.
ui::Ref<gfx::Image> assetPickerCheckedImage();

class AssetViewCellDelegate {
public:
    virtual ~AssetViewCellDelegate() = default;
    virtual bool shouldSelectAsset(const ui::Ref<Asset>& asset) = 0;
    virtual void didSelectAsset(const ui::Ref<Asset>& asset) = 0;
    virtual void didDeselectAsset(const ui::Ref<Asset>& asset) = 0;
};

class AssetViewDelegate {
public:
    virtual ~AssetViewDelegate() = default;
    virtual bool shouldSelectAsset(const ui::Ref<Asset>& asset) = 0;
    virtual void tapSelectHandle(bool selected, const ui::Ref<Asset>& asset) = 0;
};

class TapAssetViewDelegate {
public:
    virtual ~TapAssetViewDelegate() = default;
    virtual void touchSelect(bool selected) = 0;
    virtual bool shouldTap() = 0;
};

// The overlay: white at 0.3 with the check mark when marked, white at 0.9
// when disabled, clear otherwise.
class TapAssetView : public ui::UIView {
    TOV_UI_CLASS(TapAssetView, ui::UIView)
public:
    explicit TapAssetView(const ui::Rect& frame);

    bool selected() const { return selected_; }
    void setSelected(bool selected);
    bool disabled() const { return disabled_; }
    void setDisabled(bool disabled);
    TapAssetViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const ui::Weak<TapAssetViewDelegate>& delegate) { delegate_ = delegate; }
    ui::UIImageView& selectView() const { return *selectView_; }

    void touchesEnded(const ui::TouchSet& touches, const ui::UIEvent& event) override;

private:
    void show();

    ui::Ref<ui::UIImageView> selectView_;
    ui::Weak<TapAssetViewDelegate> delegate_;
    bool selected_ = false;
    bool disabled_ = false;
};

// The strip at the bottom of a video thumbnail: the icon at the left, the
// duration right-aligned.
class VideoTitleView : public ui::UILabel {
    TOV_UI_CLASS(VideoTitleView, ui::UILabel)
public:
    explicit VideoTitleView(const ui::Rect& frame);
    void drawTextInRect(const ui::Rect& rect, gfx::Context& context) override;
};

class AssetView : public ui::UIView, public TapAssetViewDelegate {
    TOV_UI_CLASS(AssetView, ui::UIView)
public:
    AssetView();

    const ui::Ref<Asset>& asset() const { return asset_; }
    AssetViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const ui::Weak<AssetViewDelegate>& delegate) { delegate_ = delegate; }
    ui::UIImageView& imageView() const { return *imageView_; }
    VideoTitleView& videoTitle() const { return *videoTitle_; }
    TapAssetView& tapAssetView() const { return *tapAssetView_; }

    void bind(const ui::Ref<Asset>& asset, const AssetSelectionFilter& selectionFilter, bool isSeleced);

    void touchSelect(bool selected) override;
    bool shouldTap() override;

private:
    ui::Ref<Asset> asset_;
    ui::Weak<AssetViewDelegate> delegate_;
    ui::Ref<ui::UIImageView> imageView_;
    ui::Ref<VideoTitleView> videoTitle_;
    ui::Ref<TapAssetView> tapAssetView_;
};

class AssetViewCell : public ui::UITableViewCell, public AssetViewDelegate {
    TOV_UI_CLASS(AssetViewCell, ui::UITableViewCell)
public:
    explicit AssetViewCell(std::string reuseIdentifier);

    AssetViewCellDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const ui::Weak<AssetViewCellDelegate>& delegate) { delegate_ = delegate; }
    const std::vector<ui::Ref<AssetView>>& assetViews() const { return views_; }

    // Fills the row with the assets, the first at x `assetViewX`; `selection`
    // holds the marked assets.
    void bind(const std::vector<ui::Ref<Asset>>& assets, const AssetSelectionFilter& selectionFilter,
              double minimumInteritemSpacing, double minimumLineSpacing, int columns, double assetViewX,
              const std::vector<ui::Ref<Asset>>& selection);

    bool shouldSelectAsset(const ui::Ref<Asset>& asset) override;
    void tapSelectHandle(bool selected, const ui::Ref<Asset>& asset) override;

private:
    ui::Weak<AssetViewCellDelegate> delegate_;
    std::vector<ui::Ref<AssetView>> views_;
};

} // namespace tov
