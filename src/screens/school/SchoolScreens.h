// What the announcement screens share: their pictures (drawn in code), the
// back button, the signed-in user and opening a user's profile.
#pragma once

#include "foundation/Value.h"
#include "graphics/Image.h"
#include "model/user/UserLoginResponse.h"
#include "screens/ScreenNav.h"

#include <string_view>

namespace tov::ui {
class UINavigationController;
}

namespace tov {

class BaseViewController;

namespace school {

// "返回", "返回按下", "查看反馈信息", "右箭头", "又箭头下", "打勾", "打勾按下", "发表说说", "img_list2",
// "班级"; registered by name on first use, so the named pictures of other screens find them too.
fd::Ref<gfx::Image> image(std::string_view name);
// Registers those drawings by name (once; also done at start-up).
void registerImages();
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
