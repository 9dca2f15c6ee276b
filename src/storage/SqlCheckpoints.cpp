// Log-mode connections and the background queue that checkpoints their files.
#include "storage/SqlCheckpoints.h"

#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace tov::SqlCheckpoints {

struct LogWatch : std::enable_shared_from_this<LogWatch> {
    explicit LogWatch(std::string file) : path(std::move(file)) {}

    const std::string path;
    std::mutex mutex;
    // Set by a commit that queued a pass; cleared when the burst's last pass is queued.
    bool inBurst = false;
    bool lastPassArmed = false;
    dispatch::Nanos lastCommit = 0;
};

} // namespace tov::SqlCheckpoints

namespace tov {

namespace {

// Rounds of one pass: each copies what the commits added during the one before.
constexpr int kChaseRounds = 8;

int execute(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// The text a pragma answers ("wal" for a journal mode in the log); "" for none.
std::string pragmaText(sqlite3* db, const std::string& pragma)
{
    std::string answer;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(statement, 0))
            answer = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
    return answer;
}

// Bytes of the file, nothing when there is none.
std::optional<off_t> sizeOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_size;
}

// Makes what the file and its log hold durable, through SQLite's own
// handles of a connection of the queue (a handle opened and closed beside
// SQLite's would drop the process's locks on the file), under no lock: the
// commits meanwhile never wait for it.
void flushFile(sqlite3* db)
{
    for (int pointer : {SQLITE_FCNTL_FILE_POINTER, SQLITE_FCNTL_JOURNAL_POINTER}) {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(db, "main", pointer, &file) == SQLITE_OK && file && file->pMethods)
            file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    }
}

// What is queued for a file: a checkpoint, a flush of a new file, or both.
struct Wanted {
    bool checkpoint = false;
    bool flush = false;
};

struct Queued {
    std::mutex mutex;
    std::map<std::string, Wanted> files;
};

Queued& queued()
{
    static Queued* files = new Queued; // never destroyed: commits may queue at exit
    return *files;
}

const fd::Ref<dispatch::Queue>& checkpointQueue()
{
    static const auto* queue = new fd::Ref<dispatch::Queue>(dispatch::Queue::serial("sqlkit.checkpoint"));
    return *queue;
}

// Copies the log into the file, PASSIVE only: it takes no lock a commit
// waits for. Its connection flushes the log before it copies and the file
// after, and leaves the log to be started again by the next commit.
void checkpoint(sqlite3* db)
{
    for (int round = 0; round < kChaseRounds; ++round) {
        int logPages = -1;
        int copied = -1;
        if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied) != SQLITE_OK ||
            copied >= logPages)
            return;
    }
}

void run(const std::string& path)
{
    Wanted wanted;
    {
        std::lock_guard lock(queued().mutex);
        auto it = queued().files.find(path);
        if (it == queued().files.end())
            return;
        wanted = it->second;
        queued().files.erase(it);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    execute(db, "PRAGMA synchronous=NORMAL");
    // Reading the header opens the log.
    if (pragmaText(db, "PRAGMA journal_mode") != "wal") {
        sqlite3_close(db);
        return;
    }
    if (wanted.flush) {
        flushFile(db);
        fd::syncDirectory(std::filesystem::path(path).parent_path());
    }
    if (wanted.checkpoint)
        checkpoint(db);
    sqlite3_close(db);
}

void queueWork(const std::string& path, Wanted wanted)
{
    {
        std::lock_guard lock(queued().mutex);
        auto [it, added] = queued().files.try_emplace(path);
        it->second.checkpoint = it->second.checkpoint || wanted.checkpoint;
        it->second.flush = it->second.flush || wanted.flush;
        if (!added)
            return;
    }
    checkpointQueue()->async([path] { run(path); });
}

std::atomic<std::uint64_t> gMainThreadOverruns{0};

// The thread's SharedConnectionScopes, and whether a commit inside them owes a wait for a pass.
thread_local int tSharedScopes = 0;
thread_local bool tOwesPass = false;

void queueCheckpoint(const std::string& path)
{
    queueWork(path, {.checkpoint = true});
}

// Holds the thread until the passes queued so far have run.
void waitForQueuedPasses()
{
    checkpointQueue()->sync([] {});
}

// Queues the burst's last pass once the connection has made no commit for
// kQuietSeconds; every commit of the burst pushes it back.
void armLastPass(std::shared_ptr<SqlCheckpoints::LogWatch> watch, dispatch::Nanos delay)
{
    checkpointQueue()->after(dispatch::toSeconds(delay), [watch] {
        dispatch::Nanos left = 0;
        {
            std::lock_guard lock(watch->mutex);
            left = dispatch::addNanos(watch->lastCommit, dispatch::toNanos(SqlCheckpoints::kQuietSeconds)) -
                   dispatch::Clock::nowNanos();
            if (left <= 0) {
                watch->inBurst = false;
                watch->lastPassArmed = false;
            }
        }
        if (left > 0) {
            armLastPass(watch, left);
            return;
        }
        queueCheckpoint(watch->path);
    });
}

void noteCommit(SqlCheckpoints::LogWatch& watch, bool queuesPass)
{
    {
        std::lock_guard lock(watch.mutex);
        watch.inBurst = watch.inBurst || queuesPass;
        if (!watch.inBurst)
            return;
        watch.lastCommit = dispatch::Clock::nowNanos();
        if (watch.lastPassArmed)
            return;
        watch.lastPassArmed = true;
    }
    armLastPass(watch.shared_from_this(), dispatch::toNanos(SqlCheckpoints::kQuietSeconds));
}

int afterCommit(void* context, sqlite3* db, const char* name, int pages)
{
    auto& watch = *static_cast<SqlCheckpoints::LogWatch*>(context);
    const bool queuesPass = pages >= SqlCheckpoints::kCheckpointPages;
    noteCommit(watch, queuesPass);
    if (!queuesPass)
        return SQLITE_OK;
    const bool pastBound = pages >= SqlCheckpoints::kLogBoundPages;
    if (dispatch::isMainThread()) {
        // The main thread waits for no queue, and queues no pass that could
        // hold the copy it needs at the bound: its burst's last pass copies
        // the log once it stops; past the bound it copies the log itself, as
        // SQLite's own checkpoints do, on this connection.
        if (pastBound) {
            gMainThreadOverruns.fetch_add(1);
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
    }
    queueCheckpoint(watch.path);
    if (!pastBound)
        return SQLITE_OK;
    // Waiting here would hold a connection other threads wait for.
    if (tSharedScopes > 0)
        tOwesPass = true;
    else
        waitForQueuedPasses();
    return SQLITE_OK;
}

// A new file's first log is begun without a flush: there are no older
// frames that a lost header could bring back. Its first page is written
// again as it is, which writes the header under the connection's
// synchronous=OFF; a busy file is left to its first commit.
void beginFirstLog(sqlite3* db)
{
    if (execute(db, "BEGIN IMMEDIATE") != SQLITE_OK)
        return;
    const std::string version = pragmaText(db, "PRAGMA user_version");
    if (version.empty() || execute(db, "PRAGMA user_version=" + version) != SQLITE_OK) {
        execute(db, "ROLLBACK");
        return;
    }
    if (execute(db, "COMMIT") != SQLITE_OK)
        execute(db, "ROLLBACK");
}

} // namespace

SqlCheckpoints::LogHandle SqlCheckpoints::adopt(sqlite3* db, const std::string& path)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A new file has nothing to lose: it takes the log without a flush, and
    // the queue flushes it below.
    const bool newFile = sizeOf(path).value_or(0) == 0;
    if (newFile)
        execute(db, "PRAGMA synchronous=OFF");
    const bool logging = pragmaText(db, "PRAGMA journal_mode=WAL") == "wal";
    if (!logging) {
        // SQLite's default stays for a file left in its rollback journal.
        execute(db, "PRAGMA synchronous=FULL");
        return nullptr; // another connection holds the file: it stays as it was
    }
    if (newFile)
        beginFirstLog(db);
    // SQLite's rule for a log: a commit flushes nothing, but one that starts
    // the log again flushes the new header before frames overwrite old ones,
    // which a power cut could otherwise bring back over a newer file.
    execute(db, "PRAGMA synchronous=NORMAL");
    // A log started again shrinks to one checkpoint's worth at its first commit.
    execute(db, "PRAGMA journal_size_limit=" + std::to_string(kLogLimitBytes));
    auto watch = std::make_shared<LogWatch>(path);
    sqlite3_wal_hook(db, afterCommit, watch.get());
    if (newFile)
        queueWork(path, {.flush = true});
    return watch;
}

void SqlCheckpoints::checkpointInBackground(const std::string& path)
{
    queueCheckpoint(path);
}

std::uint64_t SqlCheckpoints::mainThreadOverruns()
{
    return gMainThreadOverruns.load();
}

SqlCheckpoints::SharedConnectionScope::SharedConnectionScope()
{
    ++tSharedScopes;
}

SqlCheckpoints::SharedConnectionScope::~SharedConnectionScope()
{
    if (--tSharedScopes > 0 || !tOwesPass)
        return;
    tOwesPass = false;
    waitForQueuedPasses();
}

} // namespace tov
