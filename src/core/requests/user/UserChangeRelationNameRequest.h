// "User.ChangeRelationName": changes a parent's relation to the child.
#pragma once

#include "core/api/QandelSynchronousRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class UserChangeRelationNameRequest : public QandelSynchronousRequest<UserChangeRelationNameRequest> {
public:
    // Waits for the reply while the main run loop keeps turning; the reply when it
    // is a BaseObjResponse, otherwise nothing (a failure, after the client's message).
    fd::Ref<BaseObjResponse> UserChangeRelationName(const fd::Value& userId, std::string_view relationName);
};

} // namespace tov
