// The "User.CommonRegister" call.
#include "core/UserCommonRegisterRequest.h"

#include "model/user/UserCommonRegisterResponse.h"

namespace tov {

void UserCommonRegisterRequest::UserCommonRegister(QandelCallback callback, std::string_view phoneNumber,
                                                   std::string_view password, std::string_view nikeName)
{
    QandelParams params{
        {"phoneNumber", std::string(phoneNumber)},
        {"password", std::string(password)},
        {"nikeName", std::string(nikeName)},
    };
    send(HTTPVerb::GET, "User.CommonRegister", params, std::move(callback), UserCommonRegisterResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
