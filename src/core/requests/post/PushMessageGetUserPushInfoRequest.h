// "PushMessage.GetUserPushInfo": the attendance records of a user since a date.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class PushMessageGetUserPushInfoRequest : public QandelRequest<PushMessageGetUserPushInfoRequest> {
public:
    // The callback receives a PushMessageGetUserPushInfoResponse or the client's error.
    void PushMessageGetUserPushInfo(QandelCallback callback, const fd::Value& userid, std::string_view lastUpdate);
};

} // namespace tov
