// "Post.ChooseTypeFeedBack": answers an announcement with a vote.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostChooseTypeFeedBackRequest : public QandelRequest<PostChooseTypeFeedBackRequest> {
public:
    // The callback receives a BaseObjResponse or the client's error.
    void PostChooseTypeFeedBack(QandelCallback callback, const fd::Value& userId, const fd::Value& postID,
                                const fd::Value& result);
};

} // namespace tov
