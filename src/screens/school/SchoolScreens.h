// What the announcement screens share: the back button, the signed-in user
// and opening a user's profile.
#pragma once

#include "foundation/Value.h"
#include "model/user/UserLoginResponse.h"
#include "screens/ScreenNav.h"


namespace tov::ui {
class UINavigationController;
}

namespace tov {

class BaseViewController;

namespace school {

// The title and the back button (which goes back), and on the right the
// action's button when one is given.
void showNav(BaseViewController& screen, std::string title);
// The session's user; an empty record when nobody is signed in.
fd::Ref<UserLoginResponseObj> currentUser();
// Pushes a user's profile (made by its class name, given the user id and the
// message button); nothing while that screen is missing.
void showProfile(ui::UINavigationController* navigation, const fd::Value& userId,
                 BottomBar bottomBar = BottomBar::Hidden);

} // namespace school

} // namespace tov
