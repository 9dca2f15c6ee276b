// The application store: the logged-in user's cached attendance records,
// announcements and unread counters in "tov.sqlite" in the documents folder.
//
// Class functions only, on one shared connection, for the main thread only;
// its commits do not wait on the disk (SqlJournal::WriteAhead).
// Rows are owned by the current user, asked of the session at every call.
// Records cross as runtime objects of the classes
// "PushMessageGetUserPushInfoResponseList" and "PostListResponseList",
// read and filled field by field under the fields' own names.
#pragma once

#include "storage/SqlDatabase.h"

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tov {

class SqliteHelper {
public:
    SqliteHelper() = delete;

    using Records = std::vector<fd::Ref<fd::Object>>;
    // Answers the logged-in user's id (nil when nobody is logged in). The
    // session installs it; until then every call sees no user.
    using UserIdSource = std::function<fd::Value()>;
    static void setCurrentUserIdSource(UserIdSource source);

    static std::string databaseFilePath();
    // Replaces the shared connection object (not opened).
    static void creatDatabase();
    // The shared connection, nullptr before the first call.
    static fd::Ref<SqlDatabase> database();

    static void creatAttenceTable();
    static void creatAnnouncementTable();
    static void creatUnreadMessageTable();
    // Creates T_Post when missing, else adds L_UserID to a table that lacks it.
    static void updateAnnouncementTable();

    // True when a row was inserted; false for a stored duplicate or a failure.
    static bool insertAttence(const fd::Object& record);
    // The first page x pageSize records of the user, newest first; nullopt
    // when the store cannot be opened.
    static std::optional<Records> getAllAttenceByPage(int page, int pageSize);
    static std::optional<Records> getAllAttence();
    static bool deleteAllAttence();
    // "yyyy-MM-dd" of the user's newest CreateOn, else today.
    static std::string getLastAttenceUpdate();

    static bool insertAnnoucement(const fd::Object& record);
    // Rewrites the user's stored copy of the record's PostID with the
    // record's fields (the time it was first stored stays); false when there
    // is none or the store cannot be opened.
    static bool updateAnnoucement(const fd::Object& record);
    static bool deleteAnnoucementByPostId(const fd::Value& postId);
    // The first page x pageSize announcements of the user, highest PostID first.
    static std::optional<Records> getAnnouncement(int page, int pageSize);
    static std::optional<Records> getAllAnnouncement();
    static bool deleteAllAnnouncement();
    // "yyyy-MM-dd" of the user's latest announcement insert, else today.
    static std::string getLastAnnouncementUpdate();

    // Adds the count to the stored one, or stores it as the first row.
    static bool UpdateUnreadMessage(const fd::Value& userId, const fd::Value& counts, const fd::Value& type);
    static int getUnreadMessageCounts(const fd::Value& userId, const fd::Value& type);
    static bool ResetUnreadMessage(const fd::Value& userId, const fd::Value& type);
};

} // namespace tov
