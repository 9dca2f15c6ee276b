// The reply of "PushMessage.GetUserPushInfo": the attendance (card-swipe) records of a user.
#pragma once

#include "model/BaseListResponse.h"

#include <vector>

namespace tov {

// One card swipe reported to the user. P_OrgMessage is the text the
// attendance list shows; PushMessageId with P_UserId identifies a stored row.
class PushMessageGetUserPushInfoResponseList : public QandelEntityProtocol {
public:
    JsonText P_DateTime;
    JsonNumber P_Time;
    JsonText P_PushDate;
    JsonText P_PushMessage;
    bool P_IsPush = false;
    JsonNumber P_IntSchoolId;
    bool P_IsPushSucess = false;
    JsonNumber P_TovUserId;
    JsonNumber P_Date;
    JsonNumber P_UserId;
    JsonText P_CardNo;
    JsonText P_OrgMessage;
    JsonText CreateOn;
    JsonNumber PushMessageId;

    using L = PushMessageGetUserPushInfoResponseList;
    TOV_OBJECT(PushMessageGetUserPushInfoResponseList, QandelEntityProtocol, prop("P_DateTime", &L::P_DateTime),
               prop("P_Time", &L::P_Time), prop("P_PushDate", &L::P_PushDate),
               prop("P_PushMessage", &L::P_PushMessage), prop("P_IsPush", &L::P_IsPush),
               prop("P_IntSchoolId", &L::P_IntSchoolId), prop("P_IsPushSucess", &L::P_IsPushSucess),
               prop("P_TovUserId", &L::P_TovUserId), prop("P_Date", &L::P_Date), prop("P_UserId", &L::P_UserId),
               prop("P_CardNo", &L::P_CardNo), prop("P_OrgMessage", &L::P_OrgMessage),
               prop("CreateOn", &L::CreateOn), prop("PushMessageId", &L::PushMessageId))
};

class PushMessageGetUserPushInfoResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<PushMessageGetUserPushInfoResponseList>> List;

    TOV_OBJECT(PushMessageGetUserPushInfoResponse, BaseListResponse,
               prop("List", &PushMessageGetUserPushInfoResponse::List))
};

} // namespace tov
