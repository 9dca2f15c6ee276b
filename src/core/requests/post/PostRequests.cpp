// The request operations of announcements, their answers and results, and the unread counts.
#include "core/requests/post/PostBoolTypeFeedBackRequest.h"
#include "core/requests/post/PostBoolTypeItemRequest.h"
#include "core/requests/post/PostBoolTypeResultRequest.h"
#include "core/requests/post/PostChooseTypeFeedBackRequest.h"
#include "core/requests/post/PostChooseTypeResultRequest.h"
#include "core/requests/post/PostGetDeletePostRequest.h"
#include "core/requests/post/PostHomeBoolTypeResultRequest.h"
#include "core/requests/post/PostHomeChooseTypeResultRequest.h"
#include "core/requests/post/PostHomeTextTypeResultRequest.h"
#include "core/requests/post/PostListRequest.h"
#include "core/requests/post/PostOptionTypeItemRequest.h"
#include "core/requests/post/PostPublishRequest.h"
#include "core/requests/post/PostSerarchRequest.h"
#include "core/requests/post/PostTextTypeFeedBackRequest.h"
#include "core/requests/post/PostTextTypeResultRequest.h"
#include "core/requests/post/PushMessageGetUserPushCountRequest.h"
#include "core/requests/post/PushMessageGetUserPushInfoRequest.h"
#include "core/requests/post/UnreadMessageApiListRequest.h"

#include "model/BaseObjResponse.h"
#include "model/post/PostBoolTypeItemResponse.h"
#include "model/post/PostBoolTypeResultReseponse.h"
#include "model/post/PostChooseTypeResultResponse.h"
#include "model/post/PostGetDeletePostResponse.h"
#include "model/post/PostListResponse.h"
#include "model/post/PostOptionTypeItemResponse.h"
#include "model/post/PostSerarchResponse.h"
#include "model/post/PostTextTypeResultResponse.h"
#include "model/post/PushMessageGetUserPushCountResponse.h"
#include "model/post/PushMessageGetUserPushInfoResponse.h"
#include "model/post/UnreadMessageApiListResponse.h"

namespace tov {

// Turns each call about announcements, their answers and results, and push or unread counts into
// one named server operation. Each method fills a fresh QandelParamBuilder, then gives send the
// verb, the operation name, the built parameters, the callback and the response class for a good
// reply. Every operation here goes out by GET, the publishing and answering ones included. Results
// come back only through the callback, which is moved into send and must not be touched
// afterwards. These methods keep no state of their own between calls. Only PostPublish asks for a
// loading indicator, and only UnreadMessageApiList can return without sending.
void PostBoolTypeFeedBackRequest::PostBoolTypeFeedBack(QandelCallback callback, const fd::Value& userId,
                                                       const fd::Value& postID, const fd::Value& result)
{
    QandelParamBuilder params;
    params.value("userId", userId).value("postID", postID).value("result", result);
    send(HTTPVerb::GET, "Post.BoolTypeFeedBack", params.build(), std::move(callback), BaseObjResponse::staticClass());
}

// Asks for the announcement's items by its id alone, with no user in the request. The reply class
// differs from that of PostBoolTypeResult, so a callback written for one cannot read the reply of
// the other.
void PostBoolTypeItemRequest::PostBoolTypeItem(QandelCallback callback, const fd::Value& postID)
{
    QandelParamBuilder params;
    params.value("postID", postID);
    send(HTTPVerb::GET, "Post.BoolTypeItem", params.build(), std::move(callback),
         PostBoolTypeItemResponse::staticClass());
}

void PostBoolTypeResultRequest::PostBoolTypeResult(QandelCallback callback, const fd::Value& postID)
{
    QandelParamBuilder params;
    params.value("postID", postID);
    // PostHomeBoolTypeResult names the same response class, so a change to that class reaches both
    // operations and their callbacks.
    send(HTTPVerb::GET, "Post.BoolTypeResult", params.build(), std::move(callback),
         PostBoolTypeResultReseponse::staticClass());
}

void PostChooseTypeFeedBackRequest::PostChooseTypeFeedBack(QandelCallback callback, const fd::Value& userId,
                                                           const fd::Value& postID, const fd::Value& result)
{
    QandelParamBuilder params;
    // The answer stays an fd::Value, so the caller decides what kind of value is sent. The bool
    // and text answers use the same three keys, and only the operation name tells the server which
    // kind of answer this is.
    params.value("userId", userId).value("postID", postID).value("result", result);
    send(HTTPVerb::GET, "Post.ChooseTypeFeedBack", params.build(), std::move(callback), BaseObjResponse::staticClass());
}

void PostChooseTypeResultRequest::PostChooseTypeResult(QandelCallback callback, const fd::Value& postID)
{
    QandelParamBuilder params;
    params.value("postID", postID);
    send(HTTPVerb::GET, "Post.ChooseTypeResult", params.build(), std::move(callback),
         PostChooseTypeResultResponse::staticClass());
}

void PostGetDeletePostRequest::PostGetDeletePost(QandelCallback callback, const fd::Value& userId,
                                                 std::string_view lastUpdate)
{
    QandelParamBuilder params;
    // The time goes out as the text the caller passes. Nothing here parses it or fills in a
    // default, so an empty view is still handed to the builder under "lastUpdate".
    params.value("userId", userId).text("lastUpdate", lastUpdate);
    send(HTTPVerb::GET, "Post.GetDeletePost", params.build(), std::move(callback),
         PostGetDeletePostResponse::staticClass());
}

void PostHomeBoolTypeResultRequest::PostHomeBoolTypeResult(QandelCallback callback, const fd::Value& postID,
                                                           const fd::Value& userId)
{
    QandelParamBuilder params;
    // The added userId is the only parameter that sets this apart from PostBoolTypeResult. The
    // order of arguments is postID then userId, the reverse of the FeedBack methods; both are
    // fd::Value, so the compiler will not notice a swap.
    params.value("postID", postID).value("userId", userId);
    send(HTTPVerb::GET, "Post.HomeBoolTypeResult", params.build(), std::move(callback),
         PostBoolTypeResultReseponse::staticClass());
}

void PostHomeChooseTypeResultRequest::PostHomeChooseTypeResult(QandelCallback callback, const fd::Value& postID,
                                                               const fd::Value& userId)
{
    QandelParamBuilder params;
    params.value("postID", postID).value("userId", userId);
    // The reply has the same class as that of PostChooseTypeResult, so one callback can read both
    // the full result and the one for a single user.
    send(HTTPVerb::GET, "Post.HomeChooseTypeResult", params.build(), std::move(callback),
         PostChooseTypeResultResponse::staticClass());
}

void PostHomeTextTypeResultRequest::PostHomeTextTypeResult(QandelCallback callback, const fd::Value& postID,
                                                           const fd::Value& userId)
{
    QandelParamBuilder params;
    params.value("postID", postID).value("userId", userId);
    // Shares its response class with PostTextTypeResult, in the same way as the bool and choose
    // pairs.
    send(HTTPVerb::GET, "Post.HomeTextTypeResult", params.build(), std::move(callback),
         PostTextTypeResultResponse::staticClass());
}

void PostListRequest::PostList(QandelCallback callback, int typeId, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParamBuilder params;
    // Paging values pass through unchecked: pageNo 2 with pageSize 20 is sent as exactly those two
    // numbers. Whether the first page is 0 or 1 is not decided here, so callers must agree with
    // the server on it.
    params.integer("typeId", typeId).value("userId", userId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "Post.List", params.build(), std::move(callback), PostListResponse::staticClass());
}

void PostOptionTypeItemRequest::PostOptionTypeItem(QandelCallback callback, const fd::Value& postID)
{
    QandelParamBuilder params;
    params.value("postID", postID);
    send(HTTPVerb::GET, "Post.OptionTypeItem", params.build(), std::move(callback),
         PostOptionTypeItemResponse::staticClass());
}

void PostPublishRequest::PostPublish(QandelCallback callback, const fd::Value& userId, int postType, int feedBackType,
                                     std::string_view title, std::string_view content, std::string_view strJson)
{
    QandelParamBuilder params;
    // The two type numbers go out as integers and the rest as text. strJson is treated like title
    // and content: it is neither parsed nor checked here, so the caller must pass it in its final
    // form.
    params.value("userId", userId)
        .integer("postType", postType)
        .integer("feedBackType", feedBackType)
        .text("title", title)
        .text("content", content)
        .text("strJson", strJson);
    // The extra last argument brings up the indicator; the other sends in this group leave it out
    // and so rely on the default of send.
    send(HTTPVerb::GET, "Post.Publish", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::showing("提交中...", 60));
}

void PostSerarchRequest::PostSerarch(QandelCallback callback, const fd::Value& userId, std::string_view code,
                                     int pageNo, int pageSize)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("code", code).integer("pageNo", pageNo).integer("pageSize", pageSize);
    // The operation name is a plain string, independent of the class and method names. Renaming
    // those leaves the request as it is, while changing the string asks the server for a different
    // operation.
    send(HTTPVerb::GET, "Post.Serarch", params.build(), std::move(callback), PostSerarchResponse::staticClass());
}

void PostTextTypeFeedBackRequest::PostTextTypeFeedBack(QandelCallback callback, const fd::Value& userId,
                                                       const fd::Value& postID, const fd::Value& result)
{
    QandelParamBuilder params;
    // The text answer arrives as an fd::Value too, so it goes through value, not text.
    params.value("userId", userId).value("postID", postID).value("result", result);
    send(HTTPVerb::GET, "Post.TextTypeFeedBack", params.build(), std::move(callback), BaseObjResponse::staticClass());
}

void PostTextTypeResultRequest::PostTextTypeResult(QandelCallback callback, const fd::Value& postID)
{
    QandelParamBuilder params;
    params.value("postID", postID);
    send(HTTPVerb::GET, "Post.TextTypeResult", params.build(), std::move(callback),
         PostTextTypeResultResponse::staticClass());
}

void PushMessageGetUserPushCountRequest::PushMessageGetUserPushCount(QandelCallback callback, const fd::Value& userId,
                                                                     std::string_view lastUpdate)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("lastUpdate", lastUpdate);
    send(HTTPVerb::GET, "PushMessage.GetUserPushCount", params.build(), std::move(callback),
         PushMessageGetUserPushCountResponse::staticClass());
}

void PushMessageGetUserPushInfoRequest::PushMessageGetUserPushInfo(QandelCallback callback, const fd::Value& userid,
                                                                   std::string_view lastUpdate)
{
    QandelParamBuilder params;
    // The key here is "userid" in lower case, while PushMessageGetUserPushCount sends "userId".
    // Keys are literal strings, so the two should not be merged into one spelling without knowing
    // what each operation reads.
    params.value("userid", userid).text("lastUpdate", lastUpdate);
    send(HTTPVerb::GET, "PushMessage.GetUserPushInfo", params.build(), std::move(callback),
         PushMessageGetUserPushInfoResponse::staticClass());
}

void UnreadMessageApiListRequest::UnreadMessageApiList(QandelCallback callback, const fd::Value& userId,
                                                       std::string_view type, std::string_view time)
{
    // This check must stay ahead of the stringValue call below. On this path the callback is
    // simply destroyed, so a caller that waits for it, for example to end a refresh, has to test
    // the user id itself.
    if (userId.isNilOrNull())
        return;
    QandelParamBuilder params;
    // Unlike the other methods here, the id is turned into text first: a numeric id of 42 is sent
    // as the string "42", not as a number.
    params.text("userId", userId.stringValue()).text("type", type).text("time", time);
    send(HTTPVerb::GET, "UnreadMessageApi.List", params.build(), std::move(callback),
         UnreadMessageApiListResponse::staticClass());
}

} // namespace tov
