// "OrganizationApi.DelGroup": deletes a chat group.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class DelGroupRequest : public QandelRequest<DelGroupRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void DelGroup(QandelCallback callback, const fd::Value& groupId);
};

} // namespace tov
