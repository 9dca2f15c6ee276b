// "OrganizationApi.GroupUserList": the members of a chat group.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class GroupUserListRequest : public QandelRequest<GroupUserListRequest> {
public:
    // The callback receives a GroupUserListResponse or the client's error.
    void GroupUserList(QandelCallback callback, const fd::Value& groupId);
};

} // namespace tov
