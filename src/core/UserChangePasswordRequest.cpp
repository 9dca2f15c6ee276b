// The "User.ChangePassword" call.
#include "core/UserChangePasswordRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

void UserChangePasswordRequest::UserChangePassword(QandelCallback callback, const fd::Value& userId,
                                                   std::string_view oldPassword, std::string_view newPassword)
{
    QandelParams params{
        {"userId", userId.description()},
        {"oldPassword", std::string(oldPassword)},
        {"newPassword", std::string(newPassword)},
    };
    send(HTTPVerb::GET, "User.ChangePassword", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
