// Demo sign-in through the session store.
#include "DemoSignIn.h"

#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "foundation/Settings.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/user/UserLoginResponse.h"

#include <cstdio>
#include <string>

namespace tov::app {

namespace {

// Why a sign-in did not succeed: the connection's error, else the server's message.
std::string signInFailure(const QandelResult& result, const UserLoginResponse* reply)
{
    // The connection's error comes first because a failed result leaves the reply null too, and
    // the check for a missing reply further down would then blame the server for an answer that
    // never came.
    if (!result) {
        const std::optional<fd::Error> cause = fd::underlyingError(result.error());
        return (cause ? *cause : result.error()).localizedDescription();
    }
    // Each link is tested before the next is read. A null or empty message falls through to the
    // plainer sentences below.
    if (reply && reply->Error && !reply->Error->ErrMsg.isNilOrNull() && !reply->Error->ErrMsg.stringValue().empty())
        return "the server says \"" + reply->Error->ErrMsg.stringValue() + "\"";
    if (!reply)
        return "the server's reply is no sign-in reply";
    return "the server's reply holds no user";
}

} // namespace

// Signs in with one blocking chain of calls: the login request, the saved session, then the
// school's configuration. Only the login decides the result.
bool demoSignIn(const std::string& loginName, const std::string& password)
{
    const fd::Ref<QandelClient> client = QandelClient::registerFromSettings(fd::Settings::shared());
    const QandelResult result =
        client->api(HTTPVerb::GET, "User.Login", {{"loginName", loginName}, {"pwd", password}},
                    UserLoginResponse::staticClass(), ErrorAlert::Silent, QandelClient::kRequestTimeout, std::nullopt, 0);
    // Null both when the request failed and when the answer is of another type; signInFailure
    // tells the two apart by the result.
    auto reply = result ? std::dynamic_pointer_cast<UserLoginResponse>(*result) : nullptr;
    // The order matters: handleMessage is asked only once a reply with a user is there.
    if (!reply || !reply->Obj || !QandeliOSUtil::handleMessage(result)) {
        std::fprintf(stderr, "tov: the demo sign-in of %s at %s failed: %s\n", loginName.c_str(),
                     fd::Settings::shared().string(QandelClient::kApiUrlSetting, QandelClient::kDefaultApiUrl).c_str(),
                     signInFailure(result, reply.get()).c_str());
        return false;
    }
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    // The user and both flags are set before SaveInstance, so that the save includes them.
    session->setCurrentUser(reply->Obj);
    session->setIsLoggedIn(true);
    session->setIsAutoLogin(true);
    UserSessionManager::SaveInstance();
    // The school's switches, as a sign-in leaves them (posting in the space among them).
    const QandelResult conf = client->api(HTTPVerb::GET, "ConfigApi.GetSchoolConf",
                                          {{"userId", reply->Obj->UserID.stringValue()}},
                                          GetSchoolConfResponse::staticClass(), ErrorAlert::Silent,
                                          QandelClient::kRequestTimeout, std::nullopt, 0);
    // A failed or empty answer leaves the stored configuration untouched, and the sign-in still
    // counts as successful.
    if (auto school = conf ? std::dynamic_pointer_cast<GetSchoolConfResponse>(*conf) : nullptr; school && school->Obj) {
        GetSchoolConfResponse::GetInstance()->Obj = school->Obj;
        GetSchoolConfResponse::SaveInstance();
    }
    return true;
}

} // namespace tov::app
