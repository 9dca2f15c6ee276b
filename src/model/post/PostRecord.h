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
    TOV_RECORD(PostRecord, QandelEntityProtocol,
               (JsonText, P_Author),
               (JsonText, P_SendDesc),
               (bool, P_SendState),
               (JsonText, P_FaceUrl),
               (JsonNumber, P_FeedBackType),
               (JsonNumber, rowid),
               (JsonNumber, PostID),
               (JsonText, DateModified),
               (bool, P_IsDeleted),
               (JsonText, CreateOn),
               (JsonText, P_Title),
               (JsonNumber, P_Type),
               (JsonNumber, P_UserID),
               (JsonNumber, UO_UserID),
               (JsonText, P_PostContent),
               (JsonNumber, UO_OrganizationID),
               (JsonText, U_CName),
               (JsonNumber, P_Sort),
               (JsonText, P_ToOrganIDStr))
};

} // namespace tov
