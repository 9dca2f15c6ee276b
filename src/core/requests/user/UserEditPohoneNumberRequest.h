// "User.EditPohoneNumber": changes the user's phone number.
#pragma once

#include "core/api/QandelSynchronousRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class UserEditPohoneNumberRequest : public QandelSynchronousRequest<UserEditPohoneNumberRequest> {
public:
    // Waits for the reply while the main run loop keeps turning; the reply when it
    // is a BaseObjResponse, otherwise nothing (a failure, after the client's message).
    fd::Ref<BaseObjResponse> UserEditPohoneNumber(const fd::Value& userId, std::string_view password,
                                                  std::string_view phoneNumber);
};

} // namespace tov
