// The announcement detail and its answers.
#include "screens/school/AnnoucementDetailViewController.h"

#include "core/Tool.h"
#include "core/requests/post/PostBoolTypeFeedBackRequest.h"
#include "core/requests/post/PostBoolTypeItemRequest.h"
#include "core/requests/post/PostChooseTypeFeedBackRequest.h"
#include "core/requests/post/PostOptionTypeItemRequest.h"
#include "core/requests/post/PostTextTypeFeedBackRequest.h"
#include "core/session/AuthorityHelper.h"
#include "core/text/NSStringTrim.h"
#include "foundation/Conversions.h"
#include "foundation/RuntimeDefinition.h"
#include "model/post/PostBoolTypeItemResponse.h"
#include "model/post/PostOptionTypeItemResponse.h"
#include "screens/ScreenNav.h"
#include "screens/school/AnnoucementVoteCell.h"
#include "screens/school/AnnounceFeedbackListViewController.h"
#include "screens/school/FeedBackType.h"
#include "screens/school/SchoolScreens.h"
#include "ui/ViewCategories.h"
#include "ui/WebImageViewLoad.h"
#include "uikit/NamedImages.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cstdio>

namespace tov {

// Shows one announcement and collects the reader's answer: a yes/no choice, a free text or a vote.
// viewDidLoad builds the views with the optional ones hidden, then BindData fills them from data_
// and, by feedback type, reveals the text field or requests the options. Layout is repeated
// through sizeToFit whenever a height becomes known, namely after binding, after the web body
// loads and after options arrive. canFeedBack_ decides whether answering controls appear, while
// arrVoteData_ keeps the loaded options for the table and the results screen. The three answer
// replies meet in answered, which closes the screen on success.
TOV_DEFINE_OBJECT(AnnoucementDetailViewController);

namespace {

constexpr double kDetailCardWidth = 300;
// The card width less a 10-point margin on both sides: 300 - 2 * 10 = 280.
constexpr double kDetailInnerWidth = 280;
constexpr double kDetailBarHeight = 50;

using Custom = UIViewCustom;

fd::Ref<CornerRadiusButton> detailButton(std::string title, ui::Rect frame)
{
    auto button = fd::make<CornerRadiusButton>(frame);
    button->setTitle(std::move(title), ui::UIControlState::Normal);
    button->setTitleColor(ui::Color::white(), ui::UIControlState::Normal);
    button->titleLabel().setFont(gfx::Font::systemFont(16));
    // The colour is set as a background image because that can differ by control state;
    // viewDidLoad adds another image for the highlighted state.
    button->setBackgroundImage(Tool::imageWithColor(Tool::StringToRGBColor("#009be6")), ui::UIControlState::Normal);
    return button;
}

// A bar across the bottom of the screen.
fd::Ref<ui::UIView> detailBottomBar(const ui::UIView& root)
{
    // With a root 568 points high the bar starts at 568 - 50 = 518. The flexible top margin below
    // keeps it at the bottom if the root's height changes later.
    auto bar = fd::make<ui::UIView>(
        ui::Rect{{0, root.bounds().size.height - kDetailBarHeight}, {root.bounds().size.width, kDetailBarHeight}});
    bar->setBackgroundColor(ui::Color::white().withAlpha(0.96));
    bar->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleTopMargin | ui::UIViewAutoresizing::FlexibleWidth);
    // Stays out of sight until the post's type and the user's rights call for it; sizeToFit also
    // reads this flag to decide whether to reserve room.
    bar->setHidden(true);
    return bar;
}

bool detailHasRole(const fd::Ref<UserLoginResponseObj>& user, int roleId)
{
    // Null entries in the role list are skipped. The user itself is dereferenced unchecked, so
    // callers must pass a non-null one.
    return std::any_of(user->Roles.begin(), user->Roles.end(),
                       [roleId](const auto& role) { return role && role->RoleID.intValue() == roleId; });
}

// Splits at every occurrence of the separator.
std::vector<std::string> detailSplit(std::string_view text, std::string_view separator)
{
    // With a separator of three spaces, "North   Ann" gives {"North", "Ann"}. Text without the
    // separator comes back as one piece, and empty text as one empty piece, so the result is never
    // empty. The separator must not be empty, or the search would find the same position forever.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

} // namespace

std::string AnnoucementDetailViewController::bodyPage(std::string_view content)
{
    char size[32];
    // Produces "15.000000", nine characters plus the terminator, which fits the 32-byte buffer.
    std::snprintf(size, sizeof size, "%f", 15.0);
    return std::string("<html> \n<head> \n<style type=\"text/css\"> \nbody {font-size: ") + size +
           "; color: #3b3b3b;LINE-HEIGHT: 24px}\n</style> \n</head> \n<body>" + std::string(content) +
           "</body> \n</html>";
}

void AnnoucementDetailViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    const fd::Ref<UserLoginResponseObj> user = school::currentUser();
    // A user with role 9 gets the plain title bar; other users also get the button on the right
    // that opens the feedback list.
    if (detailHasRole(user, 9)) {
        school::showNav(*this, "公告详情");
    } else {
        showNavWithTitle("公告详情", ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"),
                         ImageBarButtonItem::action(&BaseViewController::returnParent), ui::NamedImages::named("查看反馈信息"),
                         ImageBarButtonItem::action(&AnnoucementDetailViewController::actionShowFeedbackList));
        nameBackButton(*this);
        // The picture's name is what a person (or a test) finds it by.
        if (auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(navigationItem().rightBarButtonItem()))
            item->customButton()->setAccessibilityLabel("查看反馈信息");
    }
    // Has to be settled before BindData, which reads canFeedBack_ to decide whether to reveal the
    // text field or the vote bar. The option replies read it again later.
    if (AuthorityHelper::checkSecondaryRight(user->Roles))
        canFeedBack_ = false;
    // buildViews must come first because BindData dereferences the views it creates. BindData ends
    // in sizeToFit, which uses mainScrollView() before setMainSubView runs, so the scroll view
    // must already be available at that point.
    buildViews();
    BindData();
    setMainSubView(mainView_);
    view().bringSubviewToFront(boolView_.get());
    const auto pressed = Tool::imageWithColor(Color::rgb(219 / 255.0, 146 / 255.0, 24 / 255.0));
    for (ui::UIButton* button :
         {static_cast<ui::UIButton*>(btnNo_.get()), static_cast<ui::UIButton*>(btnYes_.get()),
          static_cast<ui::UIButton*>(btnVote_.get()), static_cast<ui::UIButton*>(btnSubmit_.get())})
        button->setBackgroundImage(pressed, ui::UIControlState::Highlighted);
}

void AnnoucementDetailViewController::buildViews()
{
    // The frames given here are mostly starting values: BindData sizes the title and author line,
    // and sizeToFit restacks what lies below them.
    ui::UIView& root = view();
    root.setBackgroundColor(ui::Color::hex(0xebebf1));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 200}});

    contentView_ = fd::make<CornerRadiusButton>(ui::Rect{{10, 10}, {kDetailCardWidth, 180}});
    contentView_->setBackgroundColor(ui::Color::white());
    mainView_->addSubview(contentView_);

    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{10, 12}, {kDetailInnerWidth, 22}});
    lblTitle_->setFont(gfx::Font::boldSystemFont(18));
    lblTitle_->setTextColor(ui::Color::hex(0x3b3b3b));
    // Zero lets the title wrap over as many lines as it needs; the height measured in BindData
    // relies on this.
    lblTitle_->setNumberOfLines(0);
    contentView_->addSubview(lblTitle_);

    btnAuthor_ = fd::make<ui::UIButton>(ui::Rect{{10, 52}, {100, 18}});
    btnAuthor_->titleLabel().setFont(gfx::Font::systemFont(13));
    btnAuthor_->setTitleColor(ui::Color::hex(0x009be6), ui::UIControlState::Normal);
    // The handlers below receive the screen as an argument, so the closures themselves capture no
    // reference to it.
    const auto self = std::static_pointer_cast<AnnoucementDetailViewController>(shared_from_this());
    using Screen = AnnoucementDetailViewController;
    btnAuthor_->addAction<Screen>(
        self, [](Screen& s, ui::UIControl&) { s.actionShowUser(); }, ui::UIControlEvents::TouchUpInside);
    contentView_->addSubview(btnAuthor_);

    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{120, 52}, {120, 18}});
    lblTime_->setFont(gfx::Font::systemFont(13));
    lblTime_->setTextColor(ui::Color::grey(0.55));
    contentView_->addSubview(lblTime_);

    faceImage_ = fd::make<ui::UIImageView>(ui::Rect{{10, 80}, {kDetailInnerWidth, 160}});
    // Aspect fill scales the picture until it covers the frame, so parts of it can reach outside;
    // clipping on the next line keeps them off the text around it.
    faceImage_->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
    faceImage_->setClipsToBounds(true);
    faceImage_->setHidden(true);
    contentView_->addSubview(faceImage_);

    webViewContent_ = fd::make<ui::UIWebView>(ui::Rect{{10, 80}, {kDetailInnerWidth, 30}});
    // Set before BindData loads the page, so that webViewDidFinishLoad is heard and the body gets
    // its real height.
    webViewContent_->setDelegate(fd::weakAs<ui::UIWebViewDelegate>(this));
    contentView_->addSubview(webViewContent_);

    lblCampus_ = fd::make<ui::UILabel>(ui::Rect{{10, 120}, {kDetailInnerWidth, 18}});
    lblCampus_->setFont(gfx::Font::systemFont(13));
    lblCampus_->setTextColor(ui::Color::grey(0.55));
    contentView_->addSubview(lblCampus_);

    feedbackView_ = fd::make<ui::UIView>(ui::Rect{{10, 0}, {kDetailCardWidth, 160}});
    feedbackView_->setBackgroundColor(ui::Color::white());
    // Revealed by BindData only for a text-type post that this user may answer. sizeToFit and
    // scrollToFeedback both go by this flag.
    feedbackView_->setHidden(true);
    roundCorners(*feedbackView_);
    txtFeedback_ = fd::make<PlaceholderTextView>(ui::Rect{{10, 10}, {kDetailInnerWidth, 92}});
    txtFeedback_->setFont(gfx::Font::systemFont(15));
    Tool::roundTextView(*txtFeedback_);
    txtFeedback_->setAccessibilityLabel("txtFeedback");
    feedbackView_->addSubview(txtFeedback_);
    btnSubmit_ = detailButton("提交", ui::Rect{{10, 112}, {kDetailInnerWidth, 38}});
    btnSubmit_->addAction<Screen>(
        self, [](Screen& s, ui::UIControl&) { s.actionSubmitText(); }, ui::UIControlEvents::TouchUpInside);
    feedbackView_->addSubview(btnSubmit_);
    mainView_->addSubview(feedbackView_);

    // Both bars are children of the root and not of mainView_, so they stay in place while the
    // content scrolls. sizeToFit adds space under the content to make up for the part they cover.
    voteView_ = detailBottomBar(root);
    btnVote_ = detailButton("投票", ui::Rect{{10, 6}, {300, 38}});
    btnVote_->addAction<Screen>(
        self, [](Screen& s, ui::UIControl&) { s.actionVote(); }, ui::UIControlEvents::TouchUpInside);
    voteView_->addSubview(btnVote_);
    root.addSubview(voteView_);

    boolView_ = detailBottomBar(root);
    // On a 320-point width the two buttons share the bar evenly: 10 to 155 and 165 to 310, with 10
    // points between them and at the edges.
    btnYes_ = detailButton("", ui::Rect{{10, 6}, {145, 38}});
    btnNo_ = detailButton("", ui::Rect{{165, 6}, {145, 38}});
    // Both buttons share one handler, which tells them apart by the tag that
    // PostBoolTypeItemResponse stores in them.
    btnYes_->addTarget(self, &AnnoucementDetailViewController::actionBool, ui::UIControlEvents::TouchUpInside);
    btnNo_->addTarget(self, &AnnoucementDetailViewController::actionBool, ui::UIControlEvents::TouchUpInside);
    boolView_->addSubview(btnYes_);
    boolView_->addSubview(btnNo_);
    root.addSubview(boolView_);
}

void AnnoucementDetailViewController::BindData()
{
    // An empty record stands in when no post was set, so the code below, and the answer actions
    // that read data_->PostID, can dereference data_.
    if (!data_)
        data_ = fd::make<PostRecord>();
    const PostRecord& post = *data_;
    webViewContent_->setBackgroundColor(ui::Color::clear());
    webViewContent_->setOpaque(false);

    if (!NSStringTrim::isNull(post.P_FaceUrl)) {
        // Unhiding also moves the layout: sizeToFit places the body under the picture when it is
        // visible and under the author button otherwise.
        faceImage_->setHidden(false);
        Tool::setImageWithCache(post.P_FaceUrl.text(), faceImage_, ui::NamedImages::named("img_list2"));
    }

    lblTitle_->setText(std::string(post.P_Title.text()));
    // The title takes the height it needs, up to 100 points: a measured 44 stays 44, while 130
    // would be cut to 100. The lines below are positioned from its bottom edge.
    Custom::setHeight(*lblTitle_, std::min(100.0, lblTitle_->sizeThatFits({kDetailInnerWidth, 100}).height));

    // The body as the server sent it; the web view keeps a safe subset and runs no script.
    webViewContent_->loadHTMLString(bodyPage(post.P_PostContent.text()));

    // The author field carries two values separated by three spaces, so "North   Ann" puts "North"
    // in the campus label and "Ann" in the button. With fewer than two pieces neither is filled,
    // and pieces after the second are ignored.
    const std::vector<std::string> author = detailSplit(post.P_Author.text(), "   ");
    if (author.size() > 1) {
        lblCampus_->setText(author[0]);
        btnAuthor_->setTitle("发件人:" + author[1], ui::UIControlState::Normal);
        // The label is fitted to the new title first, because the button then copies its size; the
        // tappable area thus matches the visible name.
        btnAuthor_->titleLabel().sizeToFit();
        Custom::setSize(*btnAuthor_, Custom::size(&btnAuthor_->titleLabel()));
        Custom::setTop(*btnAuthor_, Custom::bottom(lblTitle_.get()) + 17.5);
    }

    // A creation time that yields no formatted date leaves the label blank.
    lblTime_->setText(NSStringTrim::getStringDateWithFormat(post.CreateOn.text(), "yyyy-MM-dd HH:mm").value_or(""));
    lblTime_->sizeToFit();
    // Depends on the author button's final width and position, so it must follow the block above:
    // a right edge at 130 puts the time at 140.
    Custom::setLeft(*lblTime_, Custom::right(btnAuthor_.get()) + 10);
    Custom::setTop(*lblTime_, Custom::bottom(lblTitle_.get()) + 18);
    Custom::setTop(*faceImage_, Custom::bottom(btnAuthor_.get()) + 10);

    // The request callbacks hold the screen weakly: a pending request does not keep it alive, and
    // a reply that comes after it is gone is dropped.
    fd::Weak<AnnoucementDetailViewController> weak = fd::weakAs<AnnoucementDetailViewController>(this);
    switch (feedBackTypeOf(post.P_FeedBackType)) {
    case FeedBackType::Bool:
        // Requested even when the user may not answer, because actionShowFeedbackList hands the
        // loaded options to the results screen. The bar itself waits for the reply.
        PostBoolTypeItemRequest::Instance()->PostBoolTypeItem(
            [weak](const QandelResult& r) {
                if (auto self = weak.lock())
                    self->PostBoolTypeItemResponse(r);
            },
            post.PostID);
        break;
    case FeedBackType::Text:
        // A text answer has no options to load, so its field can appear at once, before the
        // sizeToFit call at the end positions it.
        if (canFeedBack_) {
            feedbackView_->setHidden(false);
            txtFeedback_->setPlaceholder("请输入反馈内容");
            endEditingOnTapsOutsideTheAnswer();
        }
        break;
    case FeedBackType::Vote:
        // As with the yes/no type, the options are loaded whatever the user's rights; the reply
        // handler builds the table only if answering is allowed.
        PostOptionTypeItemRequest::Instance()->PostOptionTypeItem(
            [weak](const QandelResult& r) {
                if (auto self = weak.lock())
                    self->PostOptionTypeItemResponse(r);
            },
            post.PostID);
        // The bar appears before the options have arrived, so sizeToFit must cope with a visible
        // voteView_ and no voteTable_. A tap on it in the meantime only brings up the prompt to
        // choose, since postOptionID_ is still unset.
        if (canFeedBack_) {
            voteView_->setHidden(false);
            view().bringSubviewToFront(voteView_.get());
        }
        break;
    case FeedBackType::None: break;
    }
    // A first layout with the web view's provisional height; webViewDidFinishLoad repeats it once
    // the body has been measured.
    sizeToFit();
}

void AnnoucementDetailViewController::endEditingOnTapsOutsideTheAnswer()
{
    // A tap in the answer's own field must not take the keyboard away again.
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    // The recognizer covers the whole view, so touches must still be delivered to the buttons and
    // other controls under it.
    tap->setCancelsTouchesInView(false);
    fd::Weak<AnnoucementDetailViewController> weak = fd::weakAs<AnnoucementDetailViewController>(this);
    tap->addTarget(weak_from_this(), [weak](ui::UIGestureRecognizer& recognizer) {
        auto self = weak.lock();
        if (!self || recognizer.state() != ui::UIGestureRecognizerState::Recognized)
            return;
        // The location is taken in the text view's own coordinates, which is what pointInside
        // expects.
        if (self->txtFeedback_->pointInside(recognizer.locationInView(self->txtFeedback_.get()), nullptr))
            return;
        self->view().endEditing(true);
    });
    view().addGestureRecognizer(tap);
}

void AnnoucementDetailViewController::viewWillAppear(bool animated)
{
    BaseScrollViewController::viewWillAppear(animated);
    // Only a text post has a field that the keyboard could cover, so the other types need no
    // subscription.
    if (feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value()) != FeedBackType::Text)
        return;
    // After the base class has shortened the scroll view (it heard the notice first).
    fd::Weak<AnnoucementDetailViewController> weak = fd::weakAs<AnnoucementDetailViewController>(this);
    keyboardShown_ = fd::NotificationCenter::defaultCenter().subscribe(ui::kUIKeyboardWillShowNotification, fd::Value(),
                                                                       [weak](const fd::Notification&) {
                                                                           if (auto self = weak.lock())
                                                                               self->scrollToFeedback();
                                                                       });
}

void AnnoucementDetailViewController::scrollToFeedback()
{
    // The field stays hidden for a user who may not answer a text post, and then there is nothing
    // to scroll to. The frame is in mainView_'s coordinates, which match the scroll view's content
    // as long as mainView_ sits at its origin.
    if (feedbackView_ && !feedbackView_->isHidden())
        mainScrollView()->scrollRectToVisible(feedbackView_->frame(), true);
}

void AnnoucementDetailViewController::sizeToFit()
{
    // Works from top to bottom, since each position is taken from the bottom edge of the view
    // above it; changing the order would use stale edges. It reads the current frames and can be
    // run again whenever a height changes.
    const double bodyTop =
        faceImage_->isHidden() ? Custom::bottom(btnAuthor_.get()) + 10 : Custom::bottom(faceImage_.get()) + 5;
    Custom::setTop(*webViewContent_, bodyTop);
    lblCampus_->sizeToFit();
    Custom::setTop(*lblCampus_, Custom::bottom(webViewContent_.get()) + 10);
    // The campus label is the last item in the card, so its bottom edge sets the card's height: a
    // label ending at 300 gives 305.
    Custom::setHeight(*contentView_, Custom::bottom(lblCampus_.get()) + 5);

    if (!feedbackView_->isHidden()) {
        Custom::setTop(*feedbackView_, Custom::bottom(contentView_.get()) + 15);
        Custom::setHeight(*mainView_, Custom::bottom(feedbackView_.get()) + 5);
    } else {
        Custom::setHeight(*mainView_, Custom::bottom(contentView_.get()) + 5);
    }
    // Overrides the height set just above, because the table sits below the card and the content
    // must reach past it.
    if (voteTable_) {
        Custom::setTop(*voteTable_, Custom::bottom(contentView_.get()) + 5);
        Custom::setHeight(*mainView_, Custom::bottom(voteTable_.get()) + 5);
    }
    // Room for the bar over the bottom of the screen.
    if (!voteView_->isHidden()) {
        // Lets the last row scroll clear of the bar: a table ending at 400 gives a content height
        // of 400 + 5 + 50 = 455. Before the options arrive, the card's bottom edge is used
        // instead.
        const double above = voteTable_ ? Custom::bottom(voteTable_.get()) : Custom::bottom(contentView_.get());
        // One post has one feedback type, so at most one of the two bars is visible.
        Custom::setHeight(*mainView_, above + 5 + Custom::height(voteView_.get()));
    } else if (!boolView_->isHidden()) {
        Custom::setHeight(*mainView_, Custom::bottom(contentView_.get()) + 5 + Custom::height(boolView_.get()));
    }
    // Has to come last, after mainView_ has its final height, or the scroll range would be that of
    // the previous layout.
    mainScrollView()->setContentSize(mainView_->frame().size);
}

void AnnoucementDetailViewController::webViewDidFinishLoad(ui::UIWebView& webView)
{
    // The body's height is known only once the page is laid out, so it is asked from the page
    // itself. A reported 200 makes the web view 210 high, and sizeToFit then moves everything
    // below it.
    const int height = fd::textIntValue(webView.stringByEvaluatingJavaScriptFromString("document.body.offsetHeight"));
    Custom::setHeight(webView, height + 10);
    sizeToFit();
}

void AnnoucementDetailViewController::PostBoolTypeItemResponse(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    // The tov:: prefix is needed because this method has the same name as the reply type and hides
    // it inside the class.
    auto reply = std::dynamic_pointer_cast<tov::PostBoolTypeItemResponse>(*result);
    if (!reply)
        return;
    // Stored before the checks below, so the results screen can receive the options even if the
    // two buttons cannot be set up or the user may not answer.
    arrVoteData_.assign(reply->List.begin(), reply->List.end());
    // The two buttons need two non-null options; with fewer, the bar stays hidden.
    if (reply->List.size() < 2 || !reply->List[0] || !reply->List[1])
        return;
    btnYes_->setTitle(std::string(reply->List[0]->O_Content.text()), ui::UIControlState::Normal);
    // The tag carries the option's id to actionBool, which sends the tag of whichever button was
    // tapped.
    btnYes_->setTag(reply->List[0]->PostBoolOptionID.intValue());
    btnNo_->setTitle(std::string(reply->List[1]->O_Content.text()), ui::UIControlState::Normal);
    btnNo_->setTag(reply->List[1]->PostBoolOptionID.intValue());
    if (canFeedBack_) {
        boolView_->setHidden(false);
        // The bar has just become visible, so the content needs the extra room for it.
        sizeToFit();
    }
}

void AnnoucementDetailViewController::PostOptionTypeItemResponse(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    auto reply = std::dynamic_pointer_cast<tov::PostOptionTypeItemResponse>(*result);
    if (!reply)
        return;
    // Kept for users who may not answer too, since the results screen uses it; only the table
    // below is limited to those who may.
    arrVoteData_.assign(reply->List.begin(), reply->List.end());
    if (!canFeedBack_)
        return;
    // A repeated reply replaces the table; otherwise the old one would remain underneath the new
    // one.
    if (voteTable_)
        voteTable_->removeFromSuperview();
    // The table does not scroll itself, so it must be tall enough for all its rows: at a row
    // height of 40, three options need 120. The outer scroll view does the scrolling.
    voteTable_ = fd::make<ui::UITableView>(
        ui::Rect{{Custom::left(contentView_.get()), Custom::bottom(contentView_.get()) + 5},
                 {Custom::width(contentView_.get()), AnnoucementVoteCell::RowHeight() * arrVoteData_.size()}});
    voteTable_->setScrollEnabled(false);
    voteTable_->setShowsVerticalScrollIndicator(false);
    voteTable_->setShowsHorizontalScrollIndicator(false);
    voteTable_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    voteTable_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    voteTable_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    roundCorners(*voteTable_);
    mainView_->addSubview(voteTable_);
    sizeToFit();
}

int AnnoucementDetailViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    return static_cast<int>(arrVoteData_.size());
}

fd::Ref<ui::UITableViewCell> AnnoucementDetailViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                    ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<AnnoucementVoteCell>(
        table.dequeueReusableCellWithIdentifier(AnnoucementVoteCell::kReuseIdentifier));
    if (!cell)
        cell = fd::make<AnnoucementVoteCell>();
    cell->setAccessoryType(ui::UITableViewCellAccessoryType::None);
    cell->setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    const auto row = static_cast<std::size_t>(indexPath.row);
    // The list holds records of a common base type, so the cast picks out vote options; a row
    // outside the list or an entry of another type sets no title.
    if (row < arrVoteData_.size()) {
        if (auto* option = dynamic_cast<PostOptionRecord*>(arrVoteData_[row].get()))
            cell->lblTitle().setText(std::string(option->O_Content.text()));
    }
    return cell;
}

double AnnoucementDetailViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    // Must agree with the height used to size the table in PostOptionTypeItemResponse, or rows
    // would be cut off or leave a gap.
    return AnnoucementVoteCell::RowHeight();
}

void AnnoucementDetailViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<AnnoucementVoteCell>(table.cellForRowAtIndexPath(indexPath));
    const auto row = static_cast<std::size_t>(indexPath.row);
    // A row outside the list gives null, as does an entry that is not a vote option, and the tap
    // is then ignored.
    auto* option = row < arrVoteData_.size()
                       ? dynamic_cast<tov::PostOptionTypeItemResponseList*>(arrVoteData_[row].get())
                       : nullptr;
    if (!cell || !option)
        return;
    // The check button's enabled state is used in reverse: disabled means chosen. The first tap
    // turns it from enabled to disabled and stores the option's id; a second tap on the same row
    // enables it again and falls through to clear the choice.
    cell->btnCheck().setEnabled(!cell->btnCheck().isEnabled());
    if (!cell->btnCheck().isEnabled()) {
        postOptionID_ = option->PostOptionID;
        return;
    }
    // The chosen row tapped again: no choice, and no check mark left on it.
    postOptionID_ = fd::Value();
    // Drops the table's own selection as well, so that it agrees with the cleared postOptionID_.
    table.deselectRowAtIndexPath(indexPath, false);
    cell->setNeedsLayout();
}

void AnnoucementDetailViewController::didDeselectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    // Runs for the row that loses the selection when another is picked. postOptionID_ is left
    // alone here because didSelectRowAtIndexPath writes the new choice. If the table has no cell
    // for the row, there is nothing to reset.
    if (auto cell = std::dynamic_pointer_cast<AnnoucementVoteCell>(table.cellForRowAtIndexPath(indexPath))) {
        cell->btnCheck().setEnabled(true);
        cell->setNeedsLayout();
    }
}

void AnnoucementDetailViewController::actionBool(ui::UIControl& sender)
{
    fd::Weak<AnnoucementDetailViewController> weak = fd::weakAs<AnnoucementDetailViewController>(this);
    PostBoolTypeFeedBackRequest::Instance()->PostBoolTypeFeedBack(
        [weak](const QandelResult& r) {
            if (auto self = weak.lock())
                self->PostBoolTypeFeedBackResponse(r);
        },
        school::currentUser()->UserID, data_->PostID, fd::Value(static_cast<std::int64_t>(sender.tag())));
}

void AnnoucementDetailViewController::actionVote()
{
    // Nil both before a first choice and after the chosen row was tapped again, so an undone vote
    // cannot be sent.
    if (postOptionID_.isNilOrNull()) {
        QandeliOSUtil::showTextHUD("请选择投票选项", viewRef());
        return;
    }
    fd::Weak<AnnoucementDetailViewController> weak = fd::weakAs<AnnoucementDetailViewController>(this);
    PostChooseTypeFeedBackRequest::Instance()->PostChooseTypeFeedBack(
        [weak](const QandelResult& r) {
            if (auto self = weak.lock())
                self->PostChooseTypeFeedBackResponse(r);
        },
        school::currentUser()->UserID, data_->PostID, postOptionID_);
}

void AnnoucementDetailViewController::actionSubmitText()
{
    const std::string text = txtFeedback_->text();
    // The check only decides whether to send; the text goes out exactly as typed.
    if (NSStringTrim::isNull(fd::Value(text))) {
        QandeliOSUtil::showTextHUD("请输入反馈内容", viewRef());
        return;
    }
    fd::Weak<AnnoucementDetailViewController> weak = fd::weakAs<AnnoucementDetailViewController>(this);
    PostTextTypeFeedBackRequest::Instance()->PostTextTypeFeedBack(
        [weak](const QandelResult& r) {
            if (auto self = weak.lock())
                self->PostTextTypeFeedBackResponse(r);
        },
        school::currentUser()->UserID, data_->PostID, fd::Value(text));
}

void AnnoucementDetailViewController::answered(const QandelResult& result, std::string_view message)
{
    // On failure the screen stays open with the entered answer still in place, so the user can try
    // again.
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    // The message is shown without a view argument, unlike the prompts above, because this screen
    // is on its way out and would take a message attached to it along.
    returnParent();
    QandeliOSUtil::showTextHUD(message);
}

void AnnoucementDetailViewController::PostBoolTypeFeedBackResponse(const QandelResult& result)
{
    answered(result, "提交成功");
}

void AnnoucementDetailViewController::PostChooseTypeFeedBackResponse(const QandelResult& result)
{
    answered(result, "投票成功");
}

void AnnoucementDetailViewController::PostTextTypeFeedBackResponse(const QandelResult& result)
{
    answered(result, "提交成功");
}

void AnnoucementDetailViewController::actionShowFeedbackList()
{
    auto results = fd::make<AnnounceFeedbackListViewController>();
    results->setData(data_);
    // A text post has no options to pass on. For the other two types the list may still be empty
    // if the options reply has not arrived when the button is tapped.
    const FeedBackType type = feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value());
    if (type == FeedBackType::Bool)
        results->setBoolTypeItemData(arrVoteData_);
    else if (type == FeedBackType::Vote)
        results->setOptionTypeItemData(arrVoteData_);
    pushScreen(navigationController(), results, BottomBar::Hidden);
}

void AnnoucementDetailViewController::actionShowUser()
{
    // Uses the post's author id, not the name shown on the button, and does nothing while no post
    // is set.
    if (data_)
        school::showProfile(navigationController(), data_->P_UserID);
}

} // namespace tov
