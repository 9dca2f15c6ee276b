// "Post.Publish": publishes an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class PostPublishRequest : public QandelRequest<PostPublishRequest> {
public:
    // Shows "提交中..." for 60 s. The callback receives a BaseObjResponse or the client's error.
    void PostPublish(QandelCallback callback, const fd::Value& userId, int postType, int feedBackType,
                     std::string_view title, std::string_view content, std::string_view strJson);
};

} // namespace tov
