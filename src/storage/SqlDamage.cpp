// Damaged database files, moved aside.
#include "storage/SqlDamage.h"

#include "foundation/Date.h"
#include "foundation/DateFormat.h"
#include "foundation/Log.h"
#include "foundation/StorageTrouble.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace tov {

namespace {

constexpr std::array<const char*, 4> kCompanions = {"", "-wal", "-shm", "-journal"};

// A name beside the file that nothing holds yet.
std::string asideName(const std::string& path)
{
    const std::string stamp = path + ".damaged-" + fd::formatDate(fd::Date::now(), "yyyyMMdd-HHmmss");
    std::string name = stamp;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(name, ec) || std::filesystem::exists(name + "-wal", ec); ++n)
        name = stamp + "-" + std::to_string(n);
    return name;
}

// Quiet: logs and reports nothing.
bool sqlFileIsDamaged(SqlDatabase& db)
{
    sqlite3* handle = db.sqliteHandle();
    if (!handle)
        return false;
    const int rc = sqlite3_exec(handle, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) & 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

} // namespace

bool setDamagedFileAside(SqlDatabase& db, int flags)
{
    const std::optional<std::string>& path = db.databasePath();
    if (!path || path->empty() || !sqlFileIsDamaged(db))
        return false;
    const std::string why = sqlite3_errmsg(db.sqliteHandle());
    db.close();
    const std::string aside = asideName(*path);
    std::error_code ec;
    // Its companions first: a log left beside the new file would be read into it.
    for (auto it = kCompanions.rbegin(); it != kCompanions.rend() && !ec; ++it) {
        const std::string from = *path + *it;
        if (std::filesystem::exists(from, ec))
            std::filesystem::rename(from, aside + *it, ec);
    }
    if (ec) {
        fd::logError("store: the database \"%s\" is damaged (%s) and cannot be moved aside: %s", path->c_str(),
                     why.c_str(), ec.message().c_str());
        fd::reportStorageTrouble(fd::StorageTrouble::Damaged);
        db.openWithFlags(flags);
        return false;
    }
    fd::logError("store: the database \"%s\" is damaged (%s); it is kept as \"%s\" and a new one takes its place",
                 path->c_str(), why.c_str(), aside.c_str());
    fd::reportStorageTrouble(fd::StorageTrouble::DamagedSetAside);
    return db.openWithFlags(flags);
}

} // namespace tov
