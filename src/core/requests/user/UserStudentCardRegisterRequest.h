// "User.StudentCardRegister": registers a parent with a student's card.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class UserStudentCardRegisterRequest : public QandelRequest<UserStudentCardRegisterRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void UserStudentCardRegister(QandelCallback callback, std::string_view nikeName, std::string_view relationName,
                                 std::string_view phoneNumber, std::string_view password, std::string_view studentName,
                                 std::string_view cardNumber);
};

} // namespace tov
