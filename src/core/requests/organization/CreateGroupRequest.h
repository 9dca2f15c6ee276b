// "OrganizationApi.CreateGroup": creates a chat group with its members.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class CreateGroupRequest : public QandelRequest<CreateGroupRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void CreateGroup(QandelCallback callback, const fd::Value& userId, std::string_view name,
                     std::string_view userJson);
};

} // namespace tov
