// The "Space.CommentList" call.
#include "core/SpaceCommentListRequest.h"

#include "model/space/SpaceCommentListResponse.h"

namespace tov {

// Fetches one page of an article's comments by GET; no user id is sent.
void SpaceCommentListRequest::SpaceCommentList(QandelCallback callback, const fd::Value& articleID, int pageNo,
                                               int pageSize)
{
    // Paging values are forwarded as decimal text without adjustment, so the caller chooses the
    // first page's number.
    QandelParams params{
        {"articleID", articleID.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Space.CommentList", params, std::move(callback), SpaceCommentListResponse::staticClass());
}

} // namespace tov
