// "PushMessage.GetUserPushCount": a count of push records (no screen sends it).
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class PushMessageGetUserPushCountRequest : public QandelRequest<PushMessageGetUserPushCountRequest> {
public:
    // The callback receives a PushMessageGetUserPushCountResponse or the client's error.
    void PushMessageGetUserPushCount(QandelCallback callback, const fd::Value& userId, std::string_view lastUpdate);
};

} // namespace tov
