// Write-ahead-log databases whose commits do not wait on the disk, and the
// checkpoints that fold their logs back into the files on a background queue.
//
// A connection adopted here commits to the log under SQLite's own rule for
// it, synchronous=NORMAL: a commit flushes nothing, but the one that starts
// the log again over older frames flushes the log's new header first (once
// a cycle of the log, kCheckpointPages to kLogBoundPages pages or a burst,
// on the committing thread, the main thread included; the first such flush
// of a connection flushes the folder too). What returned survives the
// program's death at once (the pages are the system's to write). The other
// flushes are the queue's: once a commit off the main thread leaves the log at
// kCheckpointPages pages or more, a pass on its own connection flushes the
// log, copies it into the file and flushes the file, PASSIVE only, so it
// takes no lock a commit waits for; it copies again what the commits added
// meanwhile, a few rounds. Once everything is copied, the next commit starts
// the log again and truncates it to kLogLimitBytes. After such a burst (on
// the main thread too), once the connection has made no commit for
// kQuietSeconds of the program clock, a last pass copies what the burst's
// other passes left, so that the log starts again then too.
//
// The bound: a commit off the main thread that leaves the log at
// kLogBoundPages waits for a pass. Inside a SharedConnectionScope (a
// database queue's block, the mapper's) it waits when the thread's outermost
// scope ends, after it let the connection go; elsewhere (a connection of its
// own) at once. A main-thread commit waits for no queue, and queues no pass,
// which could hold the copy it needs at the bound: past the bound it copies
// the log itself, SQLite's own passive checkpoint on the committing
// connection, which flushes the log and the file on the main thread.
//
// A power cut may take the commits made since the log's last flush, never
// the file's consistency: on a disk that keeps or loses each write made
// since its file's last flush on its own, the file holds the commits up to
// some point, and every one made before the log's last flush. The power-loss
// test checks this before every flush of a run of commits, checkpoints and
// logs started again, for the writes kept in order up to any point, for
// each run of one to three writes of a file lost, and for seeded draws. A
// new file takes the log, and writes its first log's header, without a
// flush (no older frames exist that a lost header could bring back); the
// queue flushes the file, its log and its name soon after.
//
// Not done here: the switch of an existing rollback-journal file to the log
// (once in its life) flushes on the caller's thread. A pass copies nothing
// past what a reader still reads: a long read lets the log grow past the
// bound, and the commits that wait then wait only for the pass. A commit
// that waits holds its thread, and whoever waits for that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;

namespace tov::SqlCheckpoints {

// Pages in the log past which a commit off the main thread queues a checkpoint, and a burst begins
// (SQLite's own bound for its checkpoints).
inline constexpr int kCheckpointPages = 1000;
// Pages in the log past which a commit waits for a pass (off the main thread) or copies the log itself (on it).
inline constexpr int kLogBoundPages = 3 * kCheckpointPages;
// Bytes a log started again is truncated to.
inline constexpr int kLogLimitBytes = kCheckpointPages * 4096;
// Program time without a commit after which a burst's last pass runs.
inline constexpr double kQuietSeconds = 1.0;

// What an adopted connection's commit hook reads.
struct LogWatch;
// Kept by the connection while it is open; empty for a file left in its rollback journal.
using LogHandle = std::shared_ptr<LogWatch>;

// Puts the open read-write connection to the file into the log mode
// described above.
LogHandle adopt(sqlite3* db, const std::string& path);
// Queues a checkpoint of the file's log.
void checkpointInBackground(const std::string& path);
// Commits on the main thread that left a log past kLogBoundPages (each copied the log itself).
std::uint64_t mainThreadOverruns();

// Marks, on the thread, the use of a connection that other threads share:
// a commit inside that must wait for a pass waits when the thread's
// outermost scope ends. Declare it before the lock or queue call that holds
// the connection, so that it ends after them.
class SharedConnectionScope {
public:
    SharedConnectionScope();
    ~SharedConnectionScope();
    SharedConnectionScope(const SharedConnectionScope&) = delete;
    SharedConnectionScope& operator=(const SharedConnectionScope&) = delete;
};

} // namespace tov::SqlCheckpoints
