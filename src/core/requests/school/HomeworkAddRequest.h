// "Homework.Add": publishes a homework notice with its pictures.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"
#include "graphics/Image.h"

#include <string_view>
#include <vector>

namespace tov {

class HomeworkAddRequest : public QandelRequest<HomeworkAddRequest> {
public:
    // Each picture is a JPEG part "image_0", "image_1", ... (see RequestPictures.h).
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void HomeworkAdd(QandelCallback callback, const fd::Value& userId, std::string_view strJson, std::string_view title,
                     std::string_view content, const std::vector<fd::Ref<gfx::Image>>& attachment);
};

} // namespace tov
