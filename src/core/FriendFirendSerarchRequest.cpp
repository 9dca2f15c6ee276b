// The "Friend.FirendSerarch" call.
#include "core/FriendFirendSerarchRequest.h"

#include "foundation/Text.h"
#include "model/friend/FriendFirendSerarchResponse.h"

namespace tov {

// Sends a search code as a GET whose reply class is FriendFirendSerarchResponse.
void FriendFirendSerarchRequest::FirendSerarch(QandelCallback callback, std::string_view code)
{
    // Escaping happens here, so the caller should pass plain text.
    QandelParams params{{"code", fd::text::percentEscape(code, fd::text::kUrlQueryValueAllowed)}};
    send(HTTPVerb::GET, "Friend.FirendSerarch", params, std::move(callback),
         FriendFirendSerarchResponse::staticClass());
}

} // namespace tov
