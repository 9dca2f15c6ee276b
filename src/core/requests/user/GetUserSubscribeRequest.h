// "User.GetUserSubscribe": the user's subscription (no screen sends it).
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class GetUserSubscribeRequest : public QandelRequest<GetUserSubscribeRequest> {
public:
    // The callback receives a GetUserSubscribeResponse or the client's error.
    void GetUserSubscribe(QandelCallback callback, const fd::Value& userId);
};

} // namespace tov
