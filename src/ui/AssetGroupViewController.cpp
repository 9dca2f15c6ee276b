// Loading the albums in two passes and showing them, or why there are none.
#include "ui/AssetGroupViewController.h"

#include "foundation/RuntimeDefinition.h"
#include "graphics/Image.h"
#include "ui/AssetPickerController.h"
#include "ui/AssetViewController.h"
#include "uikit/NamedImages.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"

namespace tov {

// Lists the photo albums in a table and opens the chosen one in a grid. Loading starts when the
// view has loaded: two library passes append matching albums to one shared vector, and the end of
// each pass reloads the table. The table reads its rows from that vector, while its background
// shows a notice if nothing was found or access failed. Blocks handed to the library or the cancel
// button hold the controller weakly, so they do nothing once it is gone.
TOV_DEFINE_OBJECT(AssetGroupViewController);

using ui::Rect;
using ui::Size;

namespace {

constexpr double kGroupRowHeight = 90;
constexpr double kNoticeWidth = 304;
constexpr double kStandardSpacing = 8;
constexpr std::uint32_t kSavedPhotosTypes = 16;
// 47 is 32 + 8 + 4 + 2 + 1, so it shares no bit with the 16 above and the two passes ask for
// different types.
constexpr std::uint32_t kOtherGroupTypes = 47; // library, album, event, faces, photo stream

// Centres a stack of views (each as wide as it needs, centred on the
// first) in its bounds, the standard spacing between them.
class NoticeView : public ui::UIView {
public:
    explicit NoticeView(std::vector<ui::Ref<ui::UIView>> stack) : stack_(std::move(stack))
    {
        setBackgroundColor(ui::Color::clear());
        setOpaque(false);
        for (const auto& view : stack_)
            addSubview(view);
    }
    std::string className() const override { return "AssetPickerNoticeView"; }
    void layoutSubviews() override
    {
        // There is one gap fewer than there are views, so the stack must not be empty; the maker
        // below puts in at least two labels. Heights of 100, 40 and 20 with two gaps of 8 make
        // 176, so the first view starts 88 above the middle.
        double height = kStandardSpacing * static_cast<double>(stack_.size() - 1);
        for (const auto& view : stack_)
            height += view->bounds().height();
        const Rect b = bounds();
        double y = b.midY() - height / 2;
        for (const auto& view : stack_) {
            const Size s = view->bounds().size;
            view->setFrame({{b.midX() - s.width / 2, y}, s});
            y += s.height + kStandardSpacing;
        }
    }

private:
    std::vector<ui::Ref<ui::UIView>> stack_;
};

ui::Ref<ui::UILabel> noticeLabel(const std::string& text, const gfx::Font& font, const ui::Color& colour)
{
    auto label = fd::make<ui::UILabel>(Rect{{0, 0}, {kNoticeWidth, 0}});
    label->setText(text);
    label->setFont(font);
    label->setTextColor(colour);
    label->setTextAlignment(gfx::TextAlignment::Center);
    label->setNumberOfLines(5);
    label->setBackgroundColor(ui::Color::clear());
    // Measured only after text, font and line limit are set, as the fit depends on them. The
    // bounds then shrink to that fit, and NoticeView lays the label out by them.
    const Size fit = label->sizeThatFits({kNoticeWidth, 10000});
    label->setBounds({{0, 0}, {std::min(fit.width, kNoticeWidth), fit.height}});
    return label;
}

} // namespace

ui::Ref<ui::UIView> makeAssetPickerNoticeView(ui::Ref<gfx::Image> picture, const std::string& title,
                                              const gfx::Font& titleFont, const std::string& message,
                                              const gfx::Font& messageFont, const ui::Color& colour)
{
    std::vector<ui::Ref<ui::UIView>> stack;
    // The order of pushing is the order from top to bottom; without a picture the title comes
    // first.
    if (picture)
        stack.push_back(fd::make<ui::UIImageView>(std::move(picture)));
    stack.push_back(noticeLabel(title, titleFont, colour));
    stack.push_back(noticeLabel(message, messageFont, colour));
    return fd::make<NoticeView>(std::move(stack));
}

// ---- a row ---------------------------------------------------------------------------------------------

AssetGroupViewCell::AssetGroupViewCell(std::string reuseIdentifier)
    : UITableViewCell(ui::UITableViewCellStyle::Subtitle, std::move(reuseIdentifier))
{}

void AssetGroupViewCell::bind(const ui::Ref<AssetsGroup>& group)
{
    // Cells are reused, so each bind sets all the content again. A missing poster sets a null
    // image, which removes the one from the previous album.
    group_ = group;
    ui::Ref<gfx::Image> poster = group->posterImage();
    if (poster) {
        // Drawn 78 points tall whatever its pixels.
        const double scale = poster->bitmap().height() / kAssetThumbnailSize;
        poster = poster->withScale(scale, gfx::ImageOrientation::Up);
    }
    imageView().setImage(poster);
    textLabel().setText(group->name());
    const std::string count = std::to_string(group->numberOfAssets());
    detailTextLabel()->setText(count);
    setAccessoryType(ui::UITableViewCellAccessoryType::DisclosureIndicator);
    setAccessibilityLabel(group->name() + count + " 张照片");
}

// ---- the list ------------------------------------------------------------------------------------------

AssetGroupViewController::AssetGroupViewController() = default;

AssetGroupViewController::~AssetGroupViewController() = default;

const ui::Ref<AssetsLibrary>& AssetGroupViewController::defaultAssetsLibrary()
{
    // Made on the first call and kept until the program ends.
    static const ui::Ref<AssetsLibrary> library = fd::make<AssetsLibrary>();
    return library;
}

ui::UITableView& AssetGroupViewController::tableView()
{
    // Asking for the view makes it load if needed, so that table_ is set before it is
    // dereferenced.
    view();
    return *table_;
}

void AssetGroupViewController::loadView()
{
    table_ = fd::make<ui::UITableView>(Rect{}, ui::UITableViewStyle::Plain);
    // The controller owns the table, so the table gets only weak references back; strong ones
    // would keep both alive.
    table_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    table_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    setView(table_);
}

void AssetGroupViewController::viewDidLoad()
{
    table_->setRowHeight(kGroupRowHeight);
    table_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    const auto picker = assetPickerOf(*this);
    // The button is left out only when a picker exists and turns it off.
    if (!picker || picker->showCancelButton()) {
        // The button is held by this controller's navigation item, so a strong capture would form
        // a cycle.
        const ui::Weak<AssetGroupViewController> weak =
            std::static_pointer_cast<AssetGroupViewController>(shared_from_this());
        navigationItem().setRightBarButtonItem(
            fd::make<ui::UIBarButtonItem>("取消", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
                if (auto self = weak.lock())
                    self->dismiss();
            }));
    }
    // Set before loading starts, because showNotAllowed clears the title and uses it as a sign. A
    // failure reported at once must not have its title put back.
    setTitle("相簿");
    setupGroup();
}

void AssetGroupViewController::setupGroup()
{
    if (!library_)
        library_ = defaultAssetsLibrary();
    groups_.clear();
    const ui::Weak<AssetGroupViewController> weak =
        std::static_pointer_cast<AssetGroupViewController>(shared_from_this());
    // Receives the albums of both passes one by one. A null group marks the end of a pass and
    // brings the table up to date.
    auto each = [weak](const ui::Ref<AssetsGroup>& group) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!group) {
            self->reloadGroups();
            return;
        }
        const auto picker = assetPickerOf(*self);
        // The filter goes in before the count is read, so that the test for empty albums follows
        // the picker's choice. Without a picker all assets count and empty albums are dropped.
        group->setAssetsFilter(picker ? picker->assetsFilter() : AssetsFilter::allAssets());
        if (group->numberOfAssets() > 0 || (picker && picker->showEmptyGroups()))
            self->groups_.push_back(group);
    };
    auto failed = [weak](const fd::Error&) {
        if (auto self = weak.lock())
            self->showNotAllowed();
    };
    library_->enumerateGroupsWithTypes(kSavedPhotosTypes, each, failed);
    library_->enumerateGroupsWithTypes(kOtherGroupTypes, each, failed);
}

void AssetGroupViewController::reloadGroups()
{
    // Runs at the end of each pass, so the notice may appear after an empty first pass and go away
    // after the second.
    if (groups_.empty()) {
        // Leaving out the top edge keeps the view below the navigation bar, so the notice is
        // centred in the visible part.
        setEdgesForExtendedLayout(ui::UIRectEdge::Left | ui::UIRectEdge::Bottom | ui::UIRectEdge::Right);
        table_->setBackgroundView(makeAssetPickerNoticeView(nullptr, "没有照片或视频。", gfx::Font::systemFont(26),
                                                            "您可以使用 iTunes 将照片和视频\n同步到 iPhone。",
                                                            gfx::Font::systemFont(18), ui::Color::grey(0.6)));
    } else {
        // Albums found by a later pass take the place of the notice.
        table_->setBackgroundView(nullptr);
    }
    table_->reloadData();
}

void AssetGroupViewController::showNotAllowed()
{
    // The second pass fails too: one notice is enough.
    if (table_->backgroundView() && !title())
        return;
    setTitle(std::nullopt);
    setEdgesForExtendedLayout(ui::UIRectEdge::Left | ui::UIRectEdge::Bottom | ui::UIRectEdge::Right);
    const ui::Color colour = ui::Color::rgb(129 / 255.0, 136 / 255.0, 148 / 255.0);
    table_->setBackgroundView(makeAssetPickerNoticeView(
        ui::NamedImages::named("AssetsPickerLocked"), "此应用无法使用您的照片或视频。", gfx::Font::boldSystemFont(17),
        "你可以在「隐私设置」中启用存取。", gfx::Font::systemFont(14), colour));
}

int AssetGroupViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    return static_cast<int>(groups_.size());
}

ui::Ref<ui::UITableViewCell> AssetGroupViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                             ui::IndexPath indexPath)
{
    // The cast gives null both for an empty reuse queue and for a cell of another type, and either
    // leads to a new cell. The identifier must be the same in both places for cells to be reused.
    auto cell = std::dynamic_pointer_cast<AssetGroupViewCell>(table.dequeueReusableCellWithIdentifier("Cell"));
    if (!cell)
        cell = fd::make<AssetGroupViewCell>("Cell");
    cell->bind(groups_[static_cast<std::size_t>(indexPath.row)]);
    return cell;
}

void AssetGroupViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    auto grid = fd::make<AssetViewController>();
    // The grid gets its album before the push, as pushing may load its view.
    grid->setAssetsGroup(groups_[static_cast<std::size_t>(indexPath.row)]);
    if (ui::UINavigationController* nav = navigationController())
        nav->pushViewController(grid, true);
}

void AssetGroupViewController::dismiss()
{
    const auto picker = assetPickerOf(*this);
    if (!picker)
        return;
    // The delegate hears of the cancel before the dismissal begins. Outside a picker the method
    // has already returned.
    if (AssetPickerControllerDelegate* d = picker->delegate())
        d->assetPickerControllerDidCancel(*picker);
    picker->dismissViewControllerAnimated(true);
}

} // namespace tov
