// A SQLite file system for tests over the default one, whose file writes are
// refused while a switch is on: a disk that fills (or turns read-only) and
// comes back on cue. Installed as the default, so every connection opened
// after it goes through it; with the switch off it only passes calls on.
// The binary links SQLite (tov_test_queryplans brings it).
#pragma once

#include "support/ForwardingVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>

namespace tov::testing {

class RefusingDiskVfs {
public:
    // Registers the shim as the default file system once per process.
    static RefusingDiskVfs& install()
    {
        static RefusingDiskVfs* shim = [] {
            auto* made = new RefusingDiskVfs; // never destroyed: connections may outlive any test
            made->real_ = registerShimAsDefault(made->vfs_, "tov-refusing-disk", made, &RefusingDiskVfs::open);
            made->vfs_.xGetLastError = &RefusingDiskVfs::lastError;
            return made;
        }();
        return *shim;
    }

    // From now on each write fails with `code`; the connection's system
    // error then reads `systemErrno` (0: the real file system's). Writes
    // refused so far are counted.
    void refuse(int code, int systemErrno = 0)
    {
        errno_.store(systemErrno);
        refusal_.store(code);
    }
    void allow() { refusal_.store(SQLITE_OK); }
    std::size_t refusedWrites() const { return refused_.load(); }

private:
    static RefusingDiskVfs& of(sqlite3_vfs* vfs) { return *static_cast<RefusingDiskVfs*>(vfs->pAppData); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        int rc = openForwarded(of(vfs).real_, name, file, flags, outFlags);
        if (file->pMethods)
            reinterpret_cast<ForwardedFile*>(file)->methods.xWrite = &RefusingDiskVfs::write;
        return rc;
    }

    static int lastError(sqlite3_vfs* vfs, int size, char* text)
    {
        RefusingDiskVfs& self = of(vfs);
        if (self.refusal_.load() != SQLITE_OK && self.errno_.load() != 0)
            return self.errno_.load();
        return self.real_->xGetLastError(self.real_, size, text);
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        RefusingDiskVfs& self = install();
        if (int refusal = self.refusal_.load(); refusal != SQLITE_OK) {
            self.refused_.fetch_add(1);
            return refusal;
        }
        return realFile(file)->pMethods->xWrite(realFile(file), data, amount, offset);
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<int> refusal_{SQLITE_OK};
    std::atomic<int> errno_{0};
    std::atomic<std::size_t> refused_{0};
};

} // namespace tov::testing
