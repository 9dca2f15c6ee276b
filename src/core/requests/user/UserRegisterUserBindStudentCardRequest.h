// "User.RegisterUserBindStudentCard": binds a registered user to a student's card.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class UserRegisterUserBindStudentCardRequest : public QandelRequest<UserRegisterUserBindStudentCardRequest> {
public:
    // The callback receives a BaseObjResponse or the client's error.
    void UserRegisterUserBindStudentCard(QandelCallback callback, const fd::Value& userId, std::string_view studentName,
                                         std::string_view cardNumber, std::string_view relationName);
};

} // namespace tov
