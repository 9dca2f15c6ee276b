// "User.ChangePassword": changes the user's password.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class UserChangePasswordRequest : public QandelRequest<UserChangePasswordRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void UserChangePassword(QandelCallback callback, const fd::Value& userId, std::string_view oldPassword,
                            std::string_view newPassword);
};

} // namespace tov
