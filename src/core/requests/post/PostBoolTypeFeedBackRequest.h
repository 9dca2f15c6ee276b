// "Post.BoolTypeFeedBack": answers an announcement with agree or disagree.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostBoolTypeFeedBackRequest : public QandelRequest<PostBoolTypeFeedBackRequest> {
public:
    // The callback receives a BaseObjResponse or the client's error.
    void PostBoolTypeFeedBack(QandelCallback callback, const fd::Value& userId, const fd::Value& postID,
                              const fd::Value& result);
};

} // namespace tov
