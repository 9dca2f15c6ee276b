// The "User.ChangeRelationName" call.
#include "core/UserChangeRelationNameRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

fd::Ref<BaseObjResponse> UserChangeRelationNameRequest::UserChangeRelationName(const fd::Value& userId,
                                                                               std::string_view relationName)
{
    QandelParams params{{"userId", userId.description()}, {"relationName", std::string(relationName)}};
    return sendAndWaitForObj(HTTPVerb::GET, "User.ChangeRelationName", params);
}

} // namespace tov
