// Loading an album's assets, laying them out in centred rows, and the
// selection rules.
#include "ui/AssetViewController.h"

#include "foundation/RuntimeDefinition.h"
#include "ui/AssetPickerController.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"

#include <algorithm>
#include <cmath>

namespace tov {

// Shows one album as a table whose rows each hold several thumbnails, with one extra footer row
// for the counts. The first appearance fixes the column count and loads the assets; the table
// callbacks then turn row numbers into slices of that list. Taps arrive from the rows as a
// question followed by a notice, and the marked list kept here is copied to the picker after each
// change. The limits and the filter are read from the picker at the time of use, so the screen
// also works without one, with no limits at all.
TOV_DEFINE_OBJECT(AssetViewController);

namespace {

constexpr double kFooterRowHeight = 44;
constexpr double kGridTopInset = 9;

std::string countText(int photos, int videos)
{
    // Videos are tested first, so an album with neither reads "0 张照片". With 3 photos and 2 videos
    // both parts appear: "3 张照片, 2 部视频".
    if (videos == 0)
        return std::to_string(photos) + " 张照片";
    if (photos == 0)
        return std::to_string(videos) + " 部视频";
    return std::to_string(photos) + " 张照片, " + std::to_string(videos) + " 部视频";
}

} // namespace

AssetViewController::AssetViewController()
{
    // The emulated device stays in portrait: inset top 9, spacings 2.
    setEdgesForExtendedLayout(ui::UIRectEdge::None);
}

AssetViewController::~AssetViewController() = default;

ui::UITableView& AssetViewController::tableView()
{
    // Asking for the view makes loadView run if it hasn't yet; without this table_ could still be
    // null on the next line.
    view();
    return *table_;
}

void AssetViewController::loadView()
{
    table_ = fd::make<ui::UITableView>(ui::Rect{}, ui::UITableViewStyle::Plain);
    // The controller owns the table, so the table gets only weak references back; strong ones
    // would keep both alive for good.
    table_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    table_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    table_->setContentInset({kGridTopInset, 0, 0, 0});
    table_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    // The table is itself the screen's view, so the view's width is the table's width.
    setView(table_);
}

void AssetViewController::viewDidLoad()
{
    table_->setBackgroundColor(ui::Color::white());
    // The button belongs to this controller's navigation item, so a strong capture in its action
    // would form a cycle.
    const ui::Weak<AssetViewController> weak = std::static_pointer_cast<AssetViewController>(shared_from_this());
    navigationItem().setRightBarButtonItem(
        fd::make<ui::UIBarButtonItem>("完成", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
            if (auto self = weak.lock())
                self->finishPickingAssets();
        }));
}

void AssetViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Coming back to this screen keeps its assets, marks and scroll position. The group must
    // therefore be set before the first appearance, as a later one isn't loaded here.
    if (unFirst_)
        return;
    unFirst_ = true;
    // Each column takes a thumbnail plus one gap: a width of 320 gives 320 / (78 + 2) = 4. The
    // lower bound of 1 keeps a very narrow view from ending with no columns.
    columns_ =
        std::max(1, static_cast<int>(std::floor(view().bounds().width() / (kAssetThumbnailSize + interitemSpacing_))));
    setupAssets();
}

void AssetViewController::setupAssets()
{
    if (!group_)
        return;
    setTitle(group_->name());
    // Counts and list are reset together, since the footer text and the row count must describe
    // the same assets.
    photos_ = videos_ = 0;
    assets_.clear();
    group_->enumerateAssets([this](const ui::Ref<Asset>& asset, int, bool&) {
        assets_.push_back(asset);
        if (asset->type() == AssetType::Video)
            ++videos_;
        else
            ++photos_;
    });
    if (assets_.empty())
        return;
    table_->reloadData();
    // Row assetRows() is the footer, so the grid opens at its end, where folder albums have their
    // newest pictures. The reload has to come first, because until then the table doesn't know
    // that row.
    table_->scrollToRowAtIndexPath({0, assetRows()}, ui::UITableViewScrollPosition::Top, true);
}

int AssetViewController::assetRows() const
{
    const int count = static_cast<int>(assets_.size());
    // Rounds up so a partial row still counts: 9 assets in 4 columns give (9 + 3) / 4 = 3 rows.
    // Before the first appearance columns_ is 0, and the test avoids dividing by it.
    return columns_ > 0 ? (count + columns_ - 1) / columns_ : 0;
}

// ---- rows -----------------------------------------------------------------------------------------------

int AssetViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    // The extra row is the footer, at index assetRows(). The height and cell methods recognise it
    // by that same index, so the three must change together.
    return assetRows() + 1;
}

double AssetViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    return indexPath.row == assetRows() ? kFooterRowHeight : lineSpacing_ + kAssetThumbnailSize;
}

ui::Ref<ui::UITableViewCell> AssetViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    if (indexPath.row == assetRows()) {
        auto footer = table.dequeueReusableCellWithIdentifier("cellFooter");
        // Styling is done once, when the footer cell is made; a reused one needs only its text
        // refreshed. Its own identifier keeps it apart from the thumbnail rows.
        if (!footer) {
            footer = fd::make<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "cellFooter");
            ui::UILabel& label = footer->textLabel();
            label.setFont(gfx::Font::systemFont(18));
            label.setBackgroundColor(ui::Color::clear());
            label.setTextAlignment(gfx::TextAlignment::Center);
            label.setTextColor(ui::Color::black());
            footer->setBackgroundColor(ui::Color::clear());
            footer->setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
        }
        footer->textLabel().setText(countText(photos_, videos_));
        return footer;
    }
    auto row =
        std::dynamic_pointer_cast<AssetViewCell>(table.dequeueReusableCellWithIdentifier("AssetViewCellIdentifier"));
    if (!row)
        row = fd::make<AssetViewCell>("AssetViewCellIdentifier");
    row->setDelegate(fd::weakAs<AssetViewCellDelegate>(this));
    std::vector<ui::Ref<Asset>> rowAssets;
    for (int i = 0; i < columns_; ++i) {
        // Row 2 of 4 columns covers indexes 8 to 11; with 9 assets only index 8 passes the bounds
        // test, so the last row may be short.
        const std::size_t index = static_cast<std::size_t>(indexPath.row * columns_ + i);
        if (index < assets_.size())
            rowAssets.push_back(assets_[index]);
    }
    const double n = static_cast<double>(rowAssets.size());
    // Centres the thumbnails that are really there, with n - 1 gaps between them. At width 320,
    // four give (320 - 312 - 6) / 2 = 1, while a lone one in the last row starts at (320 - 78) / 2
    // = 121.
    const double x0 = (table.bounds().width() - n * kAssetThumbnailSize - interitemSpacing_ * (n - 1)) / 2;
    const auto picker = assetPickerOf(*this);
    // Marks are passed in on every bind because a reused row still shows those of its previous
    // assets.
    row->bind(rowAssets, picker ? picker->selectionFilter() : AssetSelectionFilter{}, interitemSpacing_, lineSpacing_,
              columns_, x0, selected_);
    return row;
}

// ---- selection --------------------------------------------------------------------------------------------

bool AssetViewController::shouldSelectAsset(const ui::Ref<Asset>& asset)
{
    const auto picker = assetPickerOf(*this);
    if (!picker)
        return true;
    const int maximum = picker->maximumNumberOfSelection();
    // With the default maximum of 10, an eleventh asset is announced to the delegate here and then
    // refused by the size test in the return.
    if (static_cast<int>(selected_.size()) >= maximum)
        if (AssetPickerControllerDelegate* d = picker->delegate())
            d->assetPickerControllerDidMaximum(*picker);
    const AssetSelectionFilter& filter = picker->selectionFilter();
    // An empty filter has to be tested before the call, since calling an empty std::function
    // throws.
    return (!filter || filter(*asset)) && static_cast<int>(selected_.size()) < maximum;
}

void AssetViewController::didSelectAsset(const ui::Ref<Asset>& asset)
{
    selected_.push_back(asset);
    selectionChanged(asset, true);
}

void AssetViewController::didDeselectAsset(const ui::Ref<Asset>& asset)
{
    // Assets are compared by pointer. The others keep their marking order, and an asset that isn't
    // in the list changes nothing.
    std::erase(selected_, asset);
    selectionChanged(asset, false);
}

void AssetViewController::selectionChanged(const ui::Ref<Asset>& asset, bool marked)
{
    if (const auto picker = assetPickerOf(*this)) {
        // The picker's copy is updated before the delegate hears of the change, so a delegate that
        // reads the picker sees the new selection.
        picker->setIndexPathsForSelectedItems(selected_);
        if (AssetPickerControllerDelegate* d = picker->delegate()) {
            if (marked)
                d->assetPickerControllerDidSelectAsset(*picker, asset);
            else
                d->assetPickerControllerDidDeselectAsset(*picker, asset);
        }
    }
    setTitleWithSelectedIndexPaths(selected_);
}

void AssetViewController::setTitleWithSelectedIndexPaths(const std::vector<ui::Ref<Asset>>& selection)
{
    if (selection.empty()) {
        // With nothing marked the title falls back to the album's name, or to none without a
        // group.
        setTitle(group_ ? std::optional<std::string>(group_->name()) : std::nullopt);
        return;
    }
    const bool photos =
        std::any_of(selection.begin(), selection.end(), [](const auto& a) { return a->type() == AssetType::Photo; });
    const bool videos =
        std::any_of(selection.begin(), selection.end(), [](const auto& a) { return a->type() == AssetType::Video; });
    const std::string n = std::to_string(selection.size());
    const bool one = selection.size() == 1;
    if (photos && videos)
        setTitle("已选择 " + n + " 个项目");
    else if (photos)
        setTitle("已选择 " + n + " 张照片" + (one ? " " : ""));
    else
        setTitle("已选择 " + n + " 部视频" + (one ? " " : ""));
}

void AssetViewController::finishPickingAssets()
{
    const auto picker = assetPickerOf(*this);
    if (!picker)
        return;
    // The local picker reference stays held to the end of the method, so the delegate calls can't
    // destroy the picker before the dismissal below.
    AssetPickerControllerDelegate* d = picker->delegate();
    if (d && static_cast<int>(selected_.size()) < picker->minimumNumberOfSelection())
        d->assetPickerControllerDidMinimum(*picker);
    if (d)
        d->assetPickerControllerDidFinishPickingAssets(*picker, selected_);
    if (picker->isFinishDismissViewController())
        picker->dismissViewControllerAnimated(true);
}

} // namespace tov
