// "User.Login": signs a user in with login name and password.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class UserLoginRequest : public QandelRequest<UserLoginRequest> {
public:
    // Shows `loading` ("Loading..." for 10 s by default); the callback
    // receives a UserLoginResponse or the client's error.
    void Login(QandelCallback callback, std::string_view userName, std::string_view userPassword,
               const LoadingIndicator& loading = LoadingIndicator::standard());
};

} // namespace tov
