// The files of a test file system over another one: each call of a file is
// passed on to the real file, but for those the shim puts in its place.
#pragma once

#include <sqlite3.h>

namespace tov::testing {

struct ForwardedFile {
    sqlite3_file base;
    sqlite3_file* real;
    sqlite3_io_methods methods;
    int tag; // the shim's own mark of the file
};

inline sqlite3_file* realFile(sqlite3_file* file)
{
    return reinterpret_cast<ForwardedFile*>(file)->real;
}

// The real file's methods, each passed on.
inline sqlite3_io_methods forwardingMethods(const sqlite3_io_methods& over)
{
    sqlite3_io_methods m{};
    m.iVersion = over.iVersion;
    m.xClose = [](sqlite3_file* f) { return realFile(f)->pMethods->xClose(realFile(f)); };
    m.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
        return realFile(f)->pMethods->xRead(realFile(f), d, n, o);
    };
    m.xWrite = [](sqlite3_file* f, const void* d, int n, sqlite3_int64 o) {
        return realFile(f)->pMethods->xWrite(realFile(f), d, n, o);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return realFile(f)->pMethods->xTruncate(realFile(f), n); };
    m.xSync = [](sqlite3_file* f, int flags) { return realFile(f)->pMethods->xSync(realFile(f), flags); };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return realFile(f)->pMethods->xFileSize(realFile(f), n); };
    m.xLock = [](sqlite3_file* f, int l) { return realFile(f)->pMethods->xLock(realFile(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return realFile(f)->pMethods->xUnlock(realFile(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return realFile(f)->pMethods->xCheckReservedLock(realFile(f), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return realFile(f)->pMethods->xFileControl(realFile(f), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) { return realFile(f)->pMethods->xSectorSize(realFile(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
        return realFile(f)->pMethods->xDeviceCharacteristics(realFile(f));
    };
    if (over.iVersion < 2)
        return m;
    m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return realFile(f)->pMethods->xShmMap(realFile(f), page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return realFile(f)->pMethods->xShmLock(realFile(f), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { realFile(f)->pMethods->xShmBarrier(realFile(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int remove) { return realFile(f)->pMethods->xShmUnmap(realFile(f), remove); };
    if (over.iVersion < 3)
        return m;
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
        return realFile(f)->pMethods->xFetch(realFile(f), o, n, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return realFile(f)->pMethods->xUnfetch(realFile(f), o, p);
    };
    return m;
}

// Opens the file through the real file system in the room SQLite gave the
// shim's (szOsFile must be sizeof(ForwardedFile) plus the real one's), with
// every call passed on; the shim then replaces the methods it keeps.
inline int openForwarded(sqlite3_vfs* real, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* shim = reinterpret_cast<ForwardedFile*>(file);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->base.pMethods = nullptr;
    shim->tag = -1;
    int rc = real->xOpen(real, name, shim->real, flags, outFlags);
    if (shim->real->pMethods) {
        shim->methods = forwardingMethods(*shim->real->pMethods);
        shim->base.pMethods = &shim->methods;
    }
    return rc;
}

// Makes `shim` the default file system over the one that is the default now:
// a copy of it under `name` with room for the forwarded files, whose files
// open through `open`, `appData` its own. Answers the file system beneath.
inline sqlite3_vfs* registerShimAsDefault(sqlite3_vfs& shim, const char* name, void* appData,
                                          int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*))
{
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    shim = *real;
    shim.zName = name;
    shim.szOsFile = static_cast<int>(sizeof(ForwardedFile)) + real->szOsFile;
    shim.pAppData = appData;
    shim.xOpen = open;
    sqlite3_vfs_register(&shim, 1);
    return real;
}

} // namespace tov::testing
