// The "Friend.ContactFirendSerarch" call.
#include "core/ContactFirendSerarchRequest.h"

#include "model/friend/ContactFirendSerarchResponse.h"

namespace tov {

// Sends a user's search code as a GET whose reply class is ContactFirendSerarchResponse.
void ContactFirendSerarchRequest::ContactFirendSerarch(QandelCallback callback, const fd::Value& userID,
                                                       std::string_view code)
{
    // The code goes in as given, whereas FriendFirendSerarchRequest percent-escapes its code
    // first.
    QandelParams params{{"userID", userID.description()}, {"code", std::string(code)}};
    send(HTTPVerb::GET, "Friend.ContactFirendSerarch", params, std::move(callback),
         ContactFirendSerarchResponse::staticClass());
}

} // namespace tov
