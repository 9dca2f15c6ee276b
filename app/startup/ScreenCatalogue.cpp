#include "startup/ScreenCatalogue.h"

#include "foundation/Runtime.h"
#include "uikit/UIViewController.h"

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
    if (fd::Class::named(name) != nullptr) {
        if (fd::Ref<ui::UIViewController> made = ui::UIViewController::controllerWithClassName(name))
            return made;
    }
    return standIns_.make(screen);
}

void ScreenCatalogue::UnreadMessageUpdate(ui::UIViewController& contacts)
{
    standIns_.UnreadMessageUpdate(contacts);
}

} // namespace tov
