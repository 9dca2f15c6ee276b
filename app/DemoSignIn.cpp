// Demo sign-in through the session store.
#include "DemoSignIn.h"

#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "foundation/Settings.h"
#include "model/user/UserLoginResponse.h"

#include <cstdio>

namespace tov::app {

bool demoSignIn(const std::string& loginName, const std::string& password)
{
    const fd::Ref<QandelClient> client = QandelClient::registerFromSettings(fd::Settings::shared());
    const QandelResult result =
        client->api(HTTPVerb::GET, "User.Login", {{"loginName", loginName}, {"pwd", password}},
                    UserLoginResponse::staticClass(), ErrorAlert::Silent, QandelClient::kRequestTimeout, std::nullopt, 0);
    auto reply = result ? std::dynamic_pointer_cast<UserLoginResponse>(*result) : nullptr;
    if (!reply || !reply->Obj || !QandeliOSUtil::handleMessage(result)) {
        std::fprintf(stderr, "tov: the demo sign-in of %s failed\n", loginName.c_str());
        return false;
    }
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    session->setCurrentUser(reply->Obj);
    session->setIsLoggedIn(true);
    session->setIsAutoLogin(true);
    UserSessionManager::SaveInstance();
    return true;
}

} // namespace tov::app
