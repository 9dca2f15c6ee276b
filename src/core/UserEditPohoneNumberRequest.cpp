// The "User.EditPohoneNumber" call.
#include "core/UserEditPohoneNumberRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

fd::Ref<BaseObjResponse> UserEditPohoneNumberRequest::UserEditPohoneNumber(const fd::Value& userId,
                                                                           std::string_view password,
                                                                           std::string_view phoneNumber)
{
    QandelParams params{
        {"userId", userId.description()},
        {"password", std::string(password)},
        {"phoneNumber", std::string(phoneNumber)},
    };
    return sendAndWaitForObj(HTTPVerb::GET, "User.EditPohoneNumber", params);
}

} // namespace tov
