// "User.UploadAvatar": uploads the user's head picture.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"
#include "graphics/Image.h"

namespace tov {

class UploadAvatarRequest : public QandelRequest<UploadAvatarRequest> {
public:
    // The picture goes as the JPEG file "head.jpg" under "image".
    // Shows "Loading..." for 10 s. The callback receives a UserLoginResponse or the client's error.
    void UploadAvatar(QandelCallback callback, const fd::Value& userId, const fd::Ref<gfx::Image>& avatar);
};

} // namespace tov
