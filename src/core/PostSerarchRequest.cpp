// The "Post.Serarch" call.
#include "core/PostSerarchRequest.h"

#include "model/post/PostSerarchResponse.h"

namespace tov {

// Fetches one page of the posts matching a search code for a user by GET.
void PostSerarchRequest::PostSerarch(QandelCallback callback, const fd::Value& userId, std::string_view code,
                                     int pageNo, int pageSize)
{
    // The code is copied without the percent-escaping that FriendFirendSerarchRequest applies to
    // its own.
    QandelParams params{
        {"userId", userId.description()},
        {"code", std::string(code)},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Post.Serarch", params, std::move(callback), PostSerarchResponse::staticClass());
}

} // namespace tov
