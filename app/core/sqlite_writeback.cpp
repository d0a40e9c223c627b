#include "core/sqlite_writeback.h"

#include <sqlite3.h>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#endif

namespace veltrano::sqlite_writeback {

#if defined(__linux__)

namespace {

// Log bytes written since the last hand-on that make the next one.
constexpr sqlite3_int64 kHandOnBytes = 1 << 20;

std::atomic<long long> handOnCount{0};

// The default VFS's file lives right after ours, in the room szOsFile
// gives; every call but xOpen, xWrite, xSync and xClose passes straight to it.
struct File {
    sqlite3_file base;
    sqlite3_file *real;
    int log;                  // our own read-only descriptor of a log, else -1
    sqlite3_int64 pendingStart; // log bytes written and not yet handed on
    sqlite3_int64 pendingEnd;
};

File *fileOf(sqlite3_file *file) { return reinterpret_cast<File *>(file); }
sqlite3_file *realOf(sqlite3_file *file) { return fileOf(file)->real; }

int xClose(sqlite3_file *file)
{
    File *f = fileOf(file);
    if (f->log >= 0)
        ::close(f->log);
    f->log = -1;
    return f->real->pMethods->xClose(f->real);
}

int xRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int xWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    File *f = fileOf(file);
    const int rc = f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    if (rc != SQLITE_OK || f->log < 0)
        return rc;
    // A commit writes its frames one after another; a write elsewhere (a
    // log restarted from its beginning) starts a new run.
    if (offset < f->pendingStart || offset > f->pendingEnd)
        f->pendingStart = f->pendingEnd = offset;
    f->pendingEnd = std::max(f->pendingEnd, offset + amount);
    if (f->pendingEnd - f->pendingStart >= kHandOnBytes) {
        // Only a hint: a failure leaves the bytes to the sync as before.
        if (::sync_file_range(f->log, f->pendingStart, f->pendingEnd - f->pendingStart, SYNC_FILE_RANGE_WRITE) == 0)
            handOnCount.fetch_add(1, std::memory_order_relaxed);
        f->pendingStart = f->pendingEnd;
    }
    return rc;
}

int xTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int xSync(sqlite3_file *file, int flags)
{
    File *f = fileOf(file);
    f->pendingStart = f->pendingEnd;
    return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int xLock(sqlite3_file *file, int lock) { return realOf(file)->pMethods->xLock(realOf(file), lock); }

int xUnlock(sqlite3_file *file, int lock) { return realOf(file)->pMethods->xUnlock(realOf(file), lock); }

int xCheckReservedLock(sqlite3_file *file, int *reserved)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), reserved);
}

int xFileControl(sqlite3_file *file, int op, void *argument)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}

int xSectorSize(sqlite3_file *file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }

int xDeviceCharacteristics(sqlite3_file *file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

int xShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **mapped)
{
    return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, mapped);
}

int xShmLock(sqlite3_file *file, int offset, int count, int flags)
{
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, count, flags);
}

void xShmBarrier(sqlite3_file *file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }

int xShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}

int xFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **page)
{
    return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, page);
}

int xUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    return realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

// One table per version the default VFS's files may have, so that SQLite
// never calls a method the file underneath lacks.
constexpr sqlite3_io_methods methodsOfVersion(int version)
{
    return {version,      xClose,    xRead,      xWrite,      xTruncate,   xSync,      xFileSize,
            xLock,        xUnlock,   xCheckReservedLock,      xFileControl, xSectorSize, xDeviceCharacteristics,
            version >= 2 ? xShmMap : nullptr,  version >= 2 ? xShmLock : nullptr,
            version >= 2 ? xShmBarrier : nullptr, version >= 2 ? xShmUnmap : nullptr,
            version >= 3 ? xFetch : nullptr,   version >= 3 ? xUnfetch : nullptr};
}

constexpr sqlite3_io_methods methods[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

int xOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    File *f = fileOf(file);
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->log = -1;
    f->pendingStart = f->pendingEnd = 0;
    file->pMethods = nullptr; // SQLite closes nothing that failed to open
    sqlite3_vfs *underlying = static_cast<sqlite3_vfs *>(vfs->pAppData);
    const int rc = underlying->xOpen(underlying, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods)
        return rc;
    file->pMethods = &methods[std::clamp(f->real->pMethods->iVersion, 1, 3) - 1];
    if ((flags & SQLITE_OPEN_WAL) && name)
        f->log = ::open(name, O_RDONLY | O_CLOEXEC);
    return SQLITE_OK;
}

// The rest of the VFS passes to the default one, with the default one's
// own handle.
sqlite3_vfs *underlyingOf(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }

int xDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    return underlyingOf(vfs)->xDelete(underlyingOf(vfs), name, syncDir);
}

int xAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result)
{
    return underlyingOf(vfs)->xAccess(underlyingOf(vfs), name, flags, result);
}

int xFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return underlyingOf(vfs)->xFullPathname(underlyingOf(vfs), name, size, out);
}

void *xDlOpen(sqlite3_vfs *vfs, const char *name) { return underlyingOf(vfs)->xDlOpen(underlyingOf(vfs), name); }

void xDlError(sqlite3_vfs *vfs, int size, char *message)
{
    underlyingOf(vfs)->xDlError(underlyingOf(vfs), size, message);
}

void (*xDlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void)
{
    return underlyingOf(vfs)->xDlSym(underlyingOf(vfs), library, symbol);
}

void xDlClose(sqlite3_vfs *vfs, void *library) { underlyingOf(vfs)->xDlClose(underlyingOf(vfs), library); }

int xRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    return underlyingOf(vfs)->xRandomness(underlyingOf(vfs), size, out);
}

int xSleep(sqlite3_vfs *vfs, int microseconds) { return underlyingOf(vfs)->xSleep(underlyingOf(vfs), microseconds); }

int xCurrentTime(sqlite3_vfs *vfs, double *now) { return underlyingOf(vfs)->xCurrentTime(underlyingOf(vfs), now); }

int xGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    return underlyingOf(vfs)->xGetLastError(underlyingOf(vfs), size, out);
}

int xCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now)
{
    return underlyingOf(vfs)->xCurrentTimeInt64(underlyingOf(vfs), now);
}

} // namespace

const char *vfsName()
{
    static sqlite3_vfs vfs;
    static const char *const registered = []() -> const char * {
        sqlite3_vfs *underlying = sqlite3_vfs_find(nullptr);
        // Version 2 methods are all the wrapper passes on (the system-call
        // hooks of version 3 are for SQLite's own tests).
        if (!underlying || underlying->iVersion < 2)
            return nullptr;
        vfs = sqlite3_vfs{
            2, int(sizeof(File)) + underlying->szOsFile, underlying->mxPathname, nullptr, "veltrano-early-writeback",
            underlying, xOpen, xDelete, xAccess, xFullPathname, xDlOpen, xDlError, xDlSym, xDlClose, xRandomness,
            xSleep, xCurrentTime, xGetLastError, xCurrentTimeInt64, nullptr, nullptr, nullptr};
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
    }();
    return registered;
}

long long handedOn() { return handOnCount.load(std::memory_order_relaxed); }

#else

const char *vfsName() { return nullptr; }

long long handedOn() { return 0; }

#endif

} // namespace veltrano::sqlite_writeback
