// Write-ahead-log databases whose commits do not wait on the disk, and the
// checkpoints that fold their logs back into the files on a background queue.
//
// A connection adopted here runs with the log and normal synchronisation: a
// commit appends its pages to the log and returns, without a flush. What
// returned survives the program's death (the pages are the system's to
// write); a power cut may take the last commits, never the file's
// consistency, because a checkpoint flushes the log before it copies
// anything into the file. Nothing checkpoints on the committing thread (not
// a commit, not a close): once a commit leaves the log at kCheckpointPages
// pages or more, a checkpoint is queued for the file, and once it has copied
// everything it empties the log and writes the new log's header itself, so
// that the next commit has nothing to flush either. A new file takes the log
// without waiting as well; the queue flushes it, its log and its name soon after.
//
// Not done here: the switch of an existing rollback-journal file to the log
// (once in its life) flushes on the caller's thread, and a commit that comes
// between a checkpoint and the header it writes next flushes that header.
#pragma once

#include <memory>
#include <string>

struct sqlite3;

namespace tov {

class SqlCheckpoints {
public:
    SqlCheckpoints() = delete;

    // Pages in the log past which a commit queues a checkpoint (SQLite's own bound for its checkpoints).
    static constexpr int kCheckpointPages = 1000;

    // Puts the open read-write connection to the file into the log mode
    // described above; answers what must live while the connection is open.
    static std::shared_ptr<void> adopt(sqlite3* db, const std::string& path);
    // Queues a checkpoint of the file's log.
    static void checkpointInBackground(const std::string& path);
};

} // namespace tov
