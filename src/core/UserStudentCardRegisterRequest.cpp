// The "User.StudentCardRegister" call.
#include "core/UserStudentCardRegisterRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

void UserStudentCardRegisterRequest::UserStudentCardRegister(QandelCallback callback, std::string_view nikeName,
                                                             std::string_view relationName,
                                                             std::string_view phoneNumber, std::string_view password,
                                                             std::string_view studentName, std::string_view cardNumber)
{
    QandelParams params{
        {"nikeName", std::string(nikeName)},       {"relationName", std::string(relationName)},
        {"phoneNumber", std::string(phoneNumber)}, {"password", std::string(password)},
        {"studentName", std::string(studentName)}, {"cardNumber", std::string(cardNumber)},
    };
    send(HTTPVerb::GET, "User.StudentCardRegister", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
