// The post compose screen.
#include "screens/school/SpaceAddViewController.h"

#include "core/image/Color.h"
#include "core/requests/space/SpaceSendRequest.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStringTrim.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "model/user/UserLoginResponse.h"
#include "screens/PictureSourceSheet.h"
#include "screens/ScreenNav.h"
#include "ui/GridCells.h"
#include "ui/PlaceholderTextView.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"

#include <algorithm>

namespace tov {

TOV_DEFINE_OBJECT(SpaceAddViewController);

namespace {

// Also the factor that turns a row and a column into a photo index, so the grid and the index sums
// must share this value.
constexpr int kSpaceAddColumns = 4;
constexpr double kSpaceAddCellSize = 70, kSpaceAddGridRowHeight = 80;

} // namespace

void SpaceAddViewController::viewDidLoad()
{
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, "分享这一刻");

    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 260}});
    auto textBg = fd::make<ui::UIView>(ui::Rect{{10, 10}, {300, 140}});
    textBg->setBackgroundColor(Color::white());
    textBg->layer().setCornerRadius(3);
    mainView_->addSubview(textBg);
    txtContent_ = fd::make<PlaceholderTextView>(ui::Rect{{15, 15}, {290, 130}});
    txtContent_->setFont(gfx::Font::systemFont(15));
    txtContent_->setBackgroundColor(Color::clear());
    txtContent_->setPlaceholder("说点什么吧...");
    mainView_->addSubview(txtContent_);
    picView_ = fd::make<ui::UIView>(ui::Rect{{10, 160}, {300, 90}});
    picView_->setBackgroundColor(Color::white());
    picView_->layer().setCornerRadius(3);
    mainView_->addSubview(picView_);
    gridPic_ = GridView::initWithCoder(ui::Rect{{5, 5}, {290, kSpaceAddGridRowHeight}});
    gridPic_->setScrollEnabled(false);
    // The screen owns the grid through its views, so the grid refers back weakly; a strong
    // reference would form a cycle.
    gridPic_->setUiGridViewDelegate(fd::weakAs<GridViewDelegate>(this));
    picView_->addSubview(gridPic_);
    setMainSubView(mainView_);
    setNavRightTitleWithAction("发表", weak_from_this(), ImageBarButtonItem::action(&SpaceAddViewController::actionSubmit));
    // Must come last: it dereferences the grid, the picture panel and the main view, and sizes the
    // scroll view's content from them.
    sizeToFit();
}

// Each step reads the one before: the grid is fitted in its panel, the form ends where the panel
// ends, and the scroll content takes the form's size. A panel at y = 160 with height 90 gives a
// form 250 high. Call it after every change to arrPic_, as it also reloads the grid.
void SpaceAddViewController::sizeToFit()
{
    gridPic_->fitInPanel(*picView_, kSpaceAddGridRowHeight);
    UIViewCustom::setHeight(*mainView_, UIViewCustom::bottom(picView_.get()));
    mainScrollView()->setContentSize(mainView_->frame().size);
    gridPic_->reloadData();
}

double SpaceAddViewController::gridViewWidthForColumnAt(GridView&, int)
{
    return kSpaceAddCellSize;
}

double SpaceAddViewController::gridViewHeightForRowAt(GridView&, int)
{
    return kSpaceAddCellSize;
}

int SpaceAddViewController::numberOfColumnsOfGridView(GridView&)
{
    return kSpaceAddColumns;
}

// With 0 photos there is 1 cell and with 8 there are 9. With 9 photos min(10, 9) leaves 9, so the
// add cell is gone.
int SpaceAddViewController::numberOfCellsOfGridView(GridView&)
{
    // One add cell after the photos, until nine are held.
    return std::min(static_cast<int>(arrPic_.size()) + 1, kMaxPictures);
}

fd::Ref<GridViewCell> SpaceAddViewController::gridViewCellForRowAt(GridView& grid, int row, int column)
{
    // A reused cell still carries its earlier picture and label, so both branches below set the
    // two of them.
    auto cell = std::dynamic_pointer_cast<AddCell>(grid.dequeueReusableCell());
    if (!cell)
        cell = fd::make<AddCell>();
    // Cells count row by row: row 1, column 2 is 1 * 4 + 2 = 6. The index equal to the number of
    // photos is the add cell.
    const std::size_t index = static_cast<std::size_t>(row * kSpaceAddColumns + column);
    if (index < arrPic_.size()) {
        cell->thumbnail()->setImage(arrPic_[index]);
        cell->setAccessibilityLabel("");
    } else {
        cell->thumbnail()->setImage(ui::NamedImages::named("添加图片"));
        cell->setAccessibilityLabel("添加图片");
    }
    return cell;
}

void SpaceAddViewController::gridViewDidSelectRowAt(GridView&, int row, int column)
{
    const std::size_t index = static_cast<std::size_t>(row * kSpaceAddColumns + column);
    // A picked photo can be neither previewed nor removed.
    if (index < arrPic_.size())
        return;
    // The sheet's callback holds the screen weakly and does nothing if the screen has gone by the
    // time the album is picked.
    fd::Weak<SpaceAddViewController> weakSelf = std::static_pointer_cast<SpaceAddViewController>(shared_from_this());
    PictureSourceSheet::show(*this, fd::weakAs<ui::UIImagePickerControllerDelegate>(this), [weakSelf] {
        if (auto self = weakSelf.lock())
            self->showAlbum();
    });
}

void SpaceAddViewController::showAlbum()
{
    auto picker = fd::make<AssetPickerController>();
    // Offers only the places still free: with 3 photos held, 6 more can be selected.
    picker->setMaximumNumberOfSelection(kMaxPictures - static_cast<int>(arrPic_.size()));
    picker->setAssetsFilter(AssetsFilter::allPhotos());
    picker->setDelegate(fd::weakAs<AssetPickerControllerDelegate>(this));
    presentViewController(picker, true);
}

void SpaceAddViewController::didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                                          const ui::UIImagePickerMediaInfo& info)
{
    // Dismissed before any check, so the picker closes even when its result is turned down below.
    picker.dismissViewControllerAnimated(true);
    fd::logDebug("info = %s", info.file.string().c_str());
    // An edited picture wins over the original. Anything that is not an image, has no picture or
    // comes when nine are held is dropped without a message.
    fd::Ref<gfx::Image> image = info.editedImage ? info.editedImage : info.originalImage;
    if (info.mediaType != ui::kUTTypeImage || !image || arrPic_.size() >= kMaxPictures)
        return;
    arrPic_.push_back(image);
    sizeToFit();
}

void SpaceAddViewController::imagePickerControllerDidCancel(ui::UIImagePickerController& picker)
{
    picker.dismissViewControllerAnimated(true);
}

// Adds the pictures in the order given and stops at nine. An asset that is null or yields no
// picture is passed over, so arrPic_ never holds a null.
void SpaceAddViewController::assetPickerControllerDidFinishPickingAssets(AssetPickerController&,
                                                                        const std::vector<ui::Ref<Asset>>& assets)
{
    for (const auto& asset : assets) {
        if (arrPic_.size() >= kMaxPictures)
            break;
        if (fd::Ref<gfx::Image> image = asset ? asset->fullScreenImage() : nullptr)
            arrPic_.push_back(image);
    }
    sizeToFit();
}

void SpaceAddViewController::actionSubmit()
{
    view().endEditing(true);
    const std::string& text = txtContent_->text();
    // A blank text stops the submission even when photos are held; the cursor goes back to the
    // text field.
    if (NSStringTrim::isNull(fd::Value(text))) {
        QandeliOSUtil::showTextHUD("请输入内容");
        txtContent_->becomeFirstResponder();
        return;
    }
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    // Text and photos stay in the form while the request runs. Without a logged-in user an empty
    // ID is sent.
    SpaceSendRequest::Instance()->SpaceSend(
        targetCallback(std::static_pointer_cast<SpaceAddViewController>(shared_from_this()),
                       &SpaceAddViewController::SpaceSendResponse),
        user ? user->UserID : fd::Value(), text, arrPic_);
}

void SpaceAddViewController::SpaceSendResponse(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    // When handleMessage() answers false the screen stays open with its text and photos, so the
    // user can submit again.
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    returnParent();
    QandeliOSUtil::showSuccessHUD("发表成功");
}

} // namespace tov
