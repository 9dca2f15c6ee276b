// The reply of "Post.GetDeletePost": the ids of the announcements deleted since a date.
#pragma once

#include "model/BaseListResponse.h"

#include <vector>

namespace tov {

// P_PostID is declared a number; built from a reply it holds one piece of the
// server's id text, a text, which the store's delete takes unchanged.
class PostGetDeletePostResponseList : public QandelEntityProtocol {
public:
    TOV_RECORD(PostGetDeletePostResponseList, QandelEntityProtocol,
               (JsonNumber, P_PostID))
};

// The server sends the ids as one text joined by "," in the first element of
// "List" (later elements are not read); List holds one record per piece, in
// order, empty pieces included. Only the envelope is archived: a restored
// reply has an empty List.
class PostGetDeletePostResponse : public BaseListResponse {
public:
    TOV_RECORD(PostGetDeletePostResponse, BaseListResponse,
               (std::vector<fd::Ref<PostGetDeletePostResponseList>>, List))

    fd::ErrorOr<void> initWithJson(const fd::Value& json) override;
    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return &level != &staticClass(); }
};

} // namespace tov
