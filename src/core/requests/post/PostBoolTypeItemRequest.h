// "Post.BoolTypeItem": the agree/disagree options of an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostBoolTypeItemRequest : public QandelRequest<PostBoolTypeItemRequest> {
public:
    // The callback receives a PostBoolTypeItemResponse or the client's error.
    void PostBoolTypeItem(QandelCallback callback, const fd::Value& postID);
};

} // namespace tov
