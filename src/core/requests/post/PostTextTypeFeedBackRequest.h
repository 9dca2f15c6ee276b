// "Post.TextTypeFeedBack": answers an announcement with a text.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostTextTypeFeedBackRequest : public QandelRequest<PostTextTypeFeedBackRequest> {
public:
    // The callback receives a BaseObjResponse or the client's error.
    void PostTextTypeFeedBack(QandelCallback callback, const fd::Value& userId, const fd::Value& postID,
                              const fd::Value& result);
};

} // namespace tov
