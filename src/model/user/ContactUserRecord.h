// The user fields that every carrier of the friend and space areas holds;
// each carrier adds the few of its own.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

class ContactUserRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(ContactUserRecord, QandelEntityProtocol,
               (bool, U_IsActivated),
               (JsonText, U_EName),
               (JsonNumber, UserID),
               (JsonText, U_LoginName),
               (JsonNumber, U_Type),
               (JsonText, DateModified),
               (JsonNumber, U_Status),
               (JsonText, CreateOn),
               (JsonText, U_Avatar),
               (JsonText, U_Email),
               (JsonText, U_CName),
               (bool, U_IsDelete),
               (JsonText, U_MobileNo))
};

} // namespace tov
