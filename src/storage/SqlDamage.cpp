// Damaged database files, moved aside.
#include "storage/SqlDamage.h"

#include "foundation/Date.h"
#include "foundation/DateFormat.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/StorageTrouble.h"

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <set>
#include <system_error>

namespace tov {

namespace {

// Handles a database file in two stages. Damage met during use only leaves a mark file beside the
// database, because its connection is still at work. When the database is next opened, that mark,
// or a failed read of the schema, leads to closing the connection, renaming the file with its
// companions to a time-stamped name and opening the path again.
constexpr std::array<const char*, 4> kCompanions = {"", "-wal", "-shm", "-journal"};

// A name beside the file that nothing holds yet, nor any of its companions' names.
std::string asideName(const std::string& path)
{
    const std::string stamp = path + ".damaged-" + fd::formatDate(fd::Date::now(), "yyyyMMdd-HHmmss");
    const auto taken = [](const std::string& name) {
        std::error_code ec;
        for (const char* suffix : kCompanions)
            if (std::filesystem::exists(name + suffix, ec) || ec)
                return true;
        return false;
    };
    std::string name = stamp;
    // The stamp counts whole seconds, so a second file set aside within the same second gets "-2",
    // the next one "-3".
    for (int n = 2; taken(name); ++n)
        name = stamp + "-" + std::to_string(n);
    return name;
}

// Quiet: logs and reports nothing.
bool sqlFileIsDamaged(SqlDatabase& db)
{
    sqlite3* handle = db.sqliteHandle();
    if (!handle)
        return false;
    // SQLite reads the file only when a statement needs it, so this query forces a read of the
    // header and schema. The mask turns an extended code into its primary one: 267
    // (SQLITE_CORRUPT_VTAB) & 0xff is 11, SQLITE_CORRUPT. A busy or locked file does not count as
    // damaged.
    const int rc = sqlite3_exec(handle, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) & 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// Moves the file and its companions aside, companions first: a log left
// beside the new file would be read into it. When one cannot move, those
// moved come back, so that the file stays whole with its log.
fd::ErrorOr<void> moveAside(const std::string& path, const std::string& aside)
{
    std::vector<const char*> moved;
    // Reverse order puts the empty suffix, the database itself, last: whichever move fails, it is
    // still in place and only companions have to come back.
    for (auto it = kCompanions.rbegin(); it != kCompanions.rend(); ++it) {
        const std::string from = path + *it;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec)))
            continue;
        fd::ErrorOr<void> done = fd::renameWithoutReplacing(from, aside + *it);
        if (done) {
            moved.push_back(*it);
            continue;
        }
        for (const char* back : moved)
            if (fd::ErrorOr<void> undone = fd::renameWithoutReplacing(aside + back, path + back); !undone)
                fd::logError("store: \"%s\" could not come back beside its file: %s", (aside + back).c_str(),
                             undone.error().description().c_str());
        return done;
    }
    return {};
}

} // namespace

std::filesystem::path damageMarkOf(const std::string& file)
{
    return file + ".damage-found";
}

void markDamageFound(sqlite3* db)
{
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    // An in-memory or temporary database has an empty file name, and so nothing to mark.
    if (!file || !*file)
        return;
    static std::mutex mutex;
    static std::set<std::string> marked;
    {
        std::lock_guard lock(mutex);
        // The path is recorded before the write, so repeated errors log once, and a failed write
        // is not tried again in this process.
        if (!marked.insert(file).second)
            return;
    }
    if (fd::ErrorOr<void> written = fd::writeFileAtomically(damageMarkOf(file), std::string_view("damage found\n"));
        !written) {
        fd::logError("store: the damage of \"%s\" cannot be marked for its next opening: %s", file,
                     written.error().description().c_str());
        return;
    }
    fd::logError("store: the database \"%s\" is damaged (%s); it is set aside at its next opening", file,
                 sqlite3_errmsg(db));
}

bool setDamagedFileAside(SqlDatabase& db, int flags)
{
    const std::optional<std::string>& path = db.databasePath();
    if (!path || path->empty())
        return false;
    const std::filesystem::path mark = damageMarkOf(*path);
    const bool marked = fd::fileExists(mark);
    // The mark comes first because the query reads only the schema and can miss damage deeper in
    // the tables.
    if (!marked && !sqlFileIsDamaged(db))
        return false;
    // Copied before the close, since the message belongs to the connection.
    const std::string why = marked ? "damage met in a read or a write" : sqlite3_errmsg(db.sqliteHandle());
    db.close();
    const std::string aside = asideName(*path);
    if (fd::ErrorOr<void> moved = moveAside(*path, aside); !moved) {
        fd::logError("store: the database \"%s\" is damaged (%s) and cannot be moved aside: %s", path->c_str(),
                     why.c_str(), moved.error().description().c_str());
        fd::reportStorageTrouble(fd::StorageTrouble::Damaged);
        db.openWithFlags(flags);
        return false;
    }
    // Removed only after the move: a failed move keeps the mark for another try, while a mark left
    // behind would condemn the new file.
    if (marked)
        (void)fd::removeItem(mark);
    fd::logError("store: the database \"%s\" is damaged (%s); it is kept as \"%s\" and a new one takes its place",
                 path->c_str(), why.c_str(), aside.c_str());
    fd::reportStorageTrouble(fd::StorageTrouble::DamagedSetAside);
    return db.openWithFlags(flags);
}

} // namespace tov
