// The request operations of friends, searches and relations.
#include "core/requests/friend/ContactFirendSerarchRequest.h"
#include "core/requests/friend/FriendAddRequest.h"
#include "core/requests/friend/FriendFirendSerarchRequest.h"
#include "core/requests/friend/FriendFriendListRequest.h"
#include "core/requests/friend/FriendInviteFreindRequest.h"
#include "core/requests/friend/GetUserRelationRequest.h"
#include "core/requests/friend/TempFriendListRequest.h"

#include "foundation/Text.h"
#include "model/BaseObjResponse.h"
#include "model/friend/ContactFirendSerarchResponse.h"
#include "model/friend/FriendFirendSerarchResponse.h"
#include "model/friend/FriendFriendListResponse.h"
#include "model/friend/FriendGetUserRelationResponse.h"
#include "model/friend/TempFriendListResponse.h"

namespace tov {

// Sends the friend, search and relation calls. Each method collects its arguments in a
// QandelParamBuilder under the server's parameter names, then passes send the operation name, the
// built parameters, the callback and the response class the answer is meant for. The methods
// return nothing, so the outcome reaches the caller only through the callback, which is moved into
// send and must not be used afterwards. All of them use GET, including those that add or invite a
// friend.
void ContactFirendSerarchRequest::ContactFirendSerarch(QandelCallback callback, const fd::Value& userID,
                                                       std::string_view code)
{
    QandelParamBuilder params;
    params.value("userID", userID).text("code", code);
    send(HTTPVerb::GET, "Friend.ContactFirendSerarch", params.build(), std::move(callback),
         ContactFirendSerarchResponse::staticClass());
}

void FriendAddRequest::AddRequest(QandelCallback callback, const fd::Value& userID, const fd::Value& toUserID)
{
    QandelParamBuilder params;
    // The same two parameters and response class as FriendInviteFreind; only the operation name
    // tells the calls apart.
    params.value("toUserID", toUserID).value("userID", userID);
    send(HTTPVerb::GET, "Friend.FriendAdd", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void FriendFirendSerarchRequest::FirendSerarch(QandelCallback callback, std::string_view code)
{
    QandelParamBuilder params;
    // A space in the code becomes %20 here and %2520 in the final query, because the percent sign
    // is escaped again. ContactFirendSerarch passes its code on as given, so the two searches are
    // not interchangeable in this respect.
    params.text("code", fd::text::percentEscape(code, fd::text::kUrlQueryValueAllowed));
    send(HTTPVerb::GET, "Friend.FirendSerarch", params.build(), std::move(callback),
         FriendFirendSerarchResponse::staticClass());
}

void FriendFriendListRequest::FriendList(QandelCallback callback, std::string_view userID, int pageNo, int pageSize)
{
    QandelParamBuilder params;
    // The page values go out unchanged: zero or negative numbers are not caught here.
    params.text("userID", userID).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "Friend.FriendList", params.build(), std::move(callback),
         FriendFriendListResponse::staticClass());
}

void FriendInviteFreindRequest::FriendInviteFreind(QandelCallback callback, const fd::Value& userID,
                                                   const fd::Value& toUserID)
{
    QandelParamBuilder params;
    params.value("toUserID", toUserID).value("userID", userID);
    // Passing the indicator is what makes this call show loading; the searches and lists in this
    // group leave that argument out.
    send(HTTPVerb::GET, "Friend.InviteFreind", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void GetUserRelationRequest::GetUserRelation(QandelCallback callback, const fd::Value& toUserId,
                                             const fd::Value& userId)
{
    QandelParamBuilder params;
    // These keys end in "Id", while the other friend calls use "ID". The keys are literal text, so
    // unifying the spelling would change the names sent.
    params.value("toUserId", toUserId).value("userId", userId);
    send(HTTPVerb::GET, "Friend.GetUserRelation", params.build(), std::move(callback),
         FriendGetUserRelationResponse::staticClass(), LoadingIndicator::standard());
}

void TempFriendListRequest::TempFriendList(QandelCallback callback, const fd::Value& userID)
{
    QandelParamBuilder params;
    params.value("userID", userID);
    // The operation prefix is "TempFriend" here, not "Friend" as in the other calls.
    send(HTTPVerb::GET, "TempFriend.List", params.build(), std::move(callback), TempFriendListResponse::staticClass());
}

} // namespace tov
