// The shape of one announcement, shared by the list and the search results.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// P_FeedBackType is the answer kind (1 none, 2 agree/disagree, 3 vote,
// 4 free text). P_SendDesc joins the recipients' names with ",".
// P_PostContent may hold HTML markup. The application store keeps one row
// per record under the same column names.
class PostRecord : public QandelEntityProtocol {
public:
    JsonText P_Author;
    JsonText P_SendDesc;
    bool P_SendState = false;
    JsonText P_FaceUrl;
    JsonNumber P_FeedBackType;
    JsonNumber rowid;
    JsonNumber PostID;
    JsonText DateModified;
    bool P_IsDeleted = false;
    JsonText CreateOn;
    JsonText P_Title;
    JsonNumber P_Type;
    JsonNumber P_UserID;
    JsonNumber UO_UserID;
    JsonText P_PostContent;
    JsonNumber UO_OrganizationID;
    JsonText U_CName;
    JsonNumber P_Sort;
    JsonText P_ToOrganIDStr;

    using P = PostRecord;
    TOV_OBJECT(PostRecord, QandelEntityProtocol, prop("P_Author", &P::P_Author), prop("P_SendDesc", &P::P_SendDesc),
               prop("P_SendState", &P::P_SendState), prop("P_FaceUrl", &P::P_FaceUrl),
               prop("P_FeedBackType", &P::P_FeedBackType), prop("rowid", &P::rowid), prop("PostID", &P::PostID),
               prop("DateModified", &P::DateModified), prop("P_IsDeleted", &P::P_IsDeleted),
               prop("CreateOn", &P::CreateOn), prop("P_Title", &P::P_Title), prop("P_Type", &P::P_Type),
               prop("P_UserID", &P::P_UserID), prop("UO_UserID", &P::UO_UserID),
               prop("P_PostContent", &P::P_PostContent), prop("UO_OrganizationID", &P::UO_OrganizationID),
               prop("U_CName", &P::U_CName), prop("P_Sort", &P::P_Sort), prop("P_ToOrganIDStr", &P::P_ToOrganIDStr))
};

} // namespace tov
