#include "screens/account/ContactScreens.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "screens/ScreenNav.h"
#include "screens/account/ScreenImages.h"
#include "ui/BaseListViewController.h"
#include "uikit/UINavigationController.h"

namespace tov {

fd::Ref<UserLoginResponseObj> contactsCurrentUser()
{
    return UserSessionManager::GetInstance()->currentUser();
}

fd::Value contactsCurrentUserID()
{
    const auto user = contactsCurrentUser();
    return user ? user->UserID : fd::Value();
}

void contactsNavigation(BaseViewController& screen, std::string title)
{
    screen.showNavWithTitle(std::move(title), screenImage("返回"), screenImage("返回按下"),
                            [](fd::Object& target) {
                                if (auto* self = dynamic_cast<BaseViewController*>(&target))
                                    self->returnParent();
                            },
                            nullptr, nullptr);
}

void contactsMakeTable(BaseListViewController& screen)
{
    auto table = fd::make<ui::UITableView>(screen.view().bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(&screen));
    table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(&screen));
    screen.view().addSubview(table);
    screen.setMainTableView(table);
}

void contactsOpenChat(ui::UINavigationController* navigation, const UserLoginResponseObj& user,
                      const fd::Value& friendJid, const fd::Value& friendName, const fd::Value& friendHeadUrl)
{
    pushScreenNamed(navigation, "VORTalkViewController",
                    {{"loginJid", user.U_LoginName},
                     {"friendJid", friendJid},
                     {"host", fd::Value(VORTalkTransfersCenter::chatHost())},
                     {"loginHeadUrl", user.U_Avatar},
                     {"loginCname", user.U_CName},
                     {"friendName", friendName},
                     {"password", user.U_Password},
                     {"friendHeadUrl", friendHeadUrl}});
}

fd::Ref<ui::UIViewController> contactsFindInStack(ui::UIViewController& from, std::string_view className)
{
    ui::UINavigationController* navigation = from.navigationController();
    if (!navigation)
        return nullptr;
    for (const auto& screen : navigation->viewControllers()) {
        if (screen->isKindOfClass(className))
            return screen;
    }
    return nullptr;
}

} // namespace tov
