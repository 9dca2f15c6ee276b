// "Post.GetDeletePost": the announcements deleted since a date.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class PostGetDeletePostRequest : public QandelRequest<PostGetDeletePostRequest> {
public:
    // The callback receives a PostGetDeletePostResponse or the client's error.
    void PostGetDeletePost(QandelCallback callback, const fd::Value& userId, std::string_view lastUpdate);
};

} // namespace tov
