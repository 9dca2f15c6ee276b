/*
 * Free functions without state of their own, which work on the screen, field or navigation
 * controller passed in. The session user is read from UserSessionManager at each call, so callers
 * see a sign-in or sign-out without being told. The set-up helpers change the given screen
 * directly and are meant for its loading phase; the others open a chat or look through the
 * navigation stack.
 */
#include "screens/account/ContactScreens.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/Tool.h"
#include "core/hud/NSViewUtil.h"
#include "core/session/UserSessionManager.h"
#include "screens/ScreenNav.h"
#include "ui/BaseListViewController.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITextField.h"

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
    showBackNav(screen, std::move(title), ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"));
}

void contactsMakeTable(BaseListViewController& screen)
{
    auto table = fd::make<ui::UITableView>(screen.view().bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    // The screen holds the table, through its view and as its main table, so the table refers back
    // weakly; strong references both ways would keep both alive.
    table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(&screen));
    table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(&screen));
    screen.view().addSubview(table);
    // Makes the table available through mainTableView(), which screens use to reload it.
    screen.setMainTableView(table);
}

ContactsSearchBar contactsSearchBar(std::string placeholder, fd::Weak<ui::UITextFieldDelegate> delegate)
{
    ContactsSearchBar bar;
    bar.band = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 44}});
    bar.band->setBackgroundColor(Tool::StringToRGBColor("#e8eef2"));
    // Centred in the band: 7 + 30 + 7 = 44 points high and 10 + 300 + 10 = 320 wide.
    bar.field = fd::make<ui::UITextField>(ui::Rect{{10, 7}, {300, 30}});
    bar.field->setPlaceholder(std::move(placeholder));
    bar.field->setBackgroundColor(ui::Color::white());
    bar.field->setClearButtonMode(ui::UITextFieldViewMode::WhileEditing);
    bar.field->setReturnKeyType(ui::UIReturnKeyType::Search);
    bar.field->setDelegate(std::move(delegate));
    NSViewUtil::setTextFieldPadding(*bar.field);
    bar.band->addSubview(bar.field);
    return bar;
}

// Changes only the field and the keyboard; a screen that filters its rows by the text has to reset
// them itself.
bool contactsClearSearch(ui::UITextField& field, BaseViewController& screen)
{
    field.setText("");
    screen.view().endEditing(true);
    return false;
}

// The user is taken by reference, so a caller has to rule out the null that contactsCurrentUser()
// gives without a session before calling.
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

// A screen outside a navigation controller gives null, just like a class that is not found, so
// callers need one check for both. With several matches the earliest in viewControllers() wins.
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
