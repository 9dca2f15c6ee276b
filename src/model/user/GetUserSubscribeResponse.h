// The reply of "User.GetUserSubscribe" (a request no screen sends).
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

// Describes a reply whose payload, Obj, is one reference-held subscription record. The record
// lists its keys as typed fields and the outer class adds Obj to what BaseObjResponse already
// carries.
class GetUserSubscribeResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(GetUserSubscribeResponseObj, QandelEntityProtocol,
               (JsonNumber, UserID),
               (JsonText, TopicID),
               (JsonText, MessageID),
               (JsonText, CreateOn),
               (JsonText, Type))
};

class GetUserSubscribeResponse : public BaseObjResponse {
public:
    TOV_RECORD(GetUserSubscribeResponse, BaseObjResponse,
               (fd::Ref<GetUserSubscribeResponseObj>, Obj))
};

} // namespace tov
