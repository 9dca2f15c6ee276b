// The user fields in the login order as the user look-up by login name
// carries them, shared by that carrier and the login user (which carries two
// more after them).
#pragma once

#include "model/QandelEntityProtocol.h"

#include <vector>

namespace tov {

// The twenty fields as (type, name) pairs in reading order, over the
// carrier's role and organisation element classes.
#define TOV_USER_RECORD_SHAPE_FIELDS_(Role, Organization)                                                              \
    (JsonText, U_LoginName), (JsonText, U_RelationName), (std::vector<fd::Ref<Role>>, Roles), (JsonText, U_Avatar),    \
        (JsonText, U_Ext3), (bool, U_IsDelete), (std::vector<fd::Ref<Organization>>, Organizations),                   \
        (JsonText, DateModified), (JsonNumber, U_Status), (JsonText, CreateOn), (JsonText, U_Email),                   \
        (bool, U_IsActivated), (JsonText, U_Password), (JsonNumber, UserID), (JsonText, U_MobileNo),                   \
        (JsonNumber, U_EID), (JsonNumber, U_Type), (JsonText, U_EName), (JsonText, U_CName), (JsonText, U_NickName)

// Not a runtime class of its own: each carrier registers itself by name with
// QandelEntityProtocol as its runtime superclass and lists shapeProperties
// first, so the fields read and archive in the same order as if the carrier
// declared them itself.
template <class Role, class Organization> class UserRecordShape : public QandelEntityProtocol {
public:
    TOV_PP_FOR_EACH(TOV_RECORD_MEMBER_, TOV_USER_RECORD_SHAPE_FIELDS_(Role, Organization))

protected:
    using TovSelf = UserRecordShape;

    template <class PropertyList> static void shapeProperties(PropertyList& prop)
    {
        TOV_PP_FOR_EACH(TOV_RECORD_FIELD_, TOV_USER_RECORD_SHAPE_FIELDS_(Role, Organization))
    }
};

#undef TOV_USER_RECORD_SHAPE_FIELDS_

} // namespace tov
