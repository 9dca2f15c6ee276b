// The reply of "PushMessage.GetUserPushCount" (a request no screen sends): a count of push records.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

// Obj is the bare JSON value, kept as sent: a number stays a number, a text a text.
class PushMessageGetUserPushCountResponse : public BaseObjResponse {
public:
    TOV_RECORD(PushMessageGetUserPushCountResponse, BaseObjResponse,
               (JsonNumber, Obj))
};

} // namespace tov
