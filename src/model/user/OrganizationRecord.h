// The shape of a school, class or group, shared by every carrier of organisations.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// The fields every carrier has. Carriers that also carry the school id add
// "O_SchoolID" as a field of their own.
class OrganizationRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(OrganizationRecord, QandelEntityProtocol,
               (JsonText, O_Description),
               (JsonNumber, O_ParentID),
               (JsonNumber, O_ChildType),
               (JsonText, O_Code),
               (JsonNumber, O_RootID),
               (JsonText, DateModified),
               (bool, O_IsDelete),
               (JsonText, CreateOn),
               (JsonNumber, O_ShowOrder),
               (JsonNumber, O_Depth),
               (JsonNumber, OrganizationID),
               (JsonNumber, O_ChildCount),
               (JsonNumber, O_Type),
               (JsonText, O_Name),
               (bool, O_IsShow))
};

} // namespace tov
