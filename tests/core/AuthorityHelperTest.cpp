// The role groups over role codes, and roles without a usable code.
#include "core/session/AuthorityHelper.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// Checks which of three rights a list of roles grants, where a role carries its code as a loosely
// typed Value. This helper builds the list from bare codes, and the tables ask all three checks
// about the same list. One matching role is enough for a right, so a mixed list grants the union
// of its roles' groups.
std::vector<fd::Ref<UserLoginResponseRoles>> roles(std::initializer_list<Value> ids)
{
    std::vector<fd::Ref<UserLoginResponseRoles>> out;
    for (const Value& id : ids) {
        auto role = fd::make<UserLoginResponseRoles>();
        role->RoleID = id;
        out.push_back(role);
    }
    return out;
}

TEST(AuthorityHelper, RoleGroups)
{
    struct Case {
        std::vector<fd::Ref<UserLoginResponseRoles>> roles;
        bool teach, student, secondary;
    };
    // Single codes show the groups: -1, 0, 6 and the text "3" teach, 7 and 10 are student codes, 9
    // and 10 secondary ones, and 8 is in none. So {10, 3} grants all three rights.
    const Case cases[] = {
        {roles({Value(10), Value(3)}), true, true, true},
        {roles({Value(7), Value(9)}), false, true, true},
        {roles({}), false, false, false},
        {roles({Value(10)}), false, true, true},
        {roles({Value(8)}), false, false, false},
        {roles({Value(-1)}), true, false, false},
        {roles({Value(0)}), true, false, false},
        {roles({Value(6)}), true, false, false},
        {roles({Value(7)}), false, true, false},
        {roles({Value(9)}), false, false, true},
        {roles({Value("3")}), true, false, false},
        {roles({Value(10.0)}), false, true, true},
        {roles({Value(std::uint64_t{9})}), false, false, true},
    };
    for (const Case& c : cases) {
        std::string ids;
        for (const auto& role : c.roles)
            ids += role->RoleID.description() + " ";
        SCOPED_TRACE(ids);
        EXPECT_EQ(AuthorityHelper::checkTeachRight(c.roles), c.teach);
        EXPECT_EQ(AuthorityHelper::checkStudentRight(c.roles), c.student);
        EXPECT_EQ(AuthorityHelper::checkSecondaryRight(c.roles), c.secondary);
    }
}

TEST(AuthorityHelper, RolesWithoutAWholeNumberCodeGrantNothing)
{
    // None of these is a whole number: 2 and 3 are teaching codes, so reading 2.5 or "3x"
    // leniently would show up as a granted right.
    const Value codes[] = {Value(), Value::null(), Value(""), Value("abc"), Value("3x"), Value(2.5),
                           Value(true), Value::array({Value(1)})};
    for (const Value& code : codes) {
        auto list = roles({code});
        EXPECT_FALSE(AuthorityHelper::checkTeachRight(list)) << code.description();
        EXPECT_FALSE(AuthorityHelper::checkStudentRight(list)) << code.description();
        EXPECT_FALSE(AuthorityHelper::checkSecondaryRight(list)) << code.description();
    }
    // A null entry in the list must be passed over, not dereferenced.
    std::vector<fd::Ref<UserLoginResponseRoles>> withHole{nullptr};
    EXPECT_FALSE(AuthorityHelper::checkTeachRight(withHole));
    EXPECT_TRUE(AuthorityHelper::checkTeachRight(roles({Value(), Value(2)}))) << "a later role still counts";
}

} // namespace
