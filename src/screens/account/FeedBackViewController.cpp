// The feedback screen.
#include "screens/account/FeedBackViewController.h"

#include "core/image/Color.h"
#include "core/requests/user/FeedBackSumbitRequest.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/ScreenNav.h"
#include "ui/PlaceholderTextView.h"
#include "uikit/NamedImages.h"
#include "uikit/UIImageView.h"

namespace tov {

TOV_DEFINE_OBJECT(FeedBackViewController);

void FeedBackViewController::viewDidLoad()
{
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, "意见反馈");
    setNavRightTitleWithAction("提交", weak_from_this(), ImageBarButtonItem::action(&FeedBackViewController::actionSubmit));

    // The box spans 10 to 200 in height, which leaves 20 points below it. The text view is 5
    // points smaller on each side, so the text keeps clear of the border.
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 220}});
    bgImage_ = fd::make<ui::UIImageView>(ui::Rect{{10, 10}, {300, 190}});
    bgImage_->setBackgroundColor(Color::white());
    bgImage_->layer().setCornerRadius(2);
    bgImage_->layer().setBorderWidth(1);
    bgImage_->layer().setBorderColor(Color::hex(0xd5d5d5));
    mainView_->addSubview(bgImage_);
    txtFeedBack_ = fd::make<PlaceholderTextView>(ui::Rect{{15, 15}, {290, 180}});
    txtFeedBack_->setFont(gfx::Font::systemFont(15));
    // Clear, so that the white box added before it shows through.
    txtFeedBack_->setBackgroundColor(Color::clear());
    txtFeedBack_->setPlaceholder("请输入反馈内容");
    mainView_->addSubview(txtFeedBack_);
    setMainSubView(mainView_);
}

// Puts the keyboard away first; only a refused text gets the focus back.
void FeedBackViewController::actionSubmit()
{
    txtFeedBack_->resignFirstResponder();
    const std::string& text = txtFeedBack_->text();
    // The check only decides whether to send; the text itself goes out as typed, not trimmed.
    if (NSStringTrim::isNull(fd::Value(text))) {
        QandeliOSUtil::showTextHUD("请输入反馈内容");
        txtFeedBack_->becomeFirstResponder();
        return;
    }
    // Without a session the feedback is still sent, with a nil user id.
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    FeedBackSumbitRequest::Instance()->FeedBackSumbit(
        targetCallback(std::static_pointer_cast<FeedBackViewController>(shared_from_this()),
                       &FeedBackViewController::FeedBackSumbitResponse),
        user ? user->UserID : fd::Value(), text);
}

// A failed submission leaves the screen open with the text in place, so it can be sent again; only
// success closes it.
void FeedBackViewController::FeedBackSumbitResponse(const QandelResult& result)
{
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    QandeliOSUtil::showTextHUD("提交成功");
    returnParent();
}

} // namespace tov
