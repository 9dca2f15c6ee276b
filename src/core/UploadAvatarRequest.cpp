// The "User.UploadAvatar" call.
#include "core/UploadAvatarRequest.h"

#include "core/RequestPictures.h"
#include "model/user/UserLoginResponse.h"

namespace tov {

void UploadAvatarRequest::UploadAvatar(QandelCallback callback, const fd::Value& userId,
                                       const fd::Ref<gfx::Image>& avatar)
{
    QandelParams params{{"userId", userId.description()}};
    addAvatar(params, "image", avatar);
    send(HTTPVerb::POST, "User.UploadAvatar", params, std::move(callback), UserLoginResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
