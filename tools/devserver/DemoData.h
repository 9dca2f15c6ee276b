// The server's tables and the demo school they start with: one kindergarten
// with its classes, staff, parents, a student, students' cards, friendships,
// a group, announcements of every answer kind with answers, homework,
// healthcare and album notices, space articles, attendance records and
// unread items. Every seeded row is listed in DemoData.cpp and nowhere else.
#pragma once

#include "devserver/Database.h"
#include "devserver/UserRecords.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <array>
#include <span>
#include <string_view>

namespace tov::devserver {

class FileStore;

// Stored as the database's user_version once the tables exist and are seeded.
inline constexpr int kDemoSchemaVersion = 2;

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
// version seeded; refuses any other. The content is dated in the days
// before `now`; the unread items a few seconds before it, so every poll
// made after the first start sees them.
fd::ErrorOr<void> prepareDemoDatabase(Database& db, fd::Date now);

// The pictures the seeded notices and articles show, kept as
// "/files/demo/<stem>_small.png" and "_large.png".
struct DemoPicture {
    std::string_view stem;
    std::string_view bytes;
};
std::span<const DemoPicture> demoPictures();
// The head picture the client names for people without one: "avatar/default_head_large.png".
DemoPicture defaultHeadPicture();
// Writes the demo pictures and the default head picture into the files folder unless they are there.
fd::ErrorOr<void> writeDemoPictures(const FileStore& store);

} // namespace tov::devserver
