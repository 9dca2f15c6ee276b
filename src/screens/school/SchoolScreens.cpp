// The announcement screens' shared helpers.
#include "screens/school/SchoolScreens.h"

#include "core/session/UserSessionManager.h"
#include "screens/ScreenNav.h"
#include "ui/BaseViewController.h"
#include "uikit/NamedImages.h"

namespace tov::school {

void showNav(BaseViewController& screen, std::string title)
{
    showBackNav(screen, std::move(title), ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"));
}

// Gives callers a record rather than null, so they can read its fields without a check. The empty
// one is new at each call and is not stored in the session.
fd::Ref<UserLoginResponseObj> currentUser()
{
    auto session = UserSessionManager::GetInstance();
    if (!session->isLoggedIn() || !session->currentUser())
        return fd::make<UserLoginResponseObj>();
    return session->currentUser();
}

void showProfile(ui::UINavigationController* navigation, const fd::Value& userId, BottomBar bottomBar)
{
    // The keys are the names the profile screen takes its values by, so they must match it
    // exactly.
    pushScreenNamed(navigation, "PersonalInfoViewController", {{"toUserId", userId}, {"showMessage", fd::Value(true)}},
                    bottomBar);
}

} // namespace tov::school
