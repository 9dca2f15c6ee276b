// Thumbnails, their overlay and video strip, and the rows that hold them.
#include "ui/AssetViews.h"

#include "core/time/NSDateTimeInterval.h"
#include "device/Device.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/TextMeasurer.h"
#include "uikit/NamedImages.h"
#include "uikit/UIImageView.h"

#include <algorithm>
#include <cstdlib>

namespace tov {

using ui::Color;
using ui::Rect;
using ui::Size;

namespace {

// Draws the grid's thumbnails and carries taps from the topmost overlay up to the grid screen. A
// row creates or drops thumbnails to match its assets, then binds each one, which sets its
// picture, video strip, disabled state and mark. On a tap the overlay first asks upwards for
// permission, then flips its own mark, then reports the new state along the same path. Views are
// reused, so whatever depends on an asset has to be set again in bind. Upward references are weak,
// because each level owns the one below it.
const Color kMarkedColor = Color::grey(1, 0.3);
const Color kDisabledColor = Color::grey(1, 0.9);
constexpr double kVideoStripHeight = 20;

bool systemBelow7()
{
    const std::string version = device::Device::systemVersion();
    // atof stops at the second dot, so only the major and minor parts count; text without a
    // leading number gives 0 and counts as below 7.
    return std::atof(version.c_str()) < 7.0;
}

} // namespace

ui::Ref<gfx::Image> assetPickerCheckedImage()
{
    return ui::NamedImages::named(systemBelow7() ? "AssetsPickerChecked~iOS6" : "AssetsPickerChecked");
}

// ---- the overlay --------------------------------------------------------------------------------

TapAssetView::TapAssetView(const Rect& frame) : UIView(frame)
{
    setOpaque(false);
    setBackgroundColor(Color::clear());
    auto check = assetPickerCheckedImage();
    const Size size = check->size();
    // Puts the check mark in the bottom right corner at its own size: a 20-point mark in a
    // 78-point frame starts at 58.
    selectView_ = fd::make<ui::UIImageView>(Rect{{frame.width() - size.width, frame.height() - size.height}, size});
    selectView_->setImage(check);
    selectView_->setHidden(true);
    addSubview(selectView_);
}

void TapAssetView::setSelected(bool selected)
{
    // A disabled overlay ignores the new mark, so the disabled state must be up to date before
    // this is called.
    if (!disabled_)
        selected_ = selected;
    show();
}

void TapAssetView::setDisabled(bool disabled)
{
    disabled_ = disabled;
    show();
}

// The one place that turns the two flags into looks. Disabled wins over selected, so a mark left
// from an earlier asset stays invisible.
void TapAssetView::show()
{
    if (disabled_) {
        setBackgroundColor(kDisabledColor);
        selectView_->setHidden(true);
        return;
    }
    setBackgroundColor(selected_ ? kMarkedColor : Color::clear());
    selectView_->setHidden(!selected_);
}

void TapAssetView::touchesEnded(const ui::TouchSet& touches, const ui::UIEvent& event)
{
    (void)touches, (void)event;
    if (disabled_)
        return;
    // The delegate calls below run outside code that may drop this view; the local reference keeps
    // it alive until the method returns.
    const ui::Ref<ui::UIView> keep = ref();
    TapAssetViewDelegate* d = delegate();
    // A refusal only stops new marks. An already marked thumbnail can still be unmarked, which is
    // the way back once the maximum is reached.
    if (d && !d->shouldTap() && !selected_)
        return;
    selected_ = !selected_;
    show();
    // The delegate is fetched again because the question above may have replaced or released it.
    // The mark is already flipped and drawn by now, so the receiver gets the final state.
    if (TapAssetViewDelegate* after = delegate())
        after->touchSelect(selected_);
}

// ---- the video strip ------------------------------------------------------------------------------

VideoTitleView::VideoTitleView(const Rect& frame) : UILabel(frame)
{
    setFont(gfx::Font::systemFont(12));
    setTextColor(Color::white());
    setTextAlignment(gfx::TextAlignment::Right);
    setBackgroundColor(Color::clear());
}

void VideoTitleView::drawTextInRect(const Rect& rect, gfx::Context& context)
{
    // Positions come from the whole bounds, not from the rectangle passed in, so the text and icon
    // don't move with it.
    const Rect b = bounds();
    gfx::TextAttributes attributes;
    attributes.font = gfx::Font::systemFont(12);
    attributes.foregroundColor = textColor();
    gfx::TextBox box;
    box.width = kAssetThumbnailSize;
    box.numberOfLines = 1;
    box.lineBreakMode = gfx::LineBreakMode::TruncateTail;
    auto layout = gfx::TextMeasurer::current().layout(gfx::AttributedString(text(), attributes), box);
    // Caps the width used for right alignment at one thumbnail. A text 30 wide in a 78-wide strip
    // starts at 78 - 30 - 2 = 46, leaving 2 points at the edge.
    const double width = std::min(layout->size().width, kAssetThumbnailSize);
    // The line's box is centred on the 12-point slot.
    const double y = (b.height() - 12) / 2 + (12 - layout->size().height) / 2;
    layout->draw(context, {b.width() - width - 2, y});
    // Without the icon image the duration is still drawn.
    if (auto icon = ui::NamedImages::named("AssetsPickerVideo")) {
        const Size s = icon->size();
        context.drawImage(*icon, {{2, (b.height() - s.height) / 2}, s});
    }
    (void)rect;
}

// ---- a thumbnail ------------------------------------------------------------------------------------

AssetView::AssetView() : UIView(Rect{{0, 0}, {kAssetThumbnailSize, kAssetThumbnailSize}})
{
    setOpaque(true);
    imageView_ = fd::make<ui::UIImageView>(Rect{{0, 0}, {kAssetThumbnailSize, kAssetThumbnailSize}});
    addSubview(imageView_);
    videoTitle_ = fd::make<VideoTitleView>(
        Rect{{0, kAssetThumbnailSize - kVideoStripHeight}, {kAssetThumbnailSize, kVideoStripHeight}});
    videoTitle_->setHidden(true);
    addSubview(videoTitle_);
    tapAssetView_ = fd::make<TapAssetView>(Rect{{0, 0}, {kAssetThumbnailSize, kAssetThumbnailSize}});
    // Added last so that it lies over the picture and the strip: its tint covers both and it
    // receives the touches.
    addSubview(tapAssetView_);
}

void AssetView::bind(const ui::Ref<Asset>& asset, const AssetSelectionFilter& selectionFilter, bool isSeleced)
{
    asset_ = asset;
    // Until bind has run the overlay has no delegate, and a tap would flip the mark without
    // telling anyone.
    tapAssetView_->setDelegate(fd::weakAs<TapAssetViewDelegate>(this));
    imageView_->setImage(asset ? asset->thumbnail() : nullptr);
    const bool video = asset && asset->type() == AssetType::Video;
    // Hidden or shown on each bind, as the view may have held a video before and a photo now. The
    // old text can stay, since it isn't seen while hidden.
    videoTitle_->setHidden(!video);
    if (video)
        videoTitle_->setText(NSDateTimeInterval::timeDescriptionOfTimeInterval(asset->duration()));
    setAccessibilityLabel(asset ? asset->file().filename().string() : std::string());
    // This must precede setSelected, which is ignored while disabled: if the previous asset was
    // disabled, the new one's mark would be lost. A null asset or an empty filter leaves the
    // overlay enabled.
    tapAssetView_->setDisabled(asset && selectionFilter && !selectionFilter(*asset));
    tapAssetView_->setSelected(isSeleced);
}

void AssetView::touchSelect(bool selected)
{
    if (AssetViewDelegate* d = delegate())
        d->tapSelectHandle(selected, asset_);
}

bool AssetView::shouldTap()
{
    AssetViewDelegate* d = delegate();
    // With no delegate the tap is allowed; the row's own version of this question answers the same
    // way.
    return !d || d->shouldSelectAsset(asset_);
}

// ---- a row -------------------------------------------------------------------------------------------

AssetViewCell::AssetViewCell(std::string reuseIdentifier)
    : UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
}

void AssetViewCell::bind(const std::vector<ui::Ref<Asset>>& assets, const AssetSelectionFilter& selectionFilter,
                         double minimumInteritemSpacing, double minimumLineSpacing, int columns, double assetViewX,
                         const std::vector<ui::Ref<Asset>>& selection)
{
    (void)columns;
    // The row owns its thumbnails, so they point back to it weakly.
    const ui::Weak<AssetViewDelegate> self = fd::weakAs<AssetViewDelegate>(this);
    // The two loops leave exactly one view per asset, which is what makes assets[i] valid below.
    // Going from 4 assets to 1 drops the last three views and keeps the first for reuse.
    while (views_.size() > assets.size()) {
        views_.back()->removeFromSuperview();
        views_.pop_back();
    }
    while (views_.size() < assets.size()) {
        auto view = fd::make<AssetView>();
        view->setDelegate(self);
        contentView().addSubview(view);
        views_.push_back(view);
    }
    for (std::size_t i = views_.size(); i-- > 0;) {
        // With a start of 1 and a gap of 2, the third thumbnail (i = 2) is at 1 + 80 * 2 = 161.
        const double x = assetViewX + (kAssetThumbnailSize + minimumInteritemSpacing) * static_cast<double>(i);
        views_[i]->setFrame({{x, minimumLineSpacing - 1}, {kAssetThumbnailSize, kAssetThumbnailSize}});
        // Compares pointers, so a mark shows only if the selection holds the very same Asset
        // object, not another one made for the same file.
        const bool marked = std::find(selection.begin(), selection.end(), assets[i]) != selection.end();
        views_[i]->bind(assets[i], selectionFilter, marked);
    }
}

bool AssetViewCell::shouldSelectAsset(const ui::Ref<Asset>& asset)
{
    AssetViewCellDelegate* d = delegate();
    return !d || d->shouldSelectAsset(asset);
}

void AssetViewCell::tapSelectHandle(bool selected, const ui::Ref<Asset>& asset)
{
    AssetViewCellDelegate* d = delegate();
    if (!d)
        return;
    // Splits the single notice into the grid's two calls. The overlay has already redrawn itself,
    // so the row needn't be bound again.
    if (selected)
        d->didSelectAsset(asset);
    else
        d->didDeselectAsset(asset);
}

} // namespace tov
