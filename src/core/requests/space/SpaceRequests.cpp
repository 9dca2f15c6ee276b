// The request operations of the space: articles, comments and likes.
#include "core/requests/space/FriendPostListRequest.h"
#include "core/requests/space/SpaceCommentAddRequest.h"
#include "core/requests/space/SpaceCommentListRequest.h"
#include "core/requests/space/SpaceDelRequest.h"
#include "core/requests/space/SpaceGetRequest.h"
#include "core/requests/space/SpaceListRequest.h"
#include "core/requests/space/SpaceSendRequest.h"
#include "core/requests/space/SpaceZanRequest.h"

#include "core/api/RequestPictures.h"
#include "model/BaseObjResponse.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceCommentListResponse.h"
#include "model/space/SpaceGetResponse.h"
#include "model/space/SpaceListResponse.h"

namespace tov {

// Reads, publishes, deletes, comments on and likes space articles, each method sending one
// "Space." operation. Parameters are gathered in a local QandelParamBuilder and passed to send
// with the callback and the response class. Reading calls name a response class of their own,
// while calls that change something answer with a plain BaseObjResponse. Only SpaceSend uses POST,
// because it carries pictures.
void FriendPostListRequest::FriendPostList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParamBuilder params;
    params.value("userId", userId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "Space.FriendPostList", params.build(), std::move(callback),
         FriendPostListResponse::staticClass());
}

void SpaceCommentAddRequest::SpaceCommentAdd(QandelCallback callback, const fd::Value& userId,
                                             const fd::Value& articleID, std::string_view conent)
{
    QandelParamBuilder params;
    // The comment text travels under the key "conent", spelled like the parameter. The key is part
    // of the request, so renaming the C++ parameter must not change the string.
    params.value("userId", userId).value("articleID", articleID).text("conent", conent);
    send(HTTPVerb::GET, "Space.CommentAdd", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void SpaceCommentListRequest::SpaceCommentList(QandelCallback callback, const fd::Value& articleID, int pageNo,
                                               int pageSize)
{
    QandelParamBuilder params;
    // No user id is sent: the page of comments is chosen by article, page number and page size
    // alone.
    params.value("articleID", articleID).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "Space.CommentList", params.build(), std::move(callback),
         SpaceCommentListResponse::staticClass());
}

void SpaceDelRequest::SpaceDel(QandelCallback callback, const fd::Value& articleID)
{
    QandelParamBuilder params;
    // The article id goes out under "atrileId" here, while the other operations on an article use
    // "articleID". A shared helper for the id would have to keep this difference.
    params.value("atrileId", articleID);
    send(HTTPVerb::GET, "Space.Del", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void SpaceGetRequest::SpaceGet(QandelCallback callback, std::string_view articleID)
{
    QandelParamBuilder params;
    // The id is already a string view in this method, so it is added with text; the other article
    // operations take an fd::Value and use value.
    params.text("articleID", articleID);
    send(HTTPVerb::GET, "Space.Get", params.build(), std::move(callback), SpaceGetResponse::staticClass());
}

void SpaceListRequest::SpaceList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParamBuilder params;
    params.value("userId", userId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "Space.List", params.build(), std::move(callback), SpaceListResponse::staticClass());
}

void SpaceSendRequest::SpaceSend(QandelCallback callback, const fd::Value& userId, std::string_view content,
                                 const std::vector<fd::Ref<gfx::Image>>& attachment)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("content", content);
    // Must run before build, since it adds the picture parts to the same parameters that build
    // turns into the request.
    addPictures(params.params(), attachment);
    send(HTTPVerb::POST, "Space.Send", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::showing("提交中...", 10));
}

void SpaceZanRequest::SpaceZan(QandelCallback callback, const fd::Value& userId, const fd::Value& articleID)
{
    QandelParamBuilder params;
    params.value("userId", userId).value("articleID", articleID);
    // Passes no loading indicator, unlike commenting, deleting and publishing, so the callback is
    // the only sign this call gives of its outcome.
    send(HTTPVerb::GET, "Space.Zan", params.build(), std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
