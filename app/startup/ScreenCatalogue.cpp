#include "startup/ScreenCatalogue.h"

#include "foundation/Log.h"
#include "screens/account/AddressBookViewController.h"
#include "screens/chat/ChatMainViewController.h"
#include "screens/school/SpaceListViewController.h"
#include "uikit/UIViewController.h"

#include <cstdlib>
#include <string>

namespace tov {

std::string_view ScreenCatalogue::className(TovScreen screen)
{
    switch (screen) {
    case TovScreen::Home:
        return "HomeViewController";
    case TovScreen::ChatMain:
        return "ChatMainViewController";
    case TovScreen::AddressBook:
        return "AddressBookViewController";
    case TovScreen::More:
        return "MoreViewController";
    case TovScreen::SpaceList:
        return "SpaceListViewController";
    case TovScreen::AttendanceRecord:
        return "AttendanceRecordViewController";
    }
    return {};
}

fd::Ref<ui::UIViewController> ScreenCatalogue::make(TovScreen screen)
{
    const std::string_view name = className(screen);
    if (fd::Ref<ui::UIViewController> made = ui::UIViewController::controllerWithClassName(name))
        return made;
    fd::logError("no screen class %s in the program", std::string(name).c_str());
    std::abort();
}

void ScreenCatalogue::UnreadMessageUpdate(ui::UIViewController& screen)
{
    if (auto* contacts = dynamic_cast<AddressBookViewController*>(&screen))
        contacts->UnreadMessageUpdate();
    if (auto* space = dynamic_cast<SpaceListViewController*>(&screen))
        space->UnreadMessageUpdate();
    if (auto* messages = dynamic_cast<ChatMainViewController*>(&screen))
        messages->UnreadMessageUpdate();
}

} // namespace tov
