// The space post detail.
#include "screens/school/SpaceDetailViewController.h"

#include "core/image/Color.h"
#include "core/Tool.h"
#include "core/requests/space/SpaceCommentAddRequest.h"
#include "core/requests/space/SpaceCommentListRequest.h"
#include "core/requests/space/SpaceDelRequest.h"
#include "core/requests/space/SpaceGetRequest.h"
#include "core/requests/space/SpaceZanRequest.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceCommentListResponse.h"
#include "model/space/SpaceGetResponse.h"
#include "model/space/SpaceListResponse.h"
#include "model/user/UserLoginResponse.h"
#include "screens/ScreenNav.h"
#include "screens/school/SchoolScreens.h"
#include "screens/school/SpaceCommentCell.h"
#include "screens/school/SpacePost.h"
#include "ui/CornerRadiusViews.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"

#include <utility>

namespace tov {

TOV_DEFINE_OBJECT(SpaceDetailViewController);

namespace {

// Taken off the scroll view's height wherever the comment bar is shown: on loading and when the
// keyboard comes or goes.
constexpr double kSpaceDetailBarHeight = 44;

// Answers false while the school's configuration or its content is not there, so the screen then
// opens read-only.
bool spaceDetailCanPublish()
{
    fd::Ref<GetSchoolConfResponse> conf = GetSchoolConfResponse::GetInstance();
    return conf && conf->Obj && conf->Obj->C_CanPunlish;
}

// The label is for accessibility only. The visible title is set separately, since the like and
// comment titles change with their counts.
fd::Ref<ui::UIButton> spaceDetailButton(ui::Rect frame, const char* label, Color colour)
{
    auto button = fd::make<ui::UIButton>(frame);
    button->setAccessibilityLabel(label);
    button->setTitleColor(colour, ui::UIControlState::Normal);
    button->titleLabel().setFont(gfx::Font::systemFont(13));
    return button;
}

// An empty value when nobody is logged in.
fd::Value spaceDetailUserId()
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    return user ? user->UserID : fd::Value();
}

} // namespace

// The friend post wins when both records are set. The result is null when neither is, so callers
// test it before they read an ID.
fd::Ref<ArticleRecord> SpaceDetailViewController::post() const
{
    if (dataFriendPost_)
        return dataFriendPost_;
    return dataSpace_;
}

// Builds the views but leaves two of them loose: headView_ is put into the first table row by
// cellForRowAtIndexPath(), and commentView_ is added to the screen by viewDidLoad(). The vertical
// positions inside the head are provisional, since sizeToFit() sets them from the content.
void SpaceDetailViewController::buildViews()
{
    auto self = std::static_pointer_cast<SpaceDetailViewController>(shared_from_this());
    const auto on = ui::UIControlEvents::TouchUpInside;
    headView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 160}});
    headView_->setBackgroundColor(Color::white());
    imageHead_ = fd::make<CornerRadiusButton>(ui::Rect{{12, 10}, {40, 40}});
    imageHead_->setAccessibilityLabel("作者头像");
    imageHead_->addAction<SpaceDetailViewController>(
        self, [](SpaceDetailViewController& screen, ui::UIControl&) { screen.actionHeadClick(); }, on);
    headView_->addSubview(imageHead_);
    lblName_ = fd::make<ui::UILabel>(ui::Rect{{62, 10}, {190, 20}});
    lblName_->setFont(gfx::Font::boldSystemFont(15));
    lblName_->setTextColor(Color::hex(0x2f6d9e));
    lblName_->setUserInteractionEnabled(true);
    UIViewWhenTappedBlocks::whenTapped<SpaceDetailViewController>(
        *lblName_, self, [](SpaceDetailViewController& screen) { screen.actionShoPersonalInfo(); });
    headView_->addSubview(lblName_);
    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{62, 32}, {190, 16}});
    lblTime_->setFont(gfx::Font::systemFont(12));
    lblTime_->setTextColor(Color::grey(0.55));
    headView_->addSubview(lblTime_);
    btnDelete_ = spaceDetailButton({{262, 10}, {48, 24}}, "删除", Color::hex(0xd9534f));
    btnDelete_->setTitle("删除", ui::UIControlState::Normal);
    // Stays hidden until BindHeadView() finds that the post is the user's own.
    btnDelete_->setHidden(true);
    btnDelete_->addAction<SpaceDetailViewController>(
        self, [](SpaceDetailViewController& screen, ui::UIControl&) { screen.actionDelete(); }, on);
    headView_->addSubview(btnDelete_);
    // Starts without height; BindHeadView() gives it the height of the text.
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{20, 60}, {265, 0}});
    lblContent_->setNumberOfLines(0);
    lblContent_->setFont(gfx::Font::systemFont(14));
    headView_->addSubview(lblContent_);
    imageMain_ = fd::make<ui::UIImageView>(ui::Rect{{20, 60}, {0, 0}});
    imageMain_->setHidden(true);
    headView_->addSubview(imageMain_);
    imageBaseView_ = fd::make<ui::UIView>(ui::Rect{{20, 60}, {280, 0}});
    headView_->addSubview(imageBaseView_);

    btnView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 36}});
    // Two bars share the same place: this one with working buttons, and cantPublicView_, which
    // only displays the number of likes. viewDidLoad() hides one of them.
    canPublicView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 36}});
    btnZan_ = spaceDetailButton({{150, 3}, {70, 30}}, "赞", Color::hex(0x3a9bd9));
    btnZan_->addAction<SpaceDetailViewController>(
        self, [](SpaceDetailViewController& screen, ui::UIControl&) { screen.actionZan(); }, on);
    canPublicView_->addSubview(btnZan_);
    btnComment_ = spaceDetailButton({{230, 3}, {80, 30}}, "评论", Color::hex(0x3a9bd9));
    btnComment_->addAction<SpaceDetailViewController>(
        self, [](SpaceDetailViewController& screen, ui::UIControl&) { screen.actionComment(); }, on);
    canPublicView_->addSubview(btnComment_);
    btnView_->addSubview(canPublicView_);
    headView_->addSubview(btnView_);
    cantPublicView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 36}});
    btnZan1_ = spaceDetailButton({{230, 3}, {80, 30}}, "赞", Color::grey(0.4));
    btnZan1_->setUserInteractionEnabled(false);
    cantPublicView_->addSubview(btnZan1_);
    headView_->addSubview(cantPublicView_);

    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 160}});
    mainTableView_ = fd::make<ui::UITableView>(ui::Rect{{0, 0}, {320, 160}});
    // The outer scroll view does the scrolling. The table is made as tall as all its rows, so it
    // has nothing to scroll itself.
    mainTableView_->setScrollEnabled(false);
    mainTableView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    mainTableView_->setBackgroundColor(Color::grey(0.95));
    // The screen owns the table, so the table gets only weak references back; strong ones would
    // form a cycle.
    mainTableView_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    mainTableView_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    mainView_->addSubview(mainTableView_);

    commentView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, kSpaceDetailBarHeight}});
    commentView_->setBackgroundColor(Color::grey(0.92));
    txtComment_ = fd::make<ui::UITextField>(ui::Rect{{10, 7}, {240, 30}});
    txtComment_->setBorderStyle(ui::UITextBorderStyle::RoundedRect);
    txtComment_->setFont(gfx::Font::systemFont(14));
    txtComment_->setPlaceholder("写评论...");
    txtComment_->setReturnKeyType(ui::UIReturnKeyType::Send);
    txtComment_->setDelegate(fd::weakAs<ui::UITextFieldDelegate>(this));
    commentView_->addSubview(txtComment_);
    auto send = fd::make<ui::UIButton>(ui::Rect{{255, 7}, {55, 30}});
    send->setTitle("发送", ui::UIControlState::Normal);
    send->setTitleColor(Color::white(), ui::UIControlState::Normal);
    send->setBackgroundColor(Color::hex(0xe5711e));
    send->layer().setCornerRadius(3);
    send->addAction<SpaceDetailViewController>(
        self, [](SpaceDetailViewController& screen, ui::UIControl&) { screen.actionSubmit(); }, on);
    commentView_->addSubview(send);
    // The field's Send key is the button's: held with it until the server answers.
    txtComment_->setReturnKeyControl(send);
}

void SpaceDetailViewController::viewDidLoad()
{
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    startPaging();
    // An empty first page is no news.
    setSaysFirstPageEmpty(false);
    // The next pull asks the empty page again: comments written meanwhile come.
    setEmptyPage(ListPagingRule::EmptyPage::KeepsIndex);
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, "详细资料");
    // Must precede the next two calls, which use the main view and fill the head's labels and
    // buttons.
    buildViews();
    setMainSubView(mainView_);
    BindHeadView();
    view().addSubview(commentView_);
    // Without the right to publish, the comment bar is hidden, the scroll view keeps its full
    // height and addHeader() is not called.
    if (!spaceDetailCanPublish()) {
        canPublicView_->setHidden(true);
        cantPublicView_->setHidden(false);
        commentView_->setHidden(true);
        return;
    }
    canPublicView_->setHidden(false);
    cantPublicView_->setHidden(true);
    commentView_->setHidden(false);
    // The scroll view shrinks first, because the bar's top is then read from its bottom. A height
    // of 460 from the top becomes 416, and the bar fills 416 to 460.
    UIViewCustom::setHeight(*mainScrollView(), UIViewCustom::height(mainScrollView().get()) - kSpaceDetailBarHeight);
    UIViewCustom::setTop(*commentView_, UIViewCustom::bottom(mainScrollView().get()));
    view().bringSubviewToFront(commentView_.get());
    addHeader();
}

// Fills the head from the held record and lays the screen out again. It runs on loading and after
// each change of a count, so every step must bear repeating.
void SpaceDetailViewController::BindHeadView()
{
    fd::Ref<ArticleRecord> record = post();
    std::optional<SpacePost> shown = SpacePost::of(record);
    if (shown) {
        Tool::setImageWithCache(shown->authorAvatar, imageHead_, ui::NamedImages::named("班级"));
        lblName_->setText(shown->authorName);
        if (shown->own)
            btnDelete_->setHidden(false);
        lblTime_->setText(spaceListTime(record->CreateOn));
        btnComment_->setTitle("评论 " + spaceText(record->ComentCount), ui::UIControlState::Normal);
        // Both like buttons get the count, whichever of the two bars is on show.
        btnZan_->setTitle("赞 " + spaceText(record->LikeCount), ui::UIControlState::Normal);
        btnZan1_->setTitle("赞 " + spaceText(record->LikeCount), ui::UIControlState::Normal);
        lblContent_->setAttributedText(NSStringTrim::attributedStringFromStingWithFont(
            spaceText(record->A_Content), gfx::Font::systemFont(14), 8));
        // The width 265 is that of lblContent_'s frame in buildViews(). If the two differ, the
        // measured height no longer fits the text.
        UIViewCustom::setHeight(*lblContent_, spaceTextHeight(record->A_Content, 265));
        BindAttechment(shown->pictures);
    }
    // Runs without a post as well, so the table and the scroll content get a size in any case.
    sizeToFit();
}

void SpaceDetailViewController::BindAttechment(const std::vector<std::string>& pictures)
{
    // BindHeadView() comes here again after a like or a comment; without this, new pictures would
    // pile up on the old ones.
    UIViewCustom::removeAllSubviews(*imageBaseView_);
    // The return also guards photos.back() below, which is undefined on an empty vector.
    if (pictures.empty()) {
        UIViewCustom::setHeight(*imageBaseView_, 0);
        return;
    }
    const auto photos = layoutSpacePhotos(*imageBaseView_, pictures, 5);
    // Takes the last photo's bottom as the bottom of all, so layoutSpacePhotos() must place none
    // lower than the last.
    UIViewCustom::setHeight(*imageBaseView_, UIViewCustom::bottom(photos.back().get()) + 5);
}

// Lays out from top to bottom, each step reading the bottom of the one before, so the order
// matters. With a text 40 high and no pictures, the text ends at 100, the picture area sits at
// 112, the bars at 117, and the head is 117 + 36 = 153 high. Three comments make the table 153 + 3
// * 74 = 375 high, and the main view and the scroll content follow it.
void SpaceDetailViewController::sizeToFit()
{
    ui::UIView* reference = imageBaseView_.get();
    if (imageMain_->isHidden()) {
        UIViewCustom::setTop(*imageBaseView_, UIViewCustom::bottom(lblContent_.get()) + 12);
    } else {
        UIViewCustom::setTop(*imageMain_, UIViewCustom::bottom(lblContent_.get()) + 5);
        reference = imageMain_.get();
    }
    UIViewCustom::setTop(*btnView_, UIViewCustom::bottom(reference) + 5);
    UIViewCustom::setTop(*cantPublicView_, UIViewCustom::bottom(reference) + 5);
    UIViewCustom::setHeight(*headView_, btnView_->isHidden() ? UIViewCustom::bottom(cantPublicView_.get())
                                                              : UIViewCustom::bottom(btnView_.get()));
    UIViewCustom::setHeight(*mainTableView_, UIViewCustom::bottom(headView_.get()) +
                                                 SpaceCommentCell::RowHeight() * static_cast<double>(fakeData().size()));
    // After the head's height is set, as the reload asks heightForRowAtIndexPath() for the first
    // row and gets that height.
    mainTableView_->reloadData();
    UIViewCustom::setHeight(*mainView_, UIViewCustom::bottom(mainTableView_.get()));
    mainScrollView()->setContentSize(mainView_->frame().size);
}

// ---- comment paging ---------------------------------------------------------------------

void SpaceDetailViewController::GetDataSource()
{
    fd::Ref<ArticleRecord> record = post();
    if (!record)
        return;
    // The request's page and size are kept by value and handed back with the reply, so the reply
    // is handled as the page it was asked for.
    const ListPagingRule::Request asked = pageRequest();
    // The pending request does not keep the screen alive; a reply that comes after the screen has
    // gone is dropped.
    fd::Weak<SpaceDetailViewController> weak = std::static_pointer_cast<SpaceDetailViewController>(shared_from_this());
    SpaceCommentListRequest::Instance()->SpaceCommentList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->GetSpaceCommentListCallBack(asked, result);
        },
        record->ArticleID, asked.page, asked.size);
}

void SpaceDetailViewController::GetSpaceCommentListCallBack(const ListPagingRule::Request& asked,
                                                            const QandelResult& result)
{
    if (handleListReply<SpaceCommentListResponse>(asked, result))
        sizeToFit();
}

// showAtLeast_ is 0 in ordinary paging, so the search for more pages below never starts then.
// After a comment it holds the number of rows to reach. With pages of 10 and a goal of 21, full
// pages bringing 10 and 20 rows each ask for the next, and the search ends once 21 are held. A
// page shorter than asked ends it too, even if the goal is not met.
bool SpaceDetailViewController::rowsChanged(const ListPagingRule::Request& asked,
                                            const std::optional<std::vector<Row>>& rows)
{
    // Comes before the scrolling below, which needs the table at its new height with the new rows
    // loaded.
    sizeToFit();
    // After a comment: on to the page that holds it.
    if (fakeData().size() < showAtLeast_ && rows && static_cast<int>(rows->size()) == asked.size) {
        // The next reply comes back to this method, so the pages are fetched one after another.
        // showAtLeast_ is left as it is, for that reply to test.
        GetDataSource();
        return false;
    }
    // The comment just written in sight, above the comment bar (and the keyboard).
    if (std::exchange(showAtLeast_, 0) > 0 && !fakeData().empty())
        showNewestComment();
    // Reached when no further page was asked for. By then std::exchange has reset the goal to 0,
    // so later pages do not scroll the screen again.
    return true;
}

// Needs at least one comment, as an empty list would give row -1; rowsChanged() tests this first.
// The row's rectangle is in the table's coordinates and is converted, because the outer scroll
// view is the one that scrolls.
void SpaceDetailViewController::showNewestComment()
{
    const int newest = static_cast<int>(fakeData().size()) - 1;
    const ui::Rect row =
        mainTableView_->convertRectToView(mainTableView_->rectForRowAtIndexPath({1, newest}), mainScrollView().get());
    mainScrollView()->scrollRectToVisible(row, true);
}

void SpaceDetailViewController::reloadRows()
{
    mainTableView_->reloadData();
}

// ---- table ----------------------------------------------------------------------------------

int SpaceDetailViewController::numberOfSectionsInTableView(ui::UITableView&)
{
    // Section 0 is the head with the post and section 1 the comments. showNewestComment() relies
    // on the comments being section 1.
    return 2;
}

int SpaceDetailViewController::numberOfRowsInSection(ui::UITableView&, int section)
{
    return section == 0 ? 1 : static_cast<int>(fakeData().size());
}

double SpaceDetailViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    // Read from the view at each call, so sizeToFit() must have set the head's height before the
    // table reloads.
    return indexPath.section == 0 ? UIViewCustom::height(headView_.get()) : SpaceCommentCell::RowHeight();
}

double SpaceDetailViewController::heightForHeaderInSection(ui::UITableView&, int)
{
    // sizeToFit() adds up rows only. A header or footer with a height would push the last comment
    // out of the table's frame.
    return 0;
}

double SpaceDetailViewController::heightForFooterInSection(ui::UITableView&, int)
{
    return 0;
}

fd::Ref<ui::UITableViewCell> SpaceDetailViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                             ui::IndexPath indexPath)
{
    if (indexPath.section == 0) {
        fd::Ref<ui::UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("headView");
        if (!cell) {
            cell = fd::make<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "headView");
            cell->setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
            cell->setBackgroundColor(Color::clear());
        }
        // There is one headView_ for the whole screen. If the table makes another cell for it,
        // addSubview moves it over; if it is already in place, nothing is done.
        if (headView_->superview() != &cell->contentView())
            cell->contentView().addSubview(headView_);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<SpaceCommentCell>(table.dequeueReusableCellWithIdentifier("SpaceCommentCell"));
    if (!cell)
        cell = fd::make<SpaceCommentCell>();
    const std::vector<Row>& rows = fakeData();
    // A row outside the list gets an unbound cell, not a null, so the table always has something
    // to show.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size())
        return cell;
    auto comment = std::dynamic_pointer_cast<SpaceCommentListResponseList>(rows[static_cast<std::size_t>(indexPath.row)]);
    if (!comment)
        return cell;
    cell->bind(*comment);
    fd::Weak<SpaceDetailViewController> weak = std::static_pointer_cast<SpaceDetailViewController>(shared_from_this());
    // The block keeps only the writer's ID and a weak screen, so a reused cell holds neither the
    // comment nor the screen.
    const fd::Value writer = comment->A_FromUserID;
    // Set at every binding, replacing the block of the row that the cell showed before.
    cell->setSpaceHeadClickBlock([weak, writer] {
        auto self = weak.lock();
        if (self)
            school::showProfile(self->navigationController(), writer, BottomBar::Shown);
    });
    return cell;
}

// ---- actions --------------------------------------------------------------------------------

void SpaceDetailViewController::actionSubmit()
{
    const std::string text = txtComment_->text();
    // A blank comment is not sent; the hint shows and the field keeps the cursor.
    if (NSStringTrim::isNull(fd::Value(text))) {
        QandeliOSUtil::showTextHUD("请输入评论内容");
        txtComment_->becomeFirstResponder();
        return;
    }
    txtComment_->resignFirstResponder();
    fd::Ref<ArticleRecord> record = post();
    if (!record)
        return;
    // The field keeps the text until the server has the comment.
    SpaceCommentAddRequest::Instance()->SpaceCommentAdd(
        targetCallback(std::static_pointer_cast<SpaceDetailViewController>(shared_from_this()),
                       &SpaceDetailViewController::SpaceCommentAddResponse),
        spaceDetailUserId(), record->ArticleID, text);
}

// On failure it returns at once, leaving the typed text, the rows and the count as they were, so
// the comment can be sent again.
void SpaceDetailViewController::SpaceCommentAddResponse(const QandelResult& result)
{
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    txtComment_->setText("");
    QandeliOSUtil::showTextHUD("提交成功");
    // From the first page again, up to the page that holds the new comment.
    showAtLeast_ = fakeData().size() + 1;
    // The goal must be set before this call, as rowsChanged() reads it when the pages arrive. With
    // 12 comments held it is 13.
    askFirstPageAgain();
    // Raises the number in the head by one without waiting for the pages.
    countOneMore(&ArticleRecord::ComentCount);
}

// Only moves the cursor to the field. The keyboard that follows lifts the bar through
// keyboardWillShow().
void SpaceDetailViewController::actionComment()
{
    txtComment_->becomeFirstResponder();
}

// The count is left alone here; SpaceZanCallBack() raises it only after handleMessage() has
// accepted the reply.
void SpaceDetailViewController::actionZan()
{
    fd::Ref<ArticleRecord> record = post();
    if (!record)
        return;
    SpaceZanRequest::Instance()->SpaceZan(
        targetCallback(std::static_pointer_cast<SpaceDetailViewController>(shared_from_this()),
                       &SpaceDetailViewController::SpaceZanCallBack),
        spaceDetailUserId(), record->ArticleID);
}

void SpaceDetailViewController::SpaceZanCallBack(const QandelResult& result)
{
    if (QandeliOSUtil::handleMessage(result, viewRef()))
        countOneMore(&ArticleRecord::LikeCount);
}

// Takes a pointer to the member, so likes and comments share one routine: a LikeCount of 4 becomes
// 5 and the buttons read "赞 5".
void SpaceDetailViewController::countOneMore(fd::Value ArticleRecord::*count)
{
    fd::Ref<ArticleRecord> record = post();
    if (!record)
        return;
    // One more at once; the server's counts replace it where its reply carries them.
    fd::Value& held = (*record).*count;
    // Written through the reference into the held record itself, so BindHeadView() below already
    // draws the new number.
    held = fd::Value(held.intValue() + 1);
    BindHeadView();
    readPostAgain();
}

// Asks for the post once more; SpaceGetCallBack() takes only the two counts from the reply.
void SpaceDetailViewController::readPostAgain()
{
    fd::Ref<ArticleRecord> record = post();
    if (!record)
        return;
    SpaceGetRequest::Instance()->SpaceGet(
        targetCallback(std::static_pointer_cast<SpaceDetailViewController>(shared_from_this()),
                       &SpaceDetailViewController::SpaceGetCallBack),
        record->ArticleID.stringValue());
}

void SpaceDetailViewController::SpaceGetCallBack(const QandelResult& result)
{
    // A failed reading is passed over in silence, as the head already shows the count raised here.
    if (!result)
        return;
    auto reply = std::dynamic_pointer_cast<tov::SpaceGetResponse>(*result);
    fd::Ref<ArticleRecord> record = post();
    // handleMessage() stands last, so it is called only when there is a usable reply and a post to
    // update.
    if (!reply || !reply->Obj || !record || !QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    // The held record is the list's too: both show the server's counts.
    if (!reply->Obj->LikeCount.isNilOrNull())
        record->LikeCount = reply->Obj->LikeCount;
    if (!reply->Obj->ComentCount.isNilOrNull())
        record->ComentCount = reply->Obj->ComentCount;
    BindHeadView();
}

// Only asks. The answer arrives at clickedButtonAtIndex(), which sends the deletion.
void SpaceDetailViewController::actionDelete()
{
    auto alert = std::make_shared<ui::UIAlertView>("", "确定要删除该说说?", fd::weakAs<ui::UIAlertViewDelegate>(this),
                                                   std::string("取消"), std::vector<std::string>{"确定"});
    alert->show();
}

void SpaceDetailViewController::clickedButtonAtIndex(ui::UIAlertView&, int index)
{
    // Index 0 is "取消" and 1 is "确定". Any other index than 1, or no dataSpace_, sends nothing.
    if (index != 1 || !dataSpace_)
        return;
    SpaceDelRequest::Instance()->SpaceDel(
        targetCallback(std::static_pointer_cast<SpaceDetailViewController>(shared_from_this()),
                       &SpaceDetailViewController::SpaceDelResponse),
        dataSpace_->ArticleID);
}

void SpaceDetailViewController::SpaceDelResponse(const QandelResult& result)
{
    // The screen stays open when the deletion is refused; only an accepted one leads back to the
    // parent.
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    returnParent();
    QandeliOSUtil::showSuccessHUD("删除成功");
}

void SpaceDetailViewController::actionHeadClick()
{
    fd::Ref<ArticleRecord> record = post();
    if (record)
        school::showProfile(navigationController(), record->A_UserID);
}

void SpaceDetailViewController::actionShoPersonalInfo()
{
    // Looks at dataSpace_ first, the reverse of post(); the two differ only when both records are
    // set.
    fd::Ref<ArticleRecord> record = dataSpace_ ? fd::Ref<ArticleRecord>(dataSpace_) : fd::Ref<ArticleRecord>(dataFriendPost_);
    if (record)
        school::showProfile(navigationController(), record->A_UserID, BottomBar::Shown);
}

// ---- keyboard -------------------------------------------------------------------------------

void SpaceDetailViewController::keyboardWillShow(const fd::Notification& notification)
{
    // The base class goes first, since the bar's 44 are taken off the height that it leaves.
    BaseScrollViewController::keyboardWillShow(notification);
    // The null test covers a notification that comes before buildViews(); the hidden bar is the
    // read-only case, which needs no room.
    if (!commentView_ || commentView_->isHidden())
        return;
    // The comment bar sits right above the keyboard.
    UIViewCustom::setHeight(*mainScrollView(), UIViewCustom::height(mainScrollView().get()) - kSpaceDetailBarHeight);
    UIViewCustom::setTop(*commentView_, UIViewCustom::bottom(mainScrollView().get()));
}

void SpaceDetailViewController::keyboardWillHide(const fd::Notification& notification)
{
    BaseScrollViewController::keyboardWillHide(notification);
    if (!commentView_ || commentView_->isHidden())
        return;
    // Starts from the full view height, not the current one, so hiding twice does not take the 44
    // off twice: 460 gives 416 each time.
    UIViewCustom::setHeight(*mainScrollView(), Tool::getMainViewHeight() - kSpaceDetailBarHeight);
    UIViewCustom::setTop(*commentView_, UIViewCustom::bottom(mainScrollView().get()));
}

} // namespace tov
