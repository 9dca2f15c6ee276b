// "Space.Send": publishes a space article with its pictures.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"
#include "graphics/Image.h"

#include <string_view>
#include <vector>

namespace tov {

class SpaceSendRequest : public QandelRequest<SpaceSendRequest> {
public:
    // Each picture is a JPEG part "image_0", "image_1", ... (see RequestPictures.h).
    // Shows "提交中..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void SpaceSend(QandelCallback callback, const fd::Value& userId, std::string_view content,
                   const std::vector<fd::Ref<gfx::Image>>& attachment);
};

} // namespace tov
