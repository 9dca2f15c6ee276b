// The "User.GetUseByLoginName" call.
#include "core/GetUseByLoginNameRequest.h"

#include "model/user/GetUseByLoginNameResponse.h"

namespace tov {

// Looks up a user by login name through a GET; the name is copied unescaped into the parameters
// before sending.
void GetUseByLoginNameRequest::GetUseByLoginName(QandelCallback callback, std::string_view loginName)
{
    QandelParams params{{"loginName", std::string(loginName)}};
    send(HTTPVerb::GET, "User.GetUseByLoginName", params, std::move(callback),
         GetUseByLoginNameResponse::staticClass());
}

} // namespace tov
