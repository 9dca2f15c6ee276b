// The "User.ChangeNickName" call.
#include "core/UserChangeNickNameRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

fd::Ref<BaseObjResponse> UserChangeNickNameRequest::UserChangeNickName(const fd::Value& userId,
                                                                       std::string_view nickName)
{
    QandelParams params{{"userId", userId.description()}, {"nickName", std::string(nickName)}};
    return sendAndWaitForObj(HTTPVerb::GET, "User.ChangeNickName", params);
}

} // namespace tov
