// The reply of "Friend.ContactFirendSerarch": the contacts found by a code.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

class ContactFirendSerarchResponseList : public ContactUserRecord {
public:
    JsonText U_RelationName;
    JsonText U_Ext3;
    JsonText U_Password;

    using L = ContactFirendSerarchResponseList;
    TOV_OBJECT(ContactFirendSerarchResponseList, ContactUserRecord, prop("U_RelationName", &L::U_RelationName),
               prop("U_Ext3", &L::U_Ext3), prop("U_Password", &L::U_Password))
};

class ContactFirendSerarchResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<ContactFirendSerarchResponseList>> List;

    TOV_OBJECT(ContactFirendSerarchResponse, BaseListResponse, prop("List", &ContactFirendSerarchResponse::List))
};

} // namespace tov
