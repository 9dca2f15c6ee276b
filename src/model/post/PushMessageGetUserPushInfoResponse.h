// The reply of "PushMessage.GetUserPushInfo": the attendance (card-swipe) records of a user.
#pragma once

#include "model/BaseListResponse.h"

#include <vector>

namespace tov {

// One card swipe reported to the user. P_OrgMessage is the text the
// attendance list shows; PushMessageId with P_UserId identifies a stored row.
class PushMessageGetUserPushInfoResponseList : public QandelEntityProtocol {
public:
    TOV_RECORD(PushMessageGetUserPushInfoResponseList, QandelEntityProtocol,
               (JsonText, P_DateTime),
               (JsonNumber, P_Time),
               (JsonText, P_PushDate),
               (JsonText, P_PushMessage),
               (bool, P_IsPush),
               (JsonNumber, P_IntSchoolId),
               (bool, P_IsPushSucess),
               (JsonNumber, P_TovUserId),
               (JsonNumber, P_Date),
               (JsonNumber, P_UserId),
               (JsonText, P_CardNo),
               (JsonText, P_OrgMessage),
               (JsonText, CreateOn),
               (JsonNumber, PushMessageId))
};

class PushMessageGetUserPushInfoResponse : public BaseListResponse {
public:
    TOV_RECORD(PushMessageGetUserPushInfoResponse, BaseListResponse,
               (std::vector<fd::Ref<PushMessageGetUserPushInfoResponseList>>, List))
};

} // namespace tov
