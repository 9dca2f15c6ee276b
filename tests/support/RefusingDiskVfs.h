// A SQLite file system for tests over the default one, whose file writes are
// refused while a switch is on: a disk that fills (or turns read-only) and
// comes back on cue. Installed as the default, so every connection opened
// after it goes through it; with the switch off it only passes calls on.
// The binary links SQLite (tov_test_queryplans brings it).
#pragma once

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
            made->real_ = sqlite3_vfs_find(nullptr);
            made->vfs_ = *made->real_;
            made->vfs_.zName = "tov-refusing-disk";
            made->vfs_.szOsFile = static_cast<int>(sizeof(ShimFile)) + made->real_->szOsFile;
            made->vfs_.pAppData = made;
            made->vfs_.xOpen = &RefusingDiskVfs::open;
            made->vfs_.xGetLastError = &RefusingDiskVfs::lastError;
            sqlite3_vfs_register(&made->vfs_, 1);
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
    struct ShimFile {
        sqlite3_file base;
        sqlite3_file* real;
        sqlite3_io_methods methods; // the real file's, each passed on, but for the write
    };

    static RefusingDiskVfs& of(sqlite3_vfs* vfs) { return *static_cast<RefusingDiskVfs*>(vfs->pAppData); }
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* shim = reinterpret_cast<ShimFile*>(file);
        // The real file's room follows the shim's, as szOsFile says.
        shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
        shim->base.pMethods = nullptr;
        RefusingDiskVfs& self = of(vfs);
        int rc = self.real_->xOpen(self.real_, name, shim->real, flags, outFlags);
        if (shim->real->pMethods) {
            shim->methods = methodsOver(*shim->real->pMethods);
            shim->base.pMethods = &shim->methods;
        }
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
        return real(file)->pMethods->xWrite(real(file), data, amount, offset);
    }

    // The real file's methods, each passed on, but for the write.
    static sqlite3_io_methods methodsOver(const sqlite3_io_methods& over)
    {
        sqlite3_io_methods m{};
        m.iVersion = over.iVersion;
        m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
        m.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), d, n, o);
        };
        m.xWrite = &RefusingDiskVfs::write;
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
        m.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); };
        m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
        if (over.iVersion < 2)
            return m;
        m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
        };
        m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        };
        m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
        m.xShmUnmap = [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); };
        if (over.iVersion < 3)
            return m;
        m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
            return real(f)->pMethods->xFetch(real(f), o, n, out);
        };
        m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
            return real(f)->pMethods->xUnfetch(real(f), o, p);
        };
        return m;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<int> refusal_{SQLITE_OK};
    std::atomic<int> errno_{0};
    std::atomic<std::size_t> refused_{0};
};

} // namespace tov::testing
