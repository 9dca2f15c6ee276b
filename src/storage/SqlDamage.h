// A database file that cannot be read as one (its header or its schema
// damaged, or damage met in a read or a write since) is moved aside, kept for
// whoever can mend it, and a new file takes its place: the program stores
// again, where every read would have answered "nothing" and every write
// failed. A disk that cannot be read or written is not damage: such a file
// stays where it is.
#pragma once

#include "storage/SqlDatabase.h"

#include <filesystem>
#include <string>

struct sqlite3;

namespace tov {

// When the connection's file is damaged (reading its schema answers
// SQLITE_NOTADB or SQLITE_CORRUPT, asked quietly, or damage was marked for
// it): closes it, moves the file and its companions (-wal, -shm, -journal)
// aside as "<file>.damaged-<yyyyMMdd-HHmmss>" (their suffixes after that),
// never over a file of that name, and opens a new file with `flags`. Logged,
// and told as StorageTrouble::DamagedSetAside; a file that cannot be moved
// stays with its companions beside it (those moved come back), told as
// StorageTrouble::Damaged. Whether a new file took its place.
bool setDamagedFileAside(SqlDatabase& db, int flags);

// Damage met in a read or a write past the schema: marks the connection's
// file (a file "<file>.damage-found" beside it) so that its next opening
// sets it aside. Nothing is written into the damaged file itself. Once a
// file per process; nothing for a connection without a file.
void markDamageFound(sqlite3* db);

// The mark of a store file.
std::filesystem::path damageMarkOf(const std::string& file);

} // namespace tov
