// The user fields that every carrier of the friend and space areas holds;
// each carrier adds the few of its own.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

class ContactUserRecord : public QandelEntityProtocol {
public:
    bool U_IsActivated = false;
    JsonText U_EName;
    JsonNumber UserID;
    JsonText U_LoginName;
    JsonNumber U_Type;
    JsonText DateModified;
    JsonNumber U_Status;
    JsonText CreateOn;
    JsonText U_Avatar;
    JsonText U_Email;
    JsonText U_CName;
    bool U_IsDelete = false;
    JsonText U_MobileNo;

    using U = ContactUserRecord;
    TOV_OBJECT(ContactUserRecord, QandelEntityProtocol, prop("U_IsActivated", &U::U_IsActivated),
               prop("U_EName", &U::U_EName), prop("UserID", &U::UserID), prop("U_LoginName", &U::U_LoginName),
               prop("U_Type", &U::U_Type), prop("DateModified", &U::DateModified), prop("U_Status", &U::U_Status),
               prop("CreateOn", &U::CreateOn), prop("U_Avatar", &U::U_Avatar), prop("U_Email", &U::U_Email),
               prop("U_CName", &U::U_CName), prop("U_IsDelete", &U::U_IsDelete),
               prop("U_MobileNo", &U::U_MobileNo))
};

} // namespace tov
