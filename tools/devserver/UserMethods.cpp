// The user area: "User.Login".
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/PasswordHash.h"
#include "devserver/UserRecords.h"

namespace tov::devserver {

fd::ErrorOr<Reply> userLogin(const MethodContext& context)
{
    fd::ErrorOr<std::string> loginName = requireText(context.call, "loginName");
    if (!loginName)
        return loginName.error();
    fd::ErrorOr<std::string> password = requireText(context.call, "pwd");
    if (!password)
        return password.error();
    fd::ErrorOr<std::optional<UserRow>> user = findUserByLoginName(context.db, *loginName);
    if (!user)
        return user.error();
    // One answer for an unknown name and a wrong password, so names cannot be probed.
    if (!*user || (*user)->isDelete || !verifyPassword(*password, (*user)->passwordHash))
        return apiError(ApiErrorCode::Refused, "用户名或密码错误");
    return objectReply(context.call.method(), "UserLoginResponseObj", loginUserRecord(**user, *password));
}

} // namespace tov::devserver
