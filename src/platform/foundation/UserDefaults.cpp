// User defaults over one property list file, merged with other processes' writes.
#include "foundation/UserDefaults.h"

#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/StorageTrouble.h"
#include "foundation/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tov::fd {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// An exclusive advisory lock on a file beside the defaults, held for its scope.
class ProcessLock {
public:
    explicit ProcessLock(const fs::path& file)
    {
        fs::path lockPath = file;
        lockPath += ".lock";
        fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
        if (!fd_.valid()) {
            error_ = posixError(errno, "Cannot open the lock file", lockPath);
            return;
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            error_ = posixError(errno, "Cannot lock", lockPath);
            return;
        }
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    const std::optional<Error>& error() const { return error_; }

private:
    UniqueFd fd_; // closing releases the lock
    std::optional<Error> error_;
};

// A damaged file kept aside is logged and told (StorageTrouble.h): what it
// held is gone from the program's view.
void saidDamaged(const fs::path& file, const std::string& reason, const fs::path& copy)
{
    logError("The user defaults file \"%s\" could not be read (%s); it was kept as \"%s\"", file.c_str(),
             reason.c_str(), copy.c_str());
    reportStorageTrouble(StorageTrouble::DamagedSetAside);
}

// Renames the file to "<name>.corrupt", or ".corrupt.N" when taken, never replacing anything.
ErrorOr<fs::path> moveAside(const fs::path& file)
{
    for (int n = 0; n < 1000; ++n) {
        fs::path target = file;
        target += ".corrupt";
        if (n > 0) {
            target += ".";
            target += std::to_string(n);
        }
        auto moved = renameWithoutReplacing(file, target);
        if (moved)
            return target;
        if (moved.error().code() != EEXIST)
            return posixError(static_cast<int>(moved.error().code()), "Cannot keep a copy of the corrupt file", file);
    }
    return posixError(EEXIST, "Cannot keep a copy of the corrupt file", file);
}

// Why nothing can be read from what holds the file's place, when that is no
// file (a folder, a pipe, a device): it holds no defaults, and a save may
// take the place. A save queued in this process leaves a file there.
std::optional<Error> placeHoldsNoFile(const fs::path& file)
{
    struct stat st {};
    if (pendingFileContent(file) || ::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return std::nullopt;
    return posixError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "Not a file", file);
}

// Empties the file's place, under the writers' lock and only while it still
// holds no file: another process may have saved the file meanwhile.
ErrorOr<void> clearPlace(const fs::path& file)
{
    ProcessLock lock(file);
    if (lock.error())
        return *lock.error();
    if (!placeHoldsNoFile(file))
        return {};
    logWarning("The place of the user defaults file \"%s\" held no file; a new file takes it", file.c_str());
    // Not removeItem(): it would wait for this file's saves, which wait for the lock held here.
    std::error_code ec;
    fs::remove_all(file, ec);
    if (ec)
        return posixError(ec.value(), "Cannot clear the place of", file);
    return {};
}

using DefaultsMap = std::map<std::string, Value, std::less<>>;

Value toDictionary(const DefaultsMap& map)
{
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(map.size());
    for (const auto& [key, value] : map)
        entries.emplace_back(Value(key), value);
    return Value::dictionary(std::move(entries));
}

// The keys of a dictionary property list; nothing, and why in `problem`, for other bytes.
std::optional<DefaultsMap> parseDefaults(std::string_view bytes, std::string& problem)
{
    auto plist = PropertyList::parse(bytes);
    if (!plist || !plist->isDictionary()) {
        problem = plist ? "its root is not a dictionary" : plist.error().localizedDescription();
        return std::nullopt;
    }
    DefaultsMap map;
    for (std::size_t i = 0; i < plist->size(); ++i) {
        const DictEntry& e = plist->entryAt(i);
        map.insert_or_assign(std::string(e.key.text()), e.value);
    }
    return map;
}

void applyChanges(DefaultsMap& map, const DefaultsMap& changes)
{
    for (const auto& [key, value] : changes) {
        if (value.isNil())
            map.erase(key);
        else
            map.insert_or_assign(key, value);
    }
}

// The key's value made anew from the one in the map (none when there is no
// edit); nil removes the key.
ErrorOr<void> applyKeyEdit(DefaultsMap& map, const std::string& key, const UserDefaults::ValueEdit& change)
{
    if (!change)
        return {};
    auto it = map.find(key);
    Value next = TOV_TRY(change(it == map.end() ? Value() : it->second));
    if (next.isNil())
        map.erase(key);
    else
        map.insert_or_assign(key, std::move(next));
    return {};
}

// A synchronize's write: its changes and key edit over the file as the saver
// finds it. `whole` is everything the instance held then, the edit made, what
// a file found corrupt (kept aside) or gone after a rebuild is written from.
FileEdit mergeEdit(fs::path file, DefaultsMap changes, DefaultsMap whole, bool rebuild, std::string editedKey,
                   UserDefaults::ValueEdit change)
{
    return [file = std::move(file), changes = std::move(changes), whole = std::move(whole), rebuild,
            editedKey = std::move(editedKey),
            change = std::move(change)](const FileContent& current) -> ErrorOr<FileContent> {
        DefaultsMap merged;
        std::string problem;
        if (!current) {
            merged = rebuild ? whole : DefaultsMap{};
            applyChanges(merged, changes);
            if (!rebuild)
                TOV_TRY(applyKeyEdit(merged, editedKey, change));
        } else if (std::optional<DefaultsMap> parsed = parseDefaults(*current, problem)) {
            merged = std::move(*parsed);
            applyChanges(merged, changes);
            TOV_TRY(applyKeyEdit(merged, editedKey, change));
        } else {
            const fs::path copy = TOV_TRY(moveAside(file));
            saidDamaged(file, problem, copy);
            merged = whole;
        }
        return FileContent(TOV_TRY(PropertyList::serialize(toDictionary(merged))));
    };
}

std::mutex gStandardMutex;
Ref<UserDefaults> gStandard;

} // namespace

Ref<UserDefaults> UserDefaults::standard()
{
    std::lock_guard lock(gStandardMutex);
    if (!gStandard)
        gStandard = make<UserDefaults>(configDirectory() / "defaults.plist");
    return gStandard;
}

void UserDefaults::resetStandardForTesting()
{
    Ref<UserDefaults> old;
    {
        std::lock_guard lock(gStandardMutex);
        old.swap(gStandard);
    }
}

UserDefaults::UserDefaults(fs::path file) : path_(std::move(file))
{
    std::lock_guard lock(mutex_);
    auto loaded = readFileLocked();
    if (!loaded) {
        loadError_ = loaded.error();
        return;
    }
    if (loaded.value())
        values_ = std::move(*loaded.value());
}

UserDefaults::~UserDefaults()
{
    std::lock_guard lock(mutex_);
    if (!changes_.empty())
        (void)synchronizeLocked();
}

ErrorOr<std::optional<UserDefaults::Map>> UserDefaults::readFileLocked()
{
    // Reading needs no lock (the file is only ever replaced whole), but moving
    // a corrupt file aside does: another process may just have replaced it.
    std::string reason;
    std::optional<ProcessLock> processLock;
    for (;;) {
        if (std::optional<Error> noFile = placeHoldsNoFile(path_))
            return *noFile;
        auto bytes = readFile(path_);
        if (!bytes) {
            if (bytes.error().code() == ENOENT)
                return std::optional<Map>(Map{});
            return bytes.error();
        }
        if (std::optional<Map> map = parseDefaults(bytes.value(), reason))
            return std::optional<Map>(std::move(*map));
        if (processLock)
            break;
        processLock.emplace(path_);
        if (processLock->error())
            return *processLock->error();
    }

    auto copy = TOV_TRY(moveAside(path_));
    saidDamaged(path_, reason, copy);
    std::string text = "The user defaults file \"";
    text += path_.string();
    text += "\" could not be read (";
    text += reason;
    text += "); it was kept as \"";
    text += copy.string();
    text += "\" and the defaults start empty.";
    loadError_ = Error(kPropertyListErrorDomain, static_cast<long>(PropertyListError::Malformed),
                       Value::dictionary({{kLocalizedDescriptionKey, Value(text)},
                                          {"NSFilePath", Value(path_.string())},
                                          {kCorruptCopyPathKey, Value(copy.string())}}));
    return std::optional<Map>();
}

ErrorOr<void> UserDefaults::synchronize()
{
    std::lock_guard lock(mutex_);
    return synchronizeLocked();
}

ErrorOr<void> UserDefaults::editAndSynchronize(std::string_view key, ValueEdit change)
{
    std::lock_guard lock(mutex_);
    const KeyEdit edit{std::string(key), std::move(change)};
    return synchronizeLocked(&edit);
}

ErrorOr<void> UserDefaults::synchronizeLocked(const KeyEdit* edit)
{
    auto folder = createDirectories(path_.parent_path(), kFolderMode);
    if (!folder)
        return folder;
    auto read = readFileLocked();
    // A save takes a place that holds no file where the folder lets it; a
    // file that cannot be read is never written over.
    if (!read && placeHoldsNoFile(path_)) {
        TOV_TRY(clearPlace(path_));
        read = readFileLocked();
    }
    auto disk = TOV_TRY(std::move(read));
    // A file found corrupt (and moved aside) is rebuilt from what this
    // instance holds, the last good state it knows.
    bool rebuild = !disk;
    Map merged = rebuild ? values_ : std::move(*disk);
    applyChanges(merged, changes_);
    if (edit)
        TOV_TRY(applyKeyEdit(merged, edit->key, edit->change));
    if (rebuild || !changes_.empty() || edit) {
        // Other processes' writes are serialised with the saver's by the lock.
        FileLock lock = [file = path_]() -> ErrorOr<std::shared_ptr<void>> {
            auto held = std::make_shared<ProcessLock>(file);
            if (held->error())
                return *held->error();
            return std::shared_ptr<void>(std::move(held));
        };
        TOV_TRY(editFile(path_,
                         mergeEdit(path_, changes_, merged, rebuild, edit ? edit->key : std::string(),
                                   edit ? edit->change : ValueEdit()),
                         kFileMode, std::move(lock)));
    }
    values_ = std::move(merged);
    changes_.clear();
    return {};
}

Value UserDefaults::object(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

std::optional<std::string> UserDefaults::text(std::string_view key) const
{
    Value v = object(key);
    if (v.isText() || v.isNumber())
        return v.stringValue();
    return std::nullopt;
}

namespace {

// Only numbers and text convert; a date or data reads as 0 / false.
Value convertible(Value v)
{
    return v.isNumber() || v.isText() ? v : Value();
}

} // namespace

std::int64_t UserDefaults::integer(std::string_view key) const
{
    return convertible(object(key)).longLongValue();
}

bool UserDefaults::boolean(std::string_view key) const
{
    return convertible(object(key)).boolValue();
}

double UserDefaults::real(std::string_view key) const
{
    return convertible(object(key)).doubleValue();
}

std::optional<Date> UserDefaults::date(std::string_view key) const
{
    Value v = object(key);
    if (!v.isDate())
        return std::nullopt;
    return v.asDate();
}

Value UserDefaults::data(std::string_view key) const
{
    Value v = object(key);
    return v.isData() ? v : Value();
}

Value UserDefaults::array(std::string_view key) const
{
    Value v = object(key);
    return v.isArray() ? v : Value();
}

Value UserDefaults::dictionary(std::string_view key) const
{
    Value v = object(key);
    return v.isDictionary() ? v : Value();
}

ErrorOr<void> UserDefaults::set(std::string_view key, Value value)
{
    if (value.isNil()) {
        remove(key);
        return {};
    }
    // The one check of what the file can hold is the writer itself.
    TOV_TRY(PropertyList::serialize(Value::dictionary({{key, value}})));
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), value);
    changes_.insert_or_assign(std::string(key), std::move(value));
    return {};
}

void UserDefaults::remove(std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end())
        values_.erase(it);
    changes_.insert_or_assign(std::string(key), Value());
}

std::optional<Error> UserDefaults::loadError() const
{
    std::lock_guard lock(mutex_);
    return loadError_;
}

} // namespace tov::fd
