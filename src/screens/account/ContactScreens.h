// What the contact, group and chooser screens share: the session user, the
// navigation bar's back button, a plain table for a list screen, the search
// band over a list, and finding a screen of a class in the stack (screens are opened through ScreenNav.h).
#pragma once

#include "model/user/UserLoginResponse.h"
#include "ui/BaseViewController.h"
#include "uikit/UITableView.h"

#include <string_view>

namespace tov::ui {
class UITextField;
class UITextFieldDelegate;
} // namespace tov::ui

namespace tov {

class BaseListViewController;

// The session's user (null without a session).
fd::Ref<UserLoginResponseObj> contactsCurrentUser();
// The session user's UserID, nil without a session.
fd::Value contactsCurrentUserID();
// True when one of the roles has a RoleID from 3 to 6 (the teachers).
template <class Roles> bool contactsHasTeacherRole(const Roles& roles)
{
    for (const auto& role : roles) {
        const std::int64_t id = role ? role->RoleID.longLongValue() : 0;
        if (id >= 3 && id <= 6)
            return true;
    }
    return false;
}
// Title and the back button ("返回" / "返回按下", returnParent).
void contactsNavigation(BaseViewController& screen, std::string title);
// A table filling the view, the screen its data source and delegate.
void contactsMakeTable(BaseListViewController& screen);
// The search band over a contacts list, 44 points high, and its field.
struct ContactsSearchBar {
    fd::Ref<ui::UIView> band;
    fd::Ref<ui::UITextField> field;
};
ContactsSearchBar contactsSearchBar(std::string placeholder, fd::Weak<ui::UITextFieldDelegate> delegate);
// The search field's clear button: empties it and puts the keyboard away
// (the field is not cleared a second time).
bool contactsClearSearch(ui::UITextField& field, BaseViewController& screen);
// Pushes the chat of the session user with a friend (the tab bar hidden).
void contactsOpenChat(ui::UINavigationController* navigation, const UserLoginResponseObj& user,
                      const fd::Value& friendJid, const fd::Value& friendName, const fd::Value& friendHeadUrl);
// The first screen of the class in the navigation stack, or null.
fd::Ref<ui::UIViewController> contactsFindInStack(ui::UIViewController& from, std::string_view className);

} // namespace tov
