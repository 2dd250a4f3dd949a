/*
 * Wraps SQLite's default VFS so that temporary files are charged to a budget. TTempBudgetScope
 * puts the budget in a thread-local, Open copies it into temporary files opened on that thread,
 * and Write, Truncate and Close then keep the charge in step with the file's size. Everything else
 * is forwarded to the default VFS or to its file object, which sits right behind ours in memory.
 * TempSpaceVfsName has to run before a connection names this VFS, because it fills in and
 * registers the table.
 */
#include "TempSpaceVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace zentar::appserver {

namespace {

thread_local std::shared_ptr<TTempBudget> tBudget;

// Database files, their main journals and the WAL carry other open flags, so they are not charged.
constexpr int kTempFlags =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// Our file object; the default VFS's own follows it in the same block.
struct TCappedFile {
    // Must stay the first member: SQLite hands back a sqlite3_file pointer that Of casts to the
    // whole struct.
    sqlite3_file Base;
    // A plain pointer to a shared_ptr because SQLite allocates the block as raw memory and runs no
    // constructor or destructor on it; Open creates it and Close deletes it.
    std::shared_ptr<TTempBudget>* Budget; // null: not a capped temporary file
    // The bytes charged for this file, kept only while it has a budget.
    sqlite3_int64 Size;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_vfs* gRoot = nullptr;
sqlite3_vfs gVfs;

TCappedFile* Of(sqlite3_file* f) { return reinterpret_cast<TCappedFile*>(f); }
sqlite3_file* RealOf(sqlite3_file* f) { return Of(f)->Real(); }

void Release(TCappedFile* f, sqlite3_int64 bytes)
{
    if (f->Budget && bytes > 0)
        (*f->Budget)->Used -= bytes;
}

// Gives back the file's whole charge before dropping its reference, which may be the last one to
// the budget.
int Close(sqlite3_file* file)
{
    TCappedFile* f = Of(file);
    Release(f, f->Size);
    delete f->Budget;
    f->Budget = nullptr;
    return RealOf(file)->pMethods->xClose(RealOf(file));
}

int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset)
{
    return RealOf(f)->pMethods->xRead(RealOf(f), buf, amount, offset);
}

// Charges only growth past the file's charged size; rewriting existing bytes is free. With Limit
// 1000, Used 900 and Size 300, writing 100 bytes at 250 ends at 350 and charges 50, so Used is
// 950. Another 100 at 350 would make 1050, so the charge is undone and SQLITE_FULL returned
// without touching the real file. Reaching the limit exactly is allowed.
int Write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset)
{
    TCappedFile* f = Of(file);
    const sqlite3_int64 end = offset + amount;
    if (f->Budget && end > f->Size) {
        TTempBudget& b = **f->Budget;
        const sqlite3_int64 growth = end - f->Size;
        // Add first and check afterwards: the atomic sum already includes what other threads
        // sharing the budget have charged.
        const int64_t used = b.Used += growth;
        if (used > b.Limit) {
            b.Used -= growth;
            b.Exceeded = true;
            return SQLITE_FULL;
        }
        // A failed exchange reloads peak, so the loop ends once this value is stored or a higher
        // one is already there.
        for (int64_t peak = b.Peak.load(); used > peak && !b.Peak.compare_exchange_weak(peak, used);) {
        }
        f->Size = end;
    }
    return RealOf(file)->pMethods->xWrite(RealOf(file), buf, amount, offset);
}

// Cutting a charged file from 350 to 100 bytes gives 250 back to the budget.
int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    TCappedFile* f = Of(file);
    if (f->Budget && size < f->Size) {
        Release(f, f->Size - size);
        f->Size = size;
    }
    return RealOf(file)->pMethods->xTruncate(RealOf(file), size);
}

// The forwarders pass the real file object, not ours, because the default VFS casts it to its own
// type.
int Sync(sqlite3_file* f, int flags) { return RealOf(f)->pMethods->xSync(RealOf(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return RealOf(f)->pMethods->xFileSize(RealOf(f), size); }
int Lock(sqlite3_file* f, int lock) { return RealOf(f)->pMethods->xLock(RealOf(f), lock); }
int Unlock(sqlite3_file* f, int lock) { return RealOf(f)->pMethods->xUnlock(RealOf(f), lock); }
int CheckReservedLock(sqlite3_file* f, int* out)
{
    return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) { return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg); }
int SectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return RealOf(f)->pMethods->xShmMap(RealOf(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return RealOf(f)->pMethods->xShmLock(RealOf(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return RealOf(f)->pMethods->xFetch(RealOf(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return RealOf(f)->pMethods->xUnfetch(RealOf(f), offset, p); }

// One table per version of the real file's methods, so SQLite sees the
// same abilities it would without us.
sqlite3_io_methods MethodsFor(int version)
{
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = &Close;
    m.xRead = &Read;
    m.xWrite = &Write;
    m.xTruncate = &Truncate;
    m.xSync = &Sync;
    m.xFileSize = &FileSize;
    m.xLock = &Lock;
    m.xUnlock = &Unlock;
    m.xCheckReservedLock = &CheckReservedLock;
    m.xFileControl = &FileControl;
    m.xSectorSize = &SectorSize;
    m.xDeviceCharacteristics = &DeviceCharacteristics;
    // SQLite reads the later members only if iVersion covers them, and an older real file has no
    // such methods to forward to.
    if (version >= 2) {
        m.xShmMap = &ShmMap;
        m.xShmLock = &ShmLock;
        m.xShmBarrier = &ShmBarrier;
        m.xShmUnmap = &ShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = &Fetch;
        m.xUnfetch = &Unfetch;
    }
    return m;
}
// Static storage, since open files keep pointing at these tables; the index is the version minus
// one.
const sqlite3_io_methods kMethods[] = {MethodsFor(1), MethodsFor(2), MethodsFor(3)};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    TCappedFile* f = Of(file);
    // The block arrives uninitialised. A null pMethods also tells SQLite not to call xClose after
    // a failed open.
    f->Base.pMethods = nullptr;
    f->Budget = nullptr;
    f->Size = 0;
    const int rc = gRoot->xOpen(gRoot, name, f->Real(), flags, outFlags);
    const sqlite3_io_methods* real = f->Real()->pMethods;
    // When the real open leaves methods set, even with an error code, SQLite will call xClose, so
    // the wrapper is completed in that case too.
    if (!real)
        return rc;
    // The file holds its own share of the budget, so it can be closed after the scope has ended.
    if ((flags & kTempFlags) && tBudget)
        f->Budget = new (std::nothrow) std::shared_ptr<TTempBudget>(tBudget);
    // Versions are clamped to the three tables: 4 uses the third, 0 the first.
    f->Base.pMethods = &kMethods[std::min(std::max(real->iVersion, 1), 3) - 1];
    return rc;
}

// These calls hand over gRoot as the VFS, since its methods expect their own object and its data.
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return gRoot->xDelete(gRoot, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return gRoot->xAccess(gRoot, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return gRoot->xFullPathname(gRoot, name, n, out); }
void* DlOpen(sqlite3_vfs*, const char* name) { return gRoot->xDlOpen(gRoot, name); }
void DlError(sqlite3_vfs*, int n, char* out) { gRoot->xDlError(gRoot, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return gRoot->xDlSym(gRoot, h, sym); }
void DlClose(sqlite3_vfs*, void* h) { gRoot->xDlClose(gRoot, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return gRoot->xRandomness(gRoot, n, out); }
int Sleep(sqlite3_vfs*, int us) { return gRoot->xSleep(gRoot, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return gRoot->xCurrentTime(gRoot, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return gRoot->xGetLastError ? gRoot->xGetLastError(gRoot, n, out) : 0; }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gRoot->xCurrentTimeInt64(gRoot, out); }

} // namespace

const char* TempSpaceVfsName()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        // Looked up after initialisation, when the default VFS is registered, and before ours is
        // added.
        gRoot = sqlite3_vfs_find(nullptr);
        gVfs = sqlite3_vfs{};
        gVfs.iVersion = 2;
        // SQLite allocates this much per file. If our part takes 24 bytes and the default's 120,
        // it is 144, and Real points at byte 24.
        gVfs.szOsFile = int(sizeof(TCappedFile)) + gRoot->szOsFile;
        gVfs.mxPathname = gRoot->mxPathname;
        gVfs.zName = "zentar-temp-cap";
        gVfs.xOpen = &Open;
        gVfs.xDelete = &Delete;
        gVfs.xAccess = &Access;
        gVfs.xFullPathname = &FullPathname;
        gVfs.xDlOpen = &DlOpen;
        gVfs.xDlError = &DlError;
        gVfs.xDlSym = &DlSym;
        gVfs.xDlClose = &DlClose;
        gVfs.xRandomness = &Randomness;
        gVfs.xSleep = &Sleep;
        gVfs.xCurrentTime = &CurrentTime;
        gVfs.xGetLastError = &GetLastError;
        gVfs.xCurrentTimeInt64 = &CurrentTimeInt64;
        // The 0 keeps the default VFS as it was, so connections that do not name this one are
        // unaffected. SQLite keeps the pointer, hence the static gVfs.
        sqlite3_vfs_register(&gVfs, 0);
    });
    return gVfs.zName;
}

// Setting the outer budget aside lets scopes nest: the inner one replaces it until destroyed.
// Scopes must end on the thread that made them, in reverse order.
TTempBudgetScope::TTempBudgetScope(std::shared_ptr<TTempBudget> budget) : FPrevious(std::move(tBudget))
{
    tBudget = std::move(budget);
}

TTempBudgetScope::~TTempBudgetScope()
{
    tBudget = std::move(FPrevious);
}

} // namespace zentar::appserver
