// The reply of "User.GetUserSubscribe" (a request no screen sends).
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

class GetUserSubscribeResponseObj : public QandelEntityProtocol {
public:
    JsonNumber UserID;
    JsonText TopicID;
    JsonText MessageID;
    JsonText CreateOn;
    JsonText Type;

    using O = GetUserSubscribeResponseObj;
    TOV_OBJECT(GetUserSubscribeResponseObj, QandelEntityProtocol, prop("UserID", &O::UserID),
               prop("TopicID", &O::TopicID), prop("MessageID", &O::MessageID), prop("CreateOn", &O::CreateOn),
               prop("Type", &O::Type))
};

class GetUserSubscribeResponse : public BaseObjResponse {
public:
    fd::Ref<GetUserSubscribeResponseObj> Obj;

    TOV_OBJECT(GetUserSubscribeResponse, BaseObjResponse, prop("Obj", &GetUserSubscribeResponse::Obj))
};

} // namespace tov
