// The reply of "UnreadMessageApi.List": unread counts per kind and the time of the next poll.
#pragma once

#include "model/BaseObjResponse.h"

#include <vector>

namespace tov {

// M_Type is the counter's UnreadMessageType: 1 announcements, 2 attendance
// records, 3 campus album, 4 homework, 5 healthcare, 6 new friends, 7 space.
class UnreadMessageApiListResponseList : public QandelEntityProtocol {
public:
    TOV_RECORD(UnreadMessageApiListResponseList, QandelEntityProtocol,
               (JsonNumber, Counts),
               (JsonNumber, M_Type))
};

// datetime is the server's time text; the poll sends it back as the next "time".
class UnreadMessageApiListResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(UnreadMessageApiListResponseObj, QandelEntityProtocol,
               (JsonNumber, userid),
               (std::vector<fd::Ref<UnreadMessageApiListResponseList>>, List),
               (JsonText, datetime))
};

class UnreadMessageApiListResponse : public BaseObjResponse {
public:
    TOV_RECORD(UnreadMessageApiListResponse, BaseObjResponse,
               (fd::Ref<UnreadMessageApiListResponseObj>, Obj))
};

} // namespace tov
