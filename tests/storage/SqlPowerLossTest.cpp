// What a power cut leaves of a store with the write-ahead log, at the file
// system's layer: a file system over the real one records every write,
// truncation and flush of the file and its log through a run of commits and
// the background queue's checkpoints. A power cut before any flush keeps
// what was flushed, and each write since its file's last flush is kept or
// lost on its own (a file system writes back from its cache in no promised
// order). The choices tried at every cut: the writes kept in the order made
// up to any point, each run of one to three writes of a file lost with all
// else kept, and seeded draws. Each such disk is opened with the real file
// system: it passes SQLite's integrity check and holds the commits up to
// some point, at least every one made before the log's last flush, and
// every one that returned when no write was lost. (Directory entries, such
// as a journal's removal, are taken as kept.)
#include "storage/SqlCheckpoints.h"
#include "storage/SqlDatabase.h"

#include "dispatch/RunLoop.h"
#include "support/ForwardingVfs.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tov;
using tov::testing::ForwardedFile;
using tov::testing::realFile;

namespace {

class PowerLossVfs {
public:
    enum class Kind { Write, Truncate, Sync };
    struct Step {
        Kind kind;
        int file;
        sqlite3_int64 offset; // of a write; the new size of a truncation
        std::string bytes;
    };

    // Registered as the default while it lives: every connection opened meanwhile goes through it.
    explicit PowerLossVfs(std::vector<std::string> names) : names_(std::move(names))
    {
        real_ = tov::testing::registerShimAsDefault(vfs_, "tov-power-loss", this, &PowerLossVfs::open);
    }
    ~PowerLossVfs() { sqlite3_vfs_unregister(&vfs_); }
    PowerLossVfs(const PowerLossVfs&) = delete;
    PowerLossVfs& operator=(const PowerLossVfs&) = delete;

    std::size_t steps()
    {
        std::lock_guard lock(mutex_);
        return steps_.size();
    }
    std::vector<Step> recorded()
    {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    // The files watched, by their names.
    const std::vector<std::string>& names() const { return names_; }

private:
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto& self = *static_cast<PowerLossVfs*>(vfs->pAppData);
        int rc = tov::testing::openForwarded(self.real_, name, file, flags, outFlags);
        auto* shim = reinterpret_cast<ForwardedFile*>(file);
        if (!file->pMethods || !name)
            return rc;
        const std::string path = name;
        for (std::size_t i = 0; i < self.names_.size(); ++i) {
            const std::string ending = "/" + self.names_[i];
            if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0)
                shim->tag = static_cast<int>(i);
        }
        if (shim->tag < 0)
            return rc;
        shim->methods.xWrite = &PowerLossVfs::write;
        shim->methods.xTruncate = &PowerLossVfs::truncate;
        shim->methods.xSync = &PowerLossVfs::sync;
        return rc;
    }

    static PowerLossVfs& self() { return *current(); }
    static PowerLossVfs*& current()
    {
        static PowerLossVfs* shim = nullptr;
        return shim;
    }
    static int tagOf(sqlite3_file* file) { return reinterpret_cast<ForwardedFile*>(file)->tag; }

    // Recorded and done under one lock, so that the record's order is the disk's.
    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        std::lock_guard lock(self().mutex_);
        self().steps_.push_back({Kind::Write, tagOf(file), offset, std::string(static_cast<const char*>(data), amount)});
        return realFile(file)->pMethods->xWrite(realFile(file), data, amount, offset);
    }
    static int truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        std::lock_guard lock(self().mutex_);
        self().steps_.push_back({Kind::Truncate, tagOf(file), size, {}});
        return realFile(file)->pMethods->xTruncate(realFile(file), size);
    }
    static int sync(sqlite3_file* file, int flags)
    {
        std::lock_guard lock(self().mutex_);
        self().steps_.push_back({Kind::Sync, tagOf(file), 0, {}});
        return realFile(file)->pMethods->xSync(realFile(file), flags);
    }

public:
    // One shim at a time: the file methods find it here.
    void makeCurrent() { current() = this; }

private:
    std::vector<std::string> names_;
    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::mutex mutex_;
    std::vector<Step> steps_;
};

void apply(std::string& content, const PowerLossVfs::Step& step)
{
    if (step.kind == PowerLossVfs::Kind::Truncate) {
        content.resize(static_cast<std::size_t>(step.offset));
    } else if (step.kind == PowerLossVfs::Kind::Write) {
        const auto end = static_cast<std::size_t>(step.offset) + step.bytes.size();
        if (content.size() < end)
            content.resize(end, '\0');
        std::memcpy(content.data() + step.offset, step.bytes.data(), step.bytes.size());
    }
}

// The text of row `id`: rows of many sizes share and split pages.
std::string rowText(int id)
{
    return std::string(static_cast<std::size_t>(40 + (id * 397) % 1500), static_cast<char>('a' + id % 26));
}

// What one disk holds, opened with the real file system: the rows, or a failure.
struct Found {
    std::string integrity;
    int rows = 0;
    std::string error;
};

Found openDisk(const std::filesystem::path& dir, const std::vector<std::string>& contents,
               const std::vector<std::string>& names)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::ofstream out(dir / names[i], std::ios::binary);
        out.write(contents[i].data(), static_cast<std::streamsize>(contents[i].size()));
    }
    Found found;
    sqlite3* db = nullptr;
    const std::string base = (dir / names[0]).string();
    if (sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) {
        found.error = "cannot open";
        sqlite3_close(db);
        return found;
    }
    // The disk is thrown away: its close neither copies the log nor flushes.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db, "pragma synchronous=off", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        found.integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    else
        found.integrity = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    statement = nullptr;
    // No table yet: no commit kept.
    if (sqlite3_prepare_v2(db, "select id, b from t order by id", -1, &statement, nullptr) == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const int id = sqlite3_column_int(statement, 0);
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            if (id != found.rows + 1 || !text || rowText(id) != text) {
                found.error = "row " + std::to_string(id) + " after " + std::to_string(found.rows) + " rows";
                break;
            }
            ++found.rows;
        }
        if (found.error.empty() && rc != SQLITE_DONE)
            found.error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return found;
}

// Commits that had returned before the step (commit n returned before step returnedAt[n]).
int commitsBefore(const std::vector<std::size_t>& returnedAt, std::size_t step)
{
    int commits = 0;
    while (commits + 1 < static_cast<int>(returnedAt.size()) &&
           returnedAt[static_cast<std::size_t>(commits) + 1] <= step)
        ++commits;
    return commits;
}

// Which of the unflushed writes a cut keeps: in order up to any point; all
// but a run of one to three consecutive writes of one file; and draws that
// keep or lose each write on its own.
std::vector<std::vector<bool>> keptChoices(const std::vector<std::size_t>& unflushed,
                                           const std::vector<PowerLossVfs::Step>& steps, std::mt19937& draws)
{
    constexpr int kLongestLostRun = 3;
    constexpr int kDraws = 16;
    const std::size_t n = unflushed.size();
    std::vector<std::vector<bool>> choices;
    for (std::size_t k = 0; k <= n; ++k) {
        std::vector<bool> kept(n, false);
        std::fill(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(k), true);
        choices.push_back(std::move(kept));
    }
    for (std::size_t first = 0; first < n; ++first) {
        std::vector<bool> kept(n, true);
        int lost = 0;
        for (std::size_t i = first; i < n && lost < kLongestLostRun; ++i) {
            if (steps[unflushed[i]].file != steps[unflushed[first]].file)
                continue;
            kept[i] = false;
            ++lost;
            choices.push_back(kept);
        }
    }
    for (int d = 0; d < kDraws; ++d) {
        std::vector<bool> kept(n);
        for (std::size_t i = 0; i < n; ++i)
            kept[i] = (draws() & 1) != 0;
        choices.push_back(std::move(kept));
    }
    return choices;
}

std::string lostSteps(const std::vector<std::size_t>& unflushed, const std::vector<bool>& kept)
{
    std::string out;
    for (std::size_t i = 0; i < unflushed.size(); ++i)
        if (!kept[i])
            out += " " + std::to_string(unflushed[i]);
    return out + " (of " + std::to_string(unflushed.size()) + ")";
}

} // namespace

TEST(SqlPowerLoss, EveryStepOfCommitsAndCheckpointsLeavesAConsistentPrefix)
{
    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "store.sqlite").string();
    PowerLossVfs disk({"store.sqlite", "store.sqlite-wal"});
    disk.makeCurrent();

    // The run: a new file, then rounds of commits, each round ended by a
    // checkpoint of the queue; the next round's first commit starts the log
    // again over the last round's frames.
    std::vector<std::size_t> returnedAt{0}; // commit n returned before step returnedAt[n]
    {
        auto db = SqlDatabase::databaseWithPath(file);
        db->setJournal(SqlJournal::WriteAhead);
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate("create table t (id integer primary key, b text)"));
        dispatch::drain(); // the new file's flush
        int id = 0;
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 12; ++i) {
                ++id;
                ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", {fd::Value(id), fd::Value(rowText(id))}));
                returnedAt.push_back(disk.steps());
            }
            SqlCheckpoints::checkpointInBackground(file);
            dispatch::drain();
        }
        ASSERT_TRUE(db->close());
    }
    dispatch::drain();
    const std::vector<PowerLossVfs::Step> steps = disk.recorded();
    const std::size_t files = disk.names().size();

    // Where each step is flushed: the next flush of its file.
    std::vector<std::size_t> flushedAt(steps.size(), steps.size() + 1);
    {
        std::vector<std::size_t> next(files, steps.size() + 1);
        for (std::size_t i = steps.size(); i-- > 0;) {
            const auto f = static_cast<std::size_t>(steps[i].file);
            if (steps[i].kind == PowerLossVfs::Kind::Sync)
                next[f] = i;
            else
                flushedAt[i] = next[f];
        }
    }
    int restarts = 0;
    for (std::size_t i = 0; i < steps.size(); ++i)
        restarts += steps[i].kind == PowerLossVfs::Kind::Write && steps[i].file == 1 && steps[i].offset == 0;
    EXPECT_GE(restarts, 4) << "the log was started again over older frames";

    // A power cut just before each flush (and at the end) stands for every
    // cut since the flush before: until a flush, the writes the disk may keep
    // only grow.
    const std::filesystem::path scratch = dir.path() / "disk";
    std::mt19937 draws(89);
    int cuts = 0;
    for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
        if (cut < steps.size() && steps[cut].kind != PowerLossVfs::Kind::Sync)
            continue;
        std::vector<std::string> flushed(files);
        std::vector<std::size_t> unflushed;
        std::optional<std::size_t> lastLogSync;
        for (std::size_t i = 0; i < cut; ++i) {
            if (steps[i].kind == PowerLossVfs::Kind::Sync) {
                if (steps[i].file == 1)
                    lastLogSync = i;
                continue;
            }
            if (flushedAt[i] < cut)
                apply(flushed[static_cast<std::size_t>(steps[i].file)], steps[i]);
            else
                unflushed.push_back(i);
        }
        ++cuts;
        const int durable = lastLogSync ? commitsBefore(returnedAt, *lastLogSync) : 0;
        const int returned = commitsBefore(returnedAt, cut);
        for (const std::vector<bool>& kept : keptChoices(unflushed, steps, draws)) {
            std::vector<std::string> contents = flushed;
            for (std::size_t i = 0; i < unflushed.size(); ++i)
                if (kept[i])
                    apply(contents[static_cast<std::size_t>(steps[unflushed[i]].file)], steps[unflushed[i]]);
            const Found found = openDisk(scratch, contents, disk.names());
            SCOPED_TRACE("power cut before step " + std::to_string(cut) + " of " + std::to_string(steps.size()) +
                         ", unflushed writes lost:" + lostSteps(unflushed, kept));
            ASSERT_EQ(found.error, "");
            ASSERT_EQ(found.integrity, "ok");
            ASSERT_GE(found.rows, durable) << "commits made before the log's last flush";
            if (std::find(kept.begin(), kept.end(), false) == kept.end()) {
                ASSERT_GE(found.rows, returned) << "commits that returned, no write lost";
            }
        }
    }
    EXPECT_GT(cuts, 5) << "a cut before each flush of the run";
}
