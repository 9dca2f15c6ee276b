// Tells the user that something could not be written for want of space or
// permission, or that a file the program keeps is damaged. The layers that
// write report here; the program installs the handler that shows it, as the
// platform knows no screens.
#pragma once

#include <functional>
#include <optional>

namespace tov::fd {

class Error;

enum class StorageTrouble {
    NoSpace,         // the disk or the quota is full
    NotWritable,     // no permission, or a read-only file system
    Damaged,         // a file the program keeps cannot be read as what it is
    DamagedSetAside, // such a file was kept aside and a new one took its place
};

// The trouble an errno names, if it names one.
std::optional<StorageTrouble> storageTroubleOfErrno(int code);
// The trouble a POSIX-domain error names, if it names one.
std::optional<StorageTrouble> storageTroubleOf(const Error& error);

// Told of each trouble once: the first report of it after the handler was
// installed, on the reporting thread (any thread), outside this module's
// lock. Reports while none is installed are not told later.
using StorageTroubleHandler = std::function<void(StorageTrouble)>;
void setStorageTroubleHandler(StorageTroubleHandler handler);

// Any thread; cheap after the first of each kind.
void reportStorageTrouble(StorageTrouble trouble);
// Reports the trouble the error names; nothing for any other error.
void reportStorageError(const Error& error);

} // namespace tov::fd
