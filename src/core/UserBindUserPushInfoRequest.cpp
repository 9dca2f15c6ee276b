// The "User.BindUserPushInfo2" call.
#include "core/UserBindUserPushInfoRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

void UserBindUserPushInfoRequest::UserBindUserPushInfo(QandelCallback callback, std::string_view operateType,
                                                       const fd::Value& userid,
                                                       std::optional<std::string_view> pushUserid,
                                                       std::optional<std::string_view> channelID)
{
    if (!pushUserid || !channelID)
        return;
    QandelParams params{
        {"operateType", std::string(operateType)}, {"userid", userid.description()},
        {"pushUserid", std::string(*pushUserid)},  {"channelID", std::string(*channelID)},
        {"deviceType", std::string("4")},
    };
    send(HTTPVerb::GET, "User.BindUserPushInfo2", params, std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
