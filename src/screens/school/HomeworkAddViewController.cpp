/*
 * Builds the form for a school notice, keeps its layout in step with the recipients and photos,
 * and submits it. BindSendTarget rebuilds the recipients' panel and then calls sizeToFit, which
 * stacks the panel, the text box and the optional photo panel from top to bottom. Both picture
 * sources end in appendPictures, which enforces the limit and lays out again. actionSubmit checks
 * the input and calls the subclass's send, whose reply comes back through replyCallback to
 * replied.
 */
#include "screens/school/HomeworkAddViewController.h"

#include "core/api/QandeliOSUtil.h"
#include "core/requests/school/HomeworkAddRequest.h"
#include "core/text/NSStringTrim.h"
#include "core/Tool.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Font.h"
#include "screens/account/ContactScreens.h"
#include "screens/PictureSourceSheet.h"
#include "screens/SendReplies.h"
#include "uikit/NamedImages.h"
#include "ui/CornerRadiusViews.h"
#include "ui/GridCells.h"
#include "ui/ViewCategories.h"

#include <algorithm>

namespace tov {

TOV_DEFINE_OBJECT(SchoolNoticeComposeViewController);
TOV_DEFINE_OBJECT(HomeworkAddViewController);

namespace {

// Four cells of 70 make the grid 280 wide, which leaves a margin of 10 on each side of the 300
// wide photo panel.
constexpr int kNoticeComposeColumns = 4;
constexpr double kNoticeComposeCell = 70;
constexpr double kNoticeComposeGridRow = 80;

} // namespace

void SchoolNoticeComposeViewController::viewDidLoad()
{
    // A tap beside the fields ends editing.
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    contactsNavigation(*this, navigationTitle());
    setNavRightTitleWithAction("发送", weak_from_this(),
                               ImageBarButtonItem::action(&SchoolNoticeComposeViewController::actionSubmit));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 400}});
    auto caption = fd::make<ui::UILabel>(ui::Rect{{15, 5}, {200, 20}});
    caption->setText("发送给:");
    caption->setFont(gfx::Font::systemFont(14));
    mainView_->addSubview(caption);
    sendTargetView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 80}});
    mainView_->addSubview(sendTargetView_);
    inputView_ = fd::make<ui::UIView>(ui::Rect{{0, 80}, {320, 170}});
    auto background = fd::make<CornerRadiusImageView>(ui::Rect{{10, 5}, {300, 160}});
    background->setBackgroundColor(ui::Color::white());
    inputView_->addSubview(background);
    txtContent_ = fd::make<PlaceholderTextView>(ui::Rect{{15, 10}, {290, 150}});
    txtContent_->setPlaceholder("请输入内容");
    txtContent_->setFont(gfx::Font::systemFont(15));
    inputView_->addSubview(txtContent_);
    mainView_->addSubview(inputView_);
    // Without photos picView_ and gridPic_ stay null, and sizeToFit tests picView_ before it
    // touches either.
    if (withPhotos()) {
        picView_ = fd::make<CornerRadiusView>(ui::Rect{{10, 255}, {300, 90}});
        picView_->setBackgroundColor(ui::Color::white());
        gridPic_ = GridView::initWithFrame({{10, 5}, {kNoticeComposeCell * kNoticeComposeColumns, kNoticeComposeGridRow}});
        gridPic_->setUiGridViewDelegate(fd::weakAs<GridViewDelegate>(this));
        gridPic_->setScrollEnabled(false);
        picView_->addSubview(gridPic_);
        mainView_->addSubview(picView_);
    }
    setMainSubView(mainView_);
    // This comes last because the layout pass it triggers uses the text box, the photo panel and
    // mainView_, which must all exist by then.
    BindSendTarget();
}

void SchoolNoticeComposeViewController::viewWillAppear(bool animated)
{
    BaseScrollViewController::viewWillAppear(animated);
    // The chooser changes the lists in place, a return with "返回" included.
    BindSendTarget();
}

void SchoolNoticeComposeViewController::BindSendTarget()
{
    // The panel exists only once viewDidLoad has run; a call before that is ignored.
    if (!sendTargetView_)
        return;
    const double first = firstRowX();
    const std::optional<double> height =
        buildPanel(*sendTargetView_, {Tool::StringToRGBColor("#da434e"), first, first + 75});
    // Without a height there is nothing new to lay out, so the previous frames stay.
    if (!height)
        return;
    ui::Rect panel = sendTargetView_->frame();
    panel.size.height = *height;
    sendTargetView_->setFrame(panel);
    sizeToFit();
}

// Each block is placed from the bottom of the one above. With a panel 120 high the text box moves
// to y 120 and ends at 290, and the photo panel starts at 295. The last bottom edge becomes the
// height of mainView_ and of the scrollable content.
void SchoolNoticeComposeViewController::sizeToFit()
{
    const ui::Rect panel = sendTargetView_->frame();
    ui::Rect form = inputView_->frame();
    form.origin.y = panel.origin.y + panel.size.height;
    inputView_->setFrame(form);
    double bottom = form.origin.y + form.size.height;
    if (picView_) {
        UIViewCustom::setTop(*picView_, bottom + 5);
        bottom = gridPic_->fitInPanel(*picView_, kNoticeComposeGridRow);
        // Reloading here is what makes newly added pictures appear, since appendPictures only
        // changes arrPic_ and calls this pass.
        gridPic_->reloadData();
    }
    ui::Rect main = mainView_->frame();
    main.size.height = bottom;
    mainView_->setFrame(main);
    if (mainScrollView())
        mainScrollView()->setContentSize(main.size);
}

double SchoolNoticeComposeViewController::gridViewWidthForColumnAt(GridView&, int)
{
    return kNoticeComposeCell;
}

double SchoolNoticeComposeViewController::gridViewHeightForRowAt(GridView&, int)
{
    return kNoticeComposeCell;
}

int SchoolNoticeComposeViewController::numberOfColumnsOfGridView(GridView&)
{
    return kNoticeComposeColumns;
}

// One cell more than the pictures is shown for adding another, until the limit is reached. No
// pictures give 1 cell, eight give 9, and nine also give 9, with no add cell left.
int SchoolNoticeComposeViewController::numberOfCellsOfGridView(GridView&)
{
    return std::min(static_cast<int>(arrPic_.size()) + 1, kMostPhotos);
}

fd::Ref<GridViewCell> SchoolNoticeComposeViewController::gridViewCellForRowAt(GridView& grid, int row, int column)
{
    // A reused cell may still show another picture or the add image, so both the image and the
    // label are set again below.
    auto cell = std::dynamic_pointer_cast<AddCell>(grid.dequeueReusableCell());
    if (!cell)
        cell = fd::make<AddCell>();
    // Cells count along the rows: row 1, column 2 is index 6.
    const std::size_t index = static_cast<std::size_t>(row * kNoticeComposeColumns + column);
    if (index >= arrPic_.size() && arrPic_.size() < kMostPhotos) {
        cell->thumbnail()->setImage(ui::NamedImages::named("添加图片"));
        cell->setAccessibilityLabel("添加图片");
    } else if (index < arrPic_.size()) {
        cell->thumbnail()->setImage(arrPic_[index]);
        cell->setAccessibilityLabel("picture " + std::to_string(index));
    }
    return cell;
}

// Only the add cell reacts. With three pictures, indexes 0 to 2 do nothing and index 3 opens the
// choice of source. At nine pictures every tap is ignored.
void SchoolNoticeComposeViewController::gridViewDidSelectRowAt(GridView&, int row, int column)
{
    const std::size_t index = static_cast<std::size_t>(row * kNoticeComposeColumns + column);
    if (index < arrPic_.size() || arrPic_.size() >= kMostPhotos)
        return;
    fd::Weak<SchoolNoticeComposeViewController> weak = fd::weakAs<SchoolNoticeComposeViewController>(this);
    PictureSourceSheet::show(*this, fd::weakAs<ui::UIImagePickerControllerDelegate>(this), [weak] {
        if (auto self = weak.lock())
            self->showAlbum();
    });
}

void SchoolNoticeComposeViewController::showAlbum()
{
    picker_ = fd::make<AssetPickerController>();
    picker_->setAssetsFilter(AssetsFilter::allPhotos());
    picker_->setDelegate(fd::weakAs<AssetPickerControllerDelegate>(this));
    // The picker may return only as many as still fit: with four pictures held, the limit is 5.
    picker_->setMaximumNumberOfSelection(kMostPhotos - static_cast<int>(arrPic_.size()));
    presentViewController(picker_, true);
}

void SchoolNoticeComposeViewController::didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                                                      const ui::UIImagePickerMediaInfo& info)
{
    // The picker is closed before the result is examined, so it also goes away when the result is
    // not a usable image.
    picker.dismissViewControllerAnimated(true);
    // An edited image takes precedence over the original it was made from.
    fd::Ref<gfx::Image> image = info.editedImage ? info.editedImage : info.originalImage;
    if (info.mediaType != ui::kUTTypeImage || !image)
        return;
    appendPictures({image});
}

void SchoolNoticeComposeViewController::imagePickerControllerDidCancel(ui::UIImagePickerController& picker)
{
    picker.dismissViewControllerAnimated(true);
}

void SchoolNoticeComposeViewController::assetPickerControllerDidFinishPickingAssets(
    AssetPickerController&, const std::vector<ui::Ref<Asset>>& assets)
{
    std::vector<fd::Ref<gfx::Image>> pictures;
    for (const auto& asset : assets) {
        // A null asset, or one without a full screen image, is skipped, and the others keep their
        // order.
        if (auto image = asset ? asset->fullScreenImage() : nullptr)
            pictures.push_back(image);
    }
    appendPictures(pictures);
}

// The limit is enforced here for both sources. With seven pictures held and four passed in, the
// first two are added and the rest dropped.
void SchoolNoticeComposeViewController::appendPictures(const std::vector<fd::Ref<gfx::Image>>& pictures)
{
    for (const auto& picture : pictures) {
        if (arrPic_.size() >= kMostPhotos)
            break;
        arrPic_.push_back(picture);
    }
    sizeToFit();
}

// The checks run in order, text before recipients, and the first failure shows its message and
// stops. Nothing is sent until both pass, and the text then goes out as typed, not trimmed here.
void SchoolNoticeComposeViewController::actionSubmit()
{
    if (withPhotos())
        view().endEditing(true);
    const std::string content = txtContent_->text();
    if (NSStringTrim::isNull(fd::Value(content))) {
        QandeliOSUtil::showTextHUD("请输入内容", viewRef());
        if (withPhotos())
            txtContent_->becomeFirstResponder();
        return;
    }
    if (noRecipients()) {
        QandeliOSUtil::showTextHUD("请选择发送范围", viewRef());
        return;
    }
    const std::string strJson = sendTargetSetJson(*arrSUser(), *arrSOrgin(), {}, specialOrginDic()["SpecialOrginKey"]);
    // The HUD goes up before send, so that replied, which hides it, cannot run ahead of it.
    if (withPhotos())
        QandeliOSUtil::showLoadingHUD("提交中...", viewRef(), 60);
    send(strJson, content);
}

// The weak reference keeps a pending request from holding the screen alive; if the screen has
// gone, the reply is ignored.
QandelCallback SchoolNoticeComposeViewController::replyCallback()
{
    fd::Weak<SchoolNoticeComposeViewController> weak = fd::weakAs<SchoolNoticeComposeViewController>(this);
    return [weak](const QandelResult& result) {
        if (auto self = weak.lock())
            self->replied(result);
    };
}

void SchoolNoticeComposeViewController::replied(const QandelResult& result)
{
    if (withPhotos())
        QandeliOSUtil::hideHUD();
    // A refusal leaves everything as typed, for another try.
    if (!QandeliOSUtil::handleMessage(result, viewRef())) {
        // refusalMessage may give nothing, in which case no text is shown here, but the screen
        // still stays open.
        if (const std::optional<std::string> message = refusalMessage(result, "发送失败"))
            QandeliOSUtil::showTextHUD(*message, viewRef());
        return;
    }
    returnParent();
    // The success text is not tied to this screen's view, because returnParent has just been told
    // to leave it.
    QandeliOSUtil::showTextHUD("发表成功");
}

void HomeworkAddViewController::send(const std::string& strJson, const std::string& content)
{
    // Unlike the healthcare notice, this request also carries the pictures, in the order they were
    // added.
    HomeworkAddRequest::Instance()->HomeworkAdd(replyCallback(), contactsCurrentUserID(), strJson, "", content,
                                                arrPic());
}

} // namespace tov
