// Users as the replies carry them: the stored user with its roles and
// organizations, read from the database and written as the JSON record of
// each reply that carries a user, every one with its own keys in its order.
#pragma once

#include "devserver/Database.h"
#include "devserver/Organizations.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tov::devserver {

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
    kUserStudent = 3,
};

struct RoleRow {
    std::int64_t id = 0;
    std::string createdOn;
    std::string name;
    std::string description;
};

struct UserRow {
    std::int64_t id = 0;
    std::string loginName;
    std::string passwordHash;
    std::string cName;
    std::string eName;
    std::string nickName;
    std::string relationName;
    // A stored file's address ("/files/...") or a full one; "" for none.
    std::string avatar;
    std::string email;
    std::string mobileNo;
    std::string ext3;
    std::int64_t status = 0;
    std::int64_t type = 0;
    // The user's school.
    std::int64_t eid = 0;
    bool isActivated = false;
    bool isDelete = false;
    std::string createdOn;
    std::string modifiedOn;
    // By role id.
    std::vector<RoleRow> roles;
    // Schools and classes, by show order; groups are not among them.
    std::vector<OrganizationRow> organizations;
    // The name of the user's school ("KT_Name").
    std::string schoolName;
    // The name of the first class among the organizations ("Class_Name").
    std::string className;

    bool hasRole(std::int64_t roleId) const;
    // A role below 7: staff who publish and see everyone's answers.
    bool canTeach() const;
};

// nullopt when no user has that login name or id (deleted users included).
fd::ErrorOr<std::optional<UserRow>> findUserByLoginName(Database& db, std::string_view loginName);
fd::ErrorOr<std::optional<UserRow>> findUserById(Database& db, std::int64_t id);

// A salted hash of a new password; fails only without random bytes.
fd::ErrorOr<std::string> newPasswordHash(std::string_view password);

// A user as the seed and the registrations store one: active, not deleted,
// no avatar, the login name also the mobile number.
struct NewUser {
    std::int64_t id = 0; // 0: the next free id
    std::string_view loginName;
    std::string_view password;
    std::string_view cName;
    std::string_view eName;
    std::string_view nickName;
    std::string_view relationName;
    std::string_view email;
    UserType type = kUserParent;
    std::int64_t schoolId = 0;
    std::string_view createdOn;
    std::span<const int> roles;                  // zeros are skipped
    std::span<const std::int64_t> organizations; // zeros are skipped
};

// The new user's id.
fd::ErrorOr<std::int64_t> insertUser(Database& db, const NewUser& user);

// The user records of the replies, each a subset of the login record.
enum class UserShape {
    Login,              // "User.Login", "User.UploadAvatar": all 22 keys
    ByLoginName,        // "User.GetUseByLoginName": 20 keys
    ById,               // "User.Get": 16 keys, whole organizations
    Registered,         // "User.CommonRegister": 14 keys
    OrganizationMember, // "OrganizationApi.OrganizationUserList": 17 keys
    GroupMember,        // "OrganizationApi.GroupUserList": 15 keys
    ArticleAuthor,      // "User" of a friend's space article: 18 keys
    CommentWriter,      // "User" of a space comment: 17 keys
    Contact,            // "Friend.ContactFirendSerarch": 16 keys
    Person,             // "Friend.FirendSerarch": 15 keys
    NewFriend,          // "TempFriend.List": 16 keys
};

struct UserRecordText {
    // What "U_Password" carries: the server keeps only a hash, so a caller
    // passes the password the user has just proved to know, else "".
    std::string_view password;
    // Prefixes a stored file address ("U_Avatar").
    std::string baseUrl;
};

fd::Value userRecord(const UserRow& user, UserShape shape, const UserRecordText& text);
// The records of the users with these ids, in that order; deleted and
// unknown users are left out.
fd::ErrorOr<fd::Value> userRecords(Database& db, std::span<const std::int64_t> ids, UserShape shape,
                                   const UserRecordText& text);

} // namespace tov::devserver
