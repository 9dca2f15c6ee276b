// The saver: queued saves per path, written by one thread of its own.
#include "foundation/FileSaver.h"

#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/StorageTrouble.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tov::fd {

namespace fs = std::filesystem;

namespace detail {
// FileUtil.cpp: the file as it is on disk, and the plain atomic write and removal.
ErrorOr<FileContent> readDiskFile(const fs::path& path);
ErrorOr<void> writeFileNow(const fs::path& path, std::string_view bytes, mode_t mode);
ErrorOr<void> removeFileNow(const fs::path& path);
} // namespace detail

namespace {

// A caller of whenSavesWritten(): told once the writes of its saves are done.
struct Watch {
    std::size_t left = 0;
    std::optional<Error> failure; // the first write of its saves that failed
    std::function<void(ErrorOr<void>)> done;
};

// One write (or flush): what its saves' callers wait for, and its result.
struct Completion {
    bool done = false;
    ErrorOr<void> result;
    // The folder, there when the saves were queued, was gone when written (a
    // cache cleared, a signed-out user's): nothing was left to save into,
    // which is no failure of the save.
    bool folderGone = false;
    std::vector<std::shared_ptr<Watch>> watches;

    bool failed() const { return !result && !folderGone; }
};

using CompletionRef = std::shared_ptr<Completion>;

// The saves of one path not yet started: one write carries them all.
struct Batch {
    // A plain save's bytes: the later edits start from them, not from the file.
    std::optional<FileContent> base;
    std::vector<FileEdit> edits;
    mode_t mode = 0644;
    FileLock lock;
    // The folder was there when each of the saves was queued: only then may
    // a write that finds it gone pass.
    bool folderWasThere = true;
    CompletionRef completion = std::make_shared<Completion>();
};

struct Slot {
    FileContent predicted; // what the saves queued so far leave
    std::optional<Batch> queued;
    CompletionRef writing; // the batch being written, if any
};

struct Flush {
    fs::path path;
    CompletionRef completion = std::make_shared<Completion>();
};

// Where whenSavesWritten() gathers the completions of the saves it runs.
thread_local std::vector<CompletionRef>* tGathered = nullptr;
// Paths whose key this thread worked out (a walk of their folders).
thread_local std::uint64_t tKeysMade = 0;

std::mutex posterMutex;
std::function<void(std::function<void()>)>& poster()
{
    static auto* post = new std::function<void(std::function<void()>)>; // used until the process ends
    return *post;
}

void postToMain(std::function<void()> work)
{
    std::function<void(std::function<void()>)> post;
    {
        std::lock_guard lock(posterMutex);
        post = poster();
    }
    if (post)
        post(std::move(work));
    else
        work();
}

bool onMainThread()
{
    return ::gettid() == ::getpid();
}

// A folder as it is reached (absolute, through its symbolic links), and
// whether it is a folder now.
struct ResolvedFolder {
    fs::path path;
    bool isFolder = false;
};

ResolvedFolder resolveFolder(const fs::path& folder)
{
    ++tKeysMade;
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    // weakly_canonical() asks the same status first: kept, it costs no call more.
    const fs::file_status status = fs::status(absolute, ec);
    fs::path canonical = fs::exists(status) ? fs::canonical(absolute, ec) : fs::weakly_canonical(absolute, ec);
    return {ec ? folder.lexically_normal() : std::move(canonical), fs::is_directory(status)};
}

fs::path canonicalFolder(const fs::path& folder)
{
    return resolveFolder(folder).path;
}

// One key per file, however it is spelled: "a/./b", "a/b/", a relative path
// or one through a symbolic link to a folder are the folder's real path plus
// the name (a symbolic link to a file is a file of its own: a write replaces
// it). Also whether the file's folder is there.
struct FileKey {
    fs::path path;
    bool folderIsThere = false;
};

FileKey resolveKey(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename())
        normal = normal.parent_path();
    if (!normal.has_filename() || normal.filename() == "..")
        return {canonicalFolder(normal), false};
    ResolvedFolder folder = resolveFolder(normal.parent_path().empty() ? fs::path(".") : normal.parent_path());
    return {folder.path / normal.filename(), folder.isFolder};
}

fs::path keyFor(const fs::path& path)
{
    return resolveKey(path).path;
}

// No folder is there now. One the saver may not look into is there: its
// write failed for want of permission.
bool folderIsGone(const fs::path& folder)
{
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    return status.type() == fs::file_type::not_found || (!ec && !fs::is_directory(status));
}

bool isBelow(const fs::path& path, const fs::path& folder)
{
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

class Saver {
public:
    static Saver& shared()
    {
        static Saver* saver = new Saver; // never destroyed: the exit flushes through it
        return *saver;
    }

    // Nothing to look up while no save is queued: the common case stays a load.
    bool idle() const { return slotCount_.load(std::memory_order_acquire) == 0; }

    ErrorOr<void> queue(const fs::path& path, std::optional<FileContent> base, FileEdit edit, mode_t mode,
                        FileLock lock)
    {
        prepareForExit();
        const auto [key, folderIsThere] = resolveKey(path);
        bool queued = false;
        CompletionRef completion;
        {
            // One save at a time works out what it leaves, from what the one before left.
            std::lock_guard order(queueMutex_);
            FileContent next;
            if (base) {
                next = *base;
            } else {
                FileContent current;
                if (std::optional<FileContent> pending = predicted(key))
                    current = std::move(*pending);
                else
                    current = TOV_TRY(detail::readDiskFile(path));
                next = TOV_TRY(edit(current));
            }
            std::unique_lock state(mutex_);
            if (stopped_) {
                // The exit ended the saver's thread: the caller writes.
                state.unlock();
                Batch batch;
                batch.base = std::move(base);
                if (edit)
                    batch.edits.push_back(std::move(edit));
                batch.mode = mode;
                batch.lock = std::move(lock);
                ErrorOr<void> result;
                {
                    std::lock_guard writing(writeMutex_);
                    result = write(key, batch);
                }
                batch.completion->done = true;
                batch.completion->result = result;
                gather(batch.completion);
                return result;
            }
            // Once the exit has flushed the queue, a save (a static object's
            // destructor's) is written before it returns: nothing flushes after.
            queued = onMainThread() && !exiting_;
            auto [it, made] = slots_.try_emplace(key);
            if (made)
                slotCount_.fetch_add(1, std::memory_order_release);
            Slot& slot = it->second;
            slot.predicted = std::move(next);
            if (!slot.queued) {
                slot.queued.emplace();
                order_.push_back(key);
            }
            Batch& batch = *slot.queued;
            if (base) {
                batch.base = std::move(base);
                batch.edits.clear();
            } else {
                batch.edits.push_back(std::move(edit));
            }
            batch.mode = mode;
            if (lock)
                batch.lock = std::move(lock);
            batch.folderWasThere = batch.folderWasThere && folderIsThere;
            completion = batch.completion;
            startLocked();
        }
        work_.notify_one();
        gather(completion);
        if (queued)
            return {};
        waitFor({completion});
        return completion->result;
    }

    void queueFlush(const fs::path& path)
    {
        prepareForExit();
        {
            std::unique_lock state(mutex_);
            if (!onMainThread() || stopped_) {
                state.unlock();
                flushNow(path);
                return;
            }
            flushes_.push_back({path});
            slotCount_.fetch_add(1, std::memory_order_release);
            startLocked();
        }
        work_.notify_one();
    }

    std::optional<FileContent> predicted(const fs::path& key)
    {
        if (idle())
            return std::nullopt;
        std::lock_guard state(mutex_);
        auto it = slots_.find(key);
        if (it == slots_.end())
            return std::nullopt;
        return it->second.predicted;
    }

    std::vector<fs::path> pathsIn(const fs::path& folder)
    {
        std::vector<fs::path> found;
        if (idle())
            return found;
        const fs::path key = canonicalFolder(folder);
        std::lock_guard state(mutex_);
        for (const auto& [path, slot] : slots_) {
            if (path.parent_path() == key)
                found.push_back(folder / path.filename()); // spelled as asked
        }
        return found;
    }

    // Waits until no slot answers `matches`.
    template <class Match> void waitUntilNone(Match matches)
    {
        std::unique_lock state(mutex_);
        written_.wait(state, [&] {
            for (const auto& [path, slot] : slots_) {
                if (matches(path))
                    return false;
            }
            return true;
        });
    }

    // Waits until every save and flush queued or being written at the call is written.
    void flush()
    {
        std::vector<CompletionRef> pending;
        {
            std::lock_guard state(mutex_);
            for (const auto& [path, slot] : slots_) {
                if (slot.queued)
                    pending.push_back(slot.queued->completion);
                if (slot.writing)
                    pending.push_back(slot.writing);
            }
            for (const Flush& flush : flushes_)
                pending.push_back(flush.completion);
        }
        waitFor(pending);
    }

    void whenWritten(const std::vector<CompletionRef>& completions, std::function<void(ErrorOr<void>)> done)
    {
        auto watch = std::make_shared<Watch>();
        watch->done = std::move(done);
        {
            std::lock_guard state(mutex_);
            for (const CompletionRef& completion : completions) {
                if (!completion->done) {
                    ++watch->left;
                    completion->watches.push_back(watch);
                } else if (completion->failed() && !watch->failure) {
                    watch->failure = completion->result.error();
                }
            }
            if (watch->left > 0)
                return;
        }
        postToMain(answerOf(*watch));
    }

private:
    Saver() { pthread_atfork(&Saver::beforeFork, &Saver::afterForkInParent, &Saver::afterForkInChild); }

    static void gather(const CompletionRef& completion)
    {
        if (tGathered)
            tGathered->push_back(completion);
    }

    void waitFor(const std::vector<CompletionRef>& completions)
    {
        std::unique_lock state(mutex_);
        written_.wait(state, [&] {
            return std::all_of(completions.begin(), completions.end(), [](const auto& c) { return c->done; });
        });
    }

    static std::function<void()> answerOf(Watch& watch)
    {
        ErrorOr<void> result;
        if (watch.failure)
            result = *watch.failure;
        return [done = std::move(watch.done), result = std::move(result)] { done(result); };
    }

    // Ends a write: its waiters go on, and the watches it was the last for are answered (after unlocking).
    static void completeLocked(Completion& completion, ErrorOr<void> result, bool folderGone,
                               std::vector<std::function<void()>>& answers)
    {
        completion.done = true;
        completion.result = std::move(result);
        completion.folderGone = folderGone;
        for (const std::shared_ptr<Watch>& watch : completion.watches) {
            if (completion.failed() && !watch->failure)
                watch->failure = completion.result.error();
            if (--watch->left == 0)
                answers.push_back(answerOf(*watch));
        }
        completion.watches.clear();
    }

    static void answer(std::vector<std::function<void()>>& answers)
    {
        for (auto& work : answers)
            postToMain(std::move(work));
        answers.clear();
    }

    void startLocked()
    {
        if (running_ || stopped_)
            return;
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }

    // The exit writes what is queued and ends the saver's thread before the
    // static objects go, the log among them: what the thread uses is made
    // before the handler is registered, so it is destroyed after the handler ran.
    static void prepareForExit()
    {
        static std::once_flag prepared;
        std::call_once(prepared, [] {
            (void)logs(LogLevel::Error);
            (void)Settings::shared();
            std::atexit(&Saver::atExit);
        });
    }

    static void atExit()
    {
        Saver& saver = shared();
        bool fromSaver = false;
        std::size_t left = 0;
        {
            std::lock_guard state(saver.mutex_);
            saver.exiting_ = true;
            fromSaver = saver.thread_.get_id() == std::this_thread::get_id();
            left = saver.order_.size() + saver.flushes_.size();
        }
        // An exit from an edit or a lock: the thread that would write the
        // queue is ending here, in the middle of its own write.
        if (!fromSaver)
            saver.flush();
        else if (left > 0)
            logError("The exit came from the saver's own thread, saves not written: %zu", left);
        std::thread thread;
        {
            std::lock_guard state(saver.mutex_);
            saver.stopped_ = true;
            thread = std::move(saver.thread_);
        }
        saver.work_.notify_all();
        if (fromSaver)
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }

    void run()
    {
        std::vector<std::function<void()>> answers;
        std::unique_lock state(mutex_);
        for (;;) {
            if (!answers.empty()) {
                state.unlock();
                answer(answers);
                state.lock();
            }
            work_.wait(state, [&] { return !order_.empty() || !flushes_.empty() || stopped_; });
            if (order_.empty() && flushes_.empty())
                return; // the exit stopped the saver
            if (!flushes_.empty()) {
                const Flush flush = flushes_.front();
                flushes_.pop_front();
                state.unlock();
                {
                    std::lock_guard writing(writeMutex_);
                    flushNow(flush.path);
                }
                state.lock();
                slotCount_.fetch_sub(1, std::memory_order_release);
                completeLocked(*flush.completion, {}, false, answers);
                written_.notify_all();
                continue;
            }
            const fs::path key = order_.front();
            order_.pop_front();
            Slot& slot = slots_[key];
            Batch batch = std::move(*slot.queued);
            slot.queued.reset();
            slot.writing = batch.completion;
            state.unlock();
            ErrorOr<void> result;
            {
                std::lock_guard writing(writeMutex_);
                result = write(key, batch);
            }
            const bool folderGone = !result && batch.folderWasThere && folderIsGone(key.parent_path());
            if (folderGone) {
                log("Not saved \"%s\": its folder was removed meanwhile", key.c_str());
            } else if (!result) {
                logError("Could not save \"%s\": %s", key.c_str(), result.error().localizedDescription().c_str());
                reportStorageError(result.error());
            }
            state.lock();
            auto it = slots_.find(key);
            it->second.writing.reset();
            if (!it->second.queued) {
                slots_.erase(it);
                slotCount_.fetch_sub(1, std::memory_order_release);
            }
            completeLocked(*batch.completion, std::move(result), folderGone, answers);
            written_.notify_all();
        }
    }

    static ErrorOr<void> write(const fs::path& path, const Batch& batch)
    {
        std::shared_ptr<void> held;
        if (batch.lock)
            held = TOV_TRY(batch.lock());
        FileContent content = batch.base ? *batch.base : TOV_TRY(detail::readDiskFile(path));
        for (const FileEdit& edit : batch.edits)
            content = TOV_TRY(edit(content));
        if (content)
            return detail::writeFileNow(path, *content, batch.mode);
        return detail::removeFileNow(path);
    }

    static void flushNow(const fs::path& path)
    {
        if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        syncDirectory(path.parent_path());
    }

    // A child of fork() has no saver thread, and the saves queued are the
    // parent's to write. No write is under way at the fork: a child would
    // keep the write's lock (its descriptor) held for good.
    static void beforeFork()
    {
        shared().queueMutex_.lock();
        shared().writeMutex_.lock();
        shared().mutex_.lock();
    }
    static void afterForkInParent()
    {
        shared().mutex_.unlock();
        shared().writeMutex_.unlock();
        shared().queueMutex_.unlock();
    }
    static void afterForkInChild()
    {
        Saver& saver = shared();
        saver.slots_.clear();
        saver.order_.clear();
        saver.flushes_.clear();
        saver.slotCount_.store(0);
        saver.running_ = false;
        std::construct_at(&saver.thread_); // the parent's thread, not to be joined here
        // The parent's saver thread may have waited on them: their state
        // counts a waiter that the child does not have, and a signal would
        // wait for it for good. Made anew (not destroyed: that would wait too).
        std::construct_at(&saver.work_);
        std::construct_at(&saver.written_);
        saver.mutex_.unlock();
        saver.writeMutex_.unlock();
        saver.queueMutex_.unlock();
    }

    std::mutex queueMutex_;
    std::mutex writeMutex_; // held by the saver's thread while it writes
    std::mutex mutex_;
    std::condition_variable work_;    // a batch was queued
    std::condition_variable written_; // a batch was written
    std::map<fs::path, Slot> slots_;
    std::deque<fs::path> order_; // paths with a queued batch, oldest first
    std::deque<Flush> flushes_;
    std::atomic<std::size_t> slotCount_{0}; // slots and flushes queued
    bool running_ = false;
    bool stopped_ = false; // by the exit: later saves are written by their callers
    std::thread thread_;
    bool exiting_ = false; // the exit began: later saves are waited for
};

} // namespace

ErrorOr<void> saveFile(const fs::path& path, std::string bytes, mode_t mode)
{
    return Saver::shared().queue(path, FileContent(std::move(bytes)), nullptr, mode, nullptr);
}

ErrorOr<void> editFile(const fs::path& path, FileEdit edit, mode_t mode, FileLock lock)
{
    return Saver::shared().queue(path, std::nullopt, std::move(edit), mode, std::move(lock));
}

std::optional<FileContent> pendingFileContent(const fs::path& path)
{
    Saver& saver = Saver::shared();
    if (saver.idle())
        return std::nullopt;
    return saver.predicted(keyFor(path));
}

std::vector<fs::path> pendingFilesIn(const fs::path& folder)
{
    return Saver::shared().pathsIn(folder);
}

void flushFileInBackground(const fs::path& path)
{
    Saver::shared().queueFlush(path);
}

void flushFileSaves()
{
    Saver& saver = Saver::shared();
    if (!saver.idle())
        saver.flush();
}

void whenSavesWritten(const std::function<ErrorOr<void>()>& saves, std::function<void(ErrorOr<void>)> done)
{
    std::vector<CompletionRef> gathered;
    std::vector<CompletionRef>* outer = std::exchange(tGathered, &gathered);
    const ErrorOr<void> made = saves();
    tGathered = outer;
    if (outer)
        outer->insert(outer->end(), gathered.begin(), gathered.end());
    if (!done)
        return;
    if (!made) {
        postToMain([done = std::move(done), error = made.error()] { done(error); });
        return;
    }
    Saver::shared().whenWritten(gathered, std::move(done));
}

namespace detail {

void waitForSavesOf(const fs::path& path)
{
    Saver& saver = Saver::shared();
    if (saver.idle())
        return;
    // The path may be a file or a folder reached through a symbolic link.
    const fs::path key = keyFor(path);
    const fs::path folder = canonicalFolder(path);
    saver.waitUntilNone([&](const fs::path& saved) { return isBelow(saved, key) || isBelow(saved, folder); });
}

std::uint64_t pathKeysMadeOnThisThread()
{
    return tKeysMade;
}

void setMainPoster(std::function<void(std::function<void()>)> post)
{
    std::lock_guard lock(posterMutex);
    poster() = std::move(post);
}

} // namespace detail

} // namespace tov::fd
