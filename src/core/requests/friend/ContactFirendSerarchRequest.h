// "Friend.ContactFirendSerarch": searches the user's contacts by a code.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class ContactFirendSerarchRequest : public QandelRequest<ContactFirendSerarchRequest> {
public:
    // The callback receives a ContactFirendSerarchResponse or the client's error.
    void ContactFirendSerarch(QandelCallback callback, const fd::Value& userID, std::string_view code);
};

} // namespace tov
