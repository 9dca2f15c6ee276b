/*
 * Asks for a name and creates a group from it, the current user's ID and the JSON set beforehand.
 * On success it updates the group list found in the navigation stack and pops back to it. A
 * refusal leaves this screen open.
 */
#include "screens/account/AddGroupDoneViewController.h"

#include "core/api/QandeliOSUtil.h"
#include "core/requests/organization/CreateGroupRequest.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/SendReplies.h"
#include "screens/account/ContactScreens.h"
#include "screens/account/GroupViewController.h"
#include "ui/StatusHUD.h"
#include "uikit/UINavigationController.h"

namespace tov {

TOV_DEFINE_OBJECT(AddGroupDoneViewController);

void AddGroupDoneViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    contactsNavigation(*this, "群组名");
    setNavRightTitleWithAction("完成", weak_from_this(), ImageBarButtonItem::action(&AddGroupDoneViewController::actionDone));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 80}});
    txtName_ = fd::make<ui::UITextField>(ui::Rect{{15, 20}, {290, 40}});
    txtName_->setPlaceholder("请输入群组名称");
    txtName_->setBackgroundColor(ui::Color::white());
    txtName_->layer().setCornerRadius(5);
    mainView_->addSubview(txtName_);
    setMainSubView(mainView_);
}

void AddGroupDoneViewController::actionDone()
{
    const std::string name = txtName_->text();
    if (NSStringTrim::isNull(fd::Value(name))) {
        StatusHUD::showErrorWithStatus("请输入群组名称");
        // Focus goes back to the field so that typing can start right after the message.
        txtName_->becomeFirstResponder();
        return;
    }
    fd::Weak<AddGroupDoneViewController> weak = fd::weakAs<AddGroupDoneViewController>(this);
    CreateGroupRequest::Instance()->CreateGroup(
        [weak](const QandelResult& result) {
            // If the screen has gone by the time the reply comes, nothing below runs, the group
            // list's update included.
            auto self = weak.lock();
            if (!self)
                return;
            // A refusal says why at once, over the loading box; the name stays for another try.
            if (!QandeliOSUtil::handleMessage(result, self->viewRef())) {
                if (const std::optional<std::string> message = refusalMessage(result, "创建失败"))
                    QandeliOSUtil::showTextHUD(*message, self->viewRef());
                return;
            }
            auto groups = std::dynamic_pointer_cast<GroupViewController>(contactsFindInStack(*self, "GroupViewController"));
            if (!groups)
                return;
            // The list is updated before the pop. The locked self keeps this screen alive to the
            // end of the callback, even once the stack has let go of it.
            groups->updateData();
            if (auto* navigation = self->navigationController())
                navigation->popToViewController(*groups, true);
            // Shown without this screen's view, which is on its way out.
            QandeliOSUtil::showTextHUD("创建成功!");
        },
        contactsCurrentUserID(), name, userJson_);
}

} // namespace tov
