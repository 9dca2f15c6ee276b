// The request operations of organizations, groups and the school configuration.
#include "core/requests/organization/CreateGroupRequest.h"
#include "core/requests/organization/DelGroupRequest.h"
#include "core/requests/organization/GetSchoolConfRequest.h"
#include "core/requests/organization/GroupUserListRequest.h"
#include "core/requests/organization/OrganizationListRequest.h"
#include "core/requests/organization/OrganizationUserListRequest.h"
#include "core/requests/organization/UserGroupListRequest.h"

#include "model/BaseObjResponse.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/organization/GroupUserListResponse.h"
#include "model/organization/OrganizationListResponse.h"
#include "model/organization/OrganizationUserListResponse.h"
#include "model/organization/UserGroupListResponse.h"

namespace tov {

// Sends the calls for chat groups, schools and classes, and the school configuration. Each method
// fills a QandelParamBuilder and gives send the operation name, the parameters, the callback and
// the response class to build. Nothing is returned or kept in these methods: the callback, moved
// into send, is the only way back to the caller. Creating and deleting a group pass the standard
// loading indicator and expect a plain BaseObjResponse; the reading calls pass no indicator and
// each name a response class of their own.
void CreateGroupRequest::CreateGroup(QandelCallback callback, const fd::Value& userId, std::string_view name,
                                     std::string_view userJson)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("name", name).text("userJson", userJson);
    send(HTTPVerb::GET, "OrganizationApi.CreateGroup", params.build(), std::move(callback),
         BaseObjResponse::staticClass(), LoadingIndicator::standard());
}

void DelGroupRequest::DelGroup(QandelCallback callback, const fd::Value& groupId)
{
    QandelParamBuilder params;
    // Only the group is named; the call carries no user id among its own parameters.
    params.value("groupId", groupId);
    send(HTTPVerb::GET, "OrganizationApi.DelGroup", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void GetSchoolConfRequest::GetSchoolConf(QandelCallback callback, const fd::Value& userId)
{
    QandelParamBuilder params;
    // Spelled "userId" as in CreateGroup, whereas OrganizationList and UserGroupList send
    // "userID". Each spelling belongs to its operation and should be kept when code is copied
    // between them.
    params.value("userId", userId);
    // The operation sits under "ConfigApi", unlike the "OrganizationApi" calls around it.
    send(HTTPVerb::GET, "ConfigApi.GetSchoolConf", params.build(), std::move(callback),
         GetSchoolConfResponse::staticClass());
}

void GroupUserListRequest::GroupUserList(QandelCallback callback, const fd::Value& groupId)
{
    QandelParamBuilder params;
    // No page parameters are sent, so the caller has no way to ask for part of the member list,
    // unlike in OrganizationUserList.
    params.value("groupId", groupId);
    send(HTTPVerb::GET, "OrganizationApi.GroupUserList", params.build(), std::move(callback),
         GroupUserListResponse::staticClass());
}

void OrganizationListRequest::OrganizationList(QandelCallback callback, const fd::Value& userID, int pageNo,
                                               int pageSize)
{
    QandelParamBuilder params;
    // The page number and size are forwarded as given, with no lower or upper limit applied; a
    // caller walking through pages has to keep count itself.
    params.value("userID", userID).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "OrganizationApi.OrganizationList", params.build(), std::move(callback),
         OrganizationListResponse::staticClass());
}

void OrganizationUserListRequest::OrganizationUserList(QandelCallback callback, const fd::Value& organizationId,
                                                       int pageNo, int pageSize)
{
    QandelParamBuilder params;
    // The list is selected by organization rather than by user, so the id passed here is not the
    // one OrganizationList takes.
    params.value("organizationId", organizationId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "OrganizationApi.OrganizationUserList", params.build(), std::move(callback),
         OrganizationUserListResponse::staticClass());
}

void UserGroupListRequest::UserGroupList(QandelCallback callback, const fd::Value& userID)
{
    QandelParamBuilder params;
    // The user id is the only parameter: as with GroupUserList, there is no paging to ask for.
    params.value("userID", userID);
    send(HTTPVerb::GET, "OrganizationApi.UserGroupList", params.build(), std::move(callback),
         UserGroupListResponse::staticClass());
}

} // namespace tov
