// Counts the calls that wait for the disk (fsync, fdatasync, sync_file_range,
// syncfs) made on the main thread, the process's first, whoever makes them:
// our code or a library's (SQLite's). A test binary that uses this gets its
// own definitions of those functions, which count and then forward to the C
// library's. Not for the thread-sanitizer build, which intercepts them itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tov::testing {

// The calls on the main thread so far.
std::uint64_t mainThreadSyncs();
// The files they were made on, oldest first (as /proc names the descriptors).
std::vector<std::string> mainThreadSyncedFiles();

} // namespace tov::testing
