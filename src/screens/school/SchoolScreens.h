// What the announcement screens share: their pictures (drawn in code), the
// back button, the signed-in user, and opening a screen by class name with
// its properties set by name (for screens of other areas that may not exist
// yet).
#pragma once

#include "foundation/Value.h"
#include "graphics/Image.h"
#include "model/user/UserLoginResponse.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tov::ui {
class UIViewController;
}

namespace tov {

class BaseViewController;

namespace school {

// "返回", "返回按下", "查看反馈信息", "右箭头", "又箭头下", "打勾", "打勾按下", "发表说说", "img_list2",
// "班级"; registered by name on first use, so the named pictures of other screens find them too.
fd::Ref<gfx::Image> image(std::string_view name);
// The title and the back button (which goes back), and on the right the
// action's button when one is given.
void showNav(BaseViewController& screen, std::string title);
// The session's user; an empty record when nobody is signed in.
fd::Ref<UserLoginResponseObj> currentUser();
// Makes the screen of the class, sets the named properties, and pushes it on
// `from`'s navigation stack with the tab bar hidden. Nothing when the class
// is not in the program. Returns the screen pushed.
using Properties = std::vector<std::pair<std::string_view, fd::Value>>;
fd::Ref<ui::UIViewController> pushScreen(ui::UIViewController& from, std::string_view className,
                                         const Properties& properties = {});
// Pushes the screen on `from`'s navigation stack with the tab bar hidden.
void push(ui::UIViewController& from, const fd::Ref<ui::UIViewController>& screen);
// Opens the sender's or the answering user's profile, with the message button.
void showProfile(ui::UIViewController& from, const fd::Value& userId);

} // namespace school

} // namespace tov
