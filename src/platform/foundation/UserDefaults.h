// User defaults: the application's small key-value settings, kept as one
// property list file per application and shared with other processes of it.
//
// Changes are held in memory until synchronize(), which saves the file
// atomically (mode 0600, the folder 0700) and at the same time takes in what
// other processes synchronised. It saves through the file saver
// (FileSaver.h): on the main thread the write is queued and every reader in
// this process sees the new file at once; elsewhere it is on disk when the
// call returns. Merge rule: the keys this instance set or removed since its
// last synchronize win; every other key is taken as the file has it (a key
// another process removed disappears here too); the saver applies the same
// rule again over the file as it finds it when it writes. Writers take an
// advisory lock (the file's name plus ".lock") so that two processes
// synchronising at once do not lose each other's keys. Nothing watches the
// file: other processes' changes arrive at the next synchronize(). Pending
// changes are also written when the instance is destroyed (for the standard
// instance, at normal exit); the application should still synchronize at its
// own safe points.
//
// A file that cannot be read as a dictionary property list is renamed to
// "<name>.corrupt" (".corrupt.1", ... when that exists), so it is never
// overwritten; loadError() reports what happened. At load the instance then
// starts empty; at a synchronize the file is rebuilt from what the instance
// holds. A file that cannot be read at all (no permission, a failing disk)
// tells nothing of what it holds: loadError() says why, the instance starts
// empty, and every synchronize fails with the read's error, writing nothing,
// until the file reads again. What holds the file's place and is no file (a
// folder, a pipe) holds no defaults: a synchronize replaces it where the
// folder lets it. All members are thread-safe.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov::fd {

// The key of loadError()'s user info that names where a damaged file was kept.
inline constexpr const char* kCorruptCopyPathKey = "CorruptCopyPath";

class UserDefaults : public Object {
public:
    // The application's defaults, configDirectory()/defaults.plist, made on first use.
    static Ref<UserDefaults> standard();
    // Drops the standard instance (writing its pending changes), so that the
    // next standard() starts afresh from configDirectory(); for tests, whose
    // TOV_HOME changes between cases.
    static void resetStandardForTesting();

    // Reads `file` now; a missing file is an empty set of defaults.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults() override;

    const std::filesystem::path& path() const { return path_; }

    // The stored value, nil when absent.
    Value object(std::string_view key) const;
    // Text as stored, numbers in their printed form; nothing for other kinds.
    std::optional<std::string> text(std::string_view key) const;
    // Numbers converted and text read by the phone's text rules; 0 / false for other kinds.
    std::int64_t integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    double real(std::string_view key) const;
    // The stored value when it is of that kind, else nothing / nil.
    std::optional<Date> date(std::string_view key) const;
    Value data(std::string_view key) const;
    Value array(std::string_view key) const;
    Value dictionary(std::string_view key) const;

    // Stores the value; nil removes the key. A value a property list cannot
    // hold (the null marker or an object reference anywhere in it, text that
    // is not valid UTF-8, ...) is refused and nothing changes.
    ErrorOr<void> set(std::string_view key, Value value);
    void remove(std::string_view key);

    // Writes this instance's changes and takes in other processes' ones (see
    // the merge rule above). On failure the changes stay pending. It fails,
    // writing nothing, while the file cannot be read: so it also answers
    // whether the defaults can take a save now.
    ErrorOr<void> synchronize();
    // Makes the key's value anew from the one the file holds and synchronizes:
    // `change` runs over the value as this process sees it now and again over
    // the file as the saver finds it (under the file's lock), so that what
    // another process changed in between is kept where `change` keeps it.
    // Nil removes the key. It runs after this instance's other changes.
    using ValueEdit = std::function<ErrorOr<Value>(const Value& current)>;
    ErrorOr<void> editAndSynchronize(std::string_view key, ValueEdit change);

    // What went wrong reading the file, at load or at the latest synchronize;
    // nothing when it read fine or did not exist.
    std::optional<Error> loadError() const;

private:
    using Map = std::map<std::string, Value, std::less<>>;

    // Reads the file (a missing one is empty). A corrupt file is moved aside,
    // recorded in loadError_ and answered as nothing.
    ErrorOr<std::optional<Map>> readFileLocked();
    struct KeyEdit {
        std::string key;
        ValueEdit change;
    };
    ErrorOr<void> synchronizeLocked(const KeyEdit* edit = nullptr);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    Map values_;
    // Keys changed since the last synchronize; nil marks a removal.
    Map changes_;
    std::optional<Error> loadError_;
};

} // namespace tov::fd
