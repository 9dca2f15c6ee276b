// "Post.OptionTypeItem": the vote options of an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostOptionTypeItemRequest : public QandelRequest<PostOptionTypeItemRequest> {
public:
    // The callback receives a PostOptionTypeItemResponse or the client's error.
    void PostOptionTypeItem(QandelCallback callback, const fd::Value& postID);
};

} // namespace tov
