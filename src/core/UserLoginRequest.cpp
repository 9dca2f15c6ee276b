// The login call.
#include "core/UserLoginRequest.h"

#include "model/user/UserLoginResponse.h"

namespace tov {

void UserLoginRequest::Login(QandelCallback callback, std::string_view userName, std::string_view userPassword)
{
    QandelParams params{{"loginName", std::string(userName)}, {"pwd", std::string(userPassword)}};
    send(HTTPVerb::GET, "User.Login", params, std::move(callback), UserLoginResponse::staticClass(), std::string(), 0);
}

} // namespace tov
