// A database file that cannot be read as one (its header or its schema
// damaged) is moved aside, kept for whoever can mend it, and a new file takes
// its place: the program stores again, where every read would have answered
// "nothing" and every write failed. A disk that cannot be read or written is
// not damage: such a file stays where it is.
#pragma once

#include "storage/SqlDatabase.h"

#include <string>

namespace tov {

// When the connection's file is damaged (reading its schema answers
// SQLITE_NOTADB or SQLITE_CORRUPT, asked quietly): closes it, moves the file
// and its companions (-wal, -shm, -journal) aside as
// "<file>.damaged-<yyyyMMdd-HHmmss>" (their suffixes after that), and opens a
// new file with `flags`. Logged,
// and told as StorageTrouble::DamagedSetAside; a file that cannot be moved
// stays, told as StorageTrouble::Damaged. Whether a new file took its place.
bool setDamagedFileAside(SqlDatabase& db, int flags);

} // namespace tov
