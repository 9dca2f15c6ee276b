// "User.BindUserPushInfo2": binds or unbinds the push channel of the device.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <optional>
#include <string_view>

namespace tov {

class UserBindUserPushInfoRequest : public QandelRequest<UserBindUserPushInfoRequest> {
public:
    // Sends nothing, and never calls back, unless both the push user id and the
    // channel id are present. "operateType" is "bind" or "unbind".
    // The callback receives a BaseObjResponse or the client's error.
    void UserBindUserPushInfo(QandelCallback callback, std::string_view operateType, const fd::Value& userid,
                              std::optional<std::string_view> pushUserid, std::optional<std::string_view> channelID);
};

} // namespace tov
