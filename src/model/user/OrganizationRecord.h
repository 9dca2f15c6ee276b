// The shape of a school, class or group, shared by every carrier of organisations.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// The fields every carrier has. Carriers that also carry the school id add
// "O_SchoolID" as a field of their own.
class OrganizationRecord : public QandelEntityProtocol {
public:
    JsonText O_Description;
    JsonNumber O_ParentID;
    JsonNumber O_ChildType;
    JsonText O_Code;
    JsonNumber O_RootID;
    JsonText DateModified;
    bool O_IsDelete = false;
    JsonText CreateOn;
    JsonNumber O_ShowOrder;
    JsonNumber O_Depth;
    JsonNumber OrganizationID;
    JsonNumber O_ChildCount;
    JsonNumber O_Type;
    JsonText O_Name;
    bool O_IsShow = false;

    TOV_OBJECT(OrganizationRecord, QandelEntityProtocol, prop("O_Description", &OrganizationRecord::O_Description),
               prop("O_ParentID", &OrganizationRecord::O_ParentID),
               prop("O_ChildType", &OrganizationRecord::O_ChildType), prop("O_Code", &OrganizationRecord::O_Code),
               prop("O_RootID", &OrganizationRecord::O_RootID),
               prop("DateModified", &OrganizationRecord::DateModified),
               prop("O_IsDelete", &OrganizationRecord::O_IsDelete), prop("CreateOn", &OrganizationRecord::CreateOn),
               prop("O_ShowOrder", &OrganizationRecord::O_ShowOrder), prop("O_Depth", &OrganizationRecord::O_Depth),
               prop("OrganizationID", &OrganizationRecord::OrganizationID),
               prop("O_ChildCount", &OrganizationRecord::O_ChildCount), prop("O_Type", &OrganizationRecord::O_Type),
               prop("O_Name", &OrganizationRecord::O_Name), prop("O_IsShow", &OrganizationRecord::O_IsShow))
};

} // namespace tov
