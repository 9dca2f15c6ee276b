// The "User.RegisterUserBindStudentCard" call.
#include "core/UserRegisterUserBindStudentCardRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

void UserRegisterUserBindStudentCardRequest::UserRegisterUserBindStudentCard(QandelCallback callback,
                                                                             const fd::Value& userId,
                                                                             std::string_view studentName,
                                                                             std::string_view cardNumber,
                                                                             std::string_view relationName)
{
    QandelParams params{
        {"userId", userId.description()},
        {"studentName", std::string(studentName)},
        {"cardNumber", std::string(cardNumber)},
        {"relationName", std::string(relationName)},
    };
    send(HTTPVerb::GET, "User.RegisterUserBindStudentCard", params, std::move(callback),
         BaseObjResponse::staticClass());
}

} // namespace tov
