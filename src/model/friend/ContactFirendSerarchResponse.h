// The reply of "Friend.ContactFirendSerarch": the contacts found by a code.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

// Declares a found contact as ContactUserRecord plus three text fields, and the reply as the list
// envelope plus List. List is read before Property and Error, so a malformed contact fails the
// reply before its envelope is looked at.
class ContactFirendSerarchResponseList : public ContactUserRecord {
public:
    TOV_RECORD(ContactFirendSerarchResponseList, ContactUserRecord,
               (JsonText, U_RelationName),
               (JsonText, U_Ext3),
               (JsonText, U_Password))
};

class ContactFirendSerarchResponse : public BaseListResponse {
public:
    TOV_RECORD(ContactFirendSerarchResponse, BaseListResponse,
               (std::vector<fd::Ref<ContactFirendSerarchResponseList>>, List))
};

} // namespace tov
