// "User.CommonRegister": registers a user by phone number.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class UserCommonRegisterRequest : public QandelRequest<UserCommonRegisterRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a UserCommonRegisterResponse or the client's error.
    void UserCommonRegister(QandelCallback callback, std::string_view phoneNumber, std::string_view password,
                            std::string_view nikeName);
};

} // namespace tov
