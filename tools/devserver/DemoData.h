// The server's tables and the demo school they start with: one kindergarten
// with its classes, teachers, parents, students' cards and unread items.
// Every seeded row is listed in DemoData.cpp and nowhere else.
#pragma once

#include "devserver/Database.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <array>
#include <span>
#include <string_view>

namespace tov::devserver {

// Stored as the database's user_version once the tables exist and are seeded.
inline constexpr int kDemoSchemaVersion = 1;

// Role codes as the client checks them: below 7 teach, 7 and 10 student
// rights, 9 and 10 secondary rights; 3 is the school-wide role.
enum RoleCode : int {
    kRolePrincipal = 3,
    kRoleGradeLeader = 4,
    kRoleHeadTeacher = 5,
    kRoleTeacher = 6,
    kRoleStudent = 7,
    kRoleVisitor = 9,
    kRoleParent = 10,
};

// User kinds ("U_Type").
enum UserType : int {
    kUserTeacher = 1,
    kUserParent = 2,
};

struct DemoUser {
    std::int64_t id;
    std::string_view loginName; // also the mobile number
    std::string_view password;
    std::string_view cName;
    std::string_view eName;
    std::string_view nickName;
    std::string_view relationName;
    UserType type;
    std::array<int, 2> roles;                  // 0 ends the list
    std::array<std::int64_t, 2> organizations; // 0 ends the list
};

std::span<const DemoUser> demoUsers();

// Creates and seeds the tables in a new database; accepts one that this
// version seeded; refuses any other. Unread items are dated a few seconds
// before `now`, so every poll made after the first start sees them.
fd::ErrorOr<void> prepareDemoDatabase(Database& db, fd::Date now);

} // namespace tov::devserver
