// "User.ChangeNickName": changes the user's nickname.
#pragma once

#include "core/api/QandelSynchronousRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class UserChangeNickNameRequest : public QandelSynchronousRequest<UserChangeNickNameRequest> {
public:
    // Waits for the reply while the main run loop keeps turning; the reply when it
    // is a BaseObjResponse, otherwise nothing (a failure, after the client's message).
    fd::Ref<BaseObjResponse> UserChangeNickName(const fd::Value& userId, std::string_view nickName);
};

} // namespace tov
