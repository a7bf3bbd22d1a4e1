// pilFile: the PAL file layer on POSIX. Owns descriptor I/O, files and
// directories by name, directory listings with their wildcard state, private
// mappings, temporary names, search paths and FAT time stamps. It keeps no state
// of its own except the wildcard used while a listing is built.
// Also the unique private directories of the module's debug dump (pilFileInternal.h).
#include "palFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "palMemory.h"
#include "pilFileInternal.h"

extern "C" {
// Set by PalFileDirListA just before scandir and read by WildcardFilter, because a scandir filter
// receives only the entry and no context argument. The state is shared by the whole process, so
// one listing must finish building before the next begins. Once scandir returns, nothing here
// reads it until the next listing.
char PalDirWildcardFront[PAL_FILE_PATH_MAX];
char PalDirWildcardBack[PAL_FILE_PATH_MAX];
int PalDirWildcardPresent;
}

namespace {

// Size of the path buffers with their terminator, so the longest path that fits is one byte
// shorter.
constexpr size_t kPath = PAL_FILE_PATH_MAX;
// One read or write moves less than 2^31 bytes: counts are signed 32-bit.
constexpr uint64_t kMaxTransfer = 0x7FFFFFFFu;
constexpr size_t kCopyChunk = 8192;
constexpr mode_t kFileMode = 0644;
// Used for creation with PAL_FILE_FLAG_PRIVATE. Like the other two modes it is an upper limit,
// from which the process umask removes bits.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kDirMode = 0770;

// For failures that may leave errno at 0, such as a short getrandom: the fallback keeps such a
// failure from being returned as 0, which callers read as success.
int32_t ErrnoOr(int32_t fallback) { return errno != 0 ? errno : fallback; }

// Wide to narrow into a 260-byte buffer with the current locale. Succeeds only
// when the whole string, terminator included, was converted; otherwise
// errno | 0x8000.
int32_t WStoCS(const wchar_t *pWide, char *pNarrow) {
    if (pWide == nullptr) return EINVAL | 0x8000;
    std::mbstate_t state{};
    const wchar_t *src = pWide;
    errno = 0;
    // wcsrtombs sets src to null only after it has converted the terminator. A result that exactly
    // fills the buffer therefore leaves src non-null and counts as a failure, just as an
    // unconvertible character does.
    size_t n = std::wcsrtombs(pNarrow, &src, kPath, &state);
    if (n == static_cast<size_t>(-1) || src != nullptr) {
        pNarrow[kPath - 1] = '\0';
        // Text that is merely too long leaves errno at 0, cleared above, so the 0x8000 bit is what
        // makes the result non-zero. An unconvertible character gives EILSEQ with that bit added.
        return errno | 0x8000;
    }
    return 0;
}

// Narrow to wide into at most `count` wide characters; the same rule.
int32_t CStoWS(const char *pNarrow, wchar_t *pWide, size_t count) {
    // A count of 0 must be refused here, since the failure path below writes to pWide[count - 1].
    if (pNarrow == nullptr || count == 0) return EINVAL | 0x8000;
    std::mbstate_t state{};
    const char *src = pNarrow;
    errno = 0;
    size_t n = std::mbsrtowcs(pWide, &src, count, &state);
    if (n == static_cast<size_t>(-1) || src != nullptr) {
        pWide[count - 1] = L'\0';
        return errno | 0x8000;
    }
    return 0;
}

// Translates the PAL flags into open(2) flags. The access bits are compared as one value, while
// the others are added independently. PAL_FILE_FLAG_PRIVATE and PAL_FILE_FLAG_DELETE have no
// counterpart here; PalFileOpenA acts on them itself.
int OpenFlags(uint32_t flags) {
    int f;
    switch (flags & PAL_FILE_FLAG_ACCESS_MASK) {
    case PAL_FILE_FLAG_WRITE: f = O_WRONLY; break;
    case PAL_FILE_FLAG_READWRITE: f = O_RDWR; break;
    default: f = O_RDONLY; break;  // 1, and 0 which is treated as read
    }
    if (flags & PAL_FILE_FLAG_CREATE) f |= O_CREAT;
    if (flags & PAL_FILE_FLAG_TRUNCATE) f |= O_TRUNC;
    if (flags & PAL_FILE_FLAG_EXCLUSIVE) f |= O_EXCL;
    if (flags & PAL_FILE_FLAG_APPEND) f |= O_APPEND;
    if (flags & PAL_FILE_FLAG_NOFOLLOW) f |= O_NOFOLLOW;
    return f;
}

// Returns 1 and the mode, or 0 with *mode untouched for a null path or a failed stat. It follows
// symbolic links, so a link to a directory reports as a directory.
int StatMode(const char *path, mode_t *mode) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    *mode = st.st_mode;
    return 1;
}

// The listing filter: compares one entry name with the wildcard state.
int WildcardFilter(const struct dirent *entry) {
    const char *name = entry->d_name;
    const char *front = PalDirWildcardFront;
    const char *back = PalDirWildcardBack;
    // Both parts are empty for a null pattern, an empty one or "*". Every entry then passes,
    // including "." and "..".
    if (front[0] == '\0' && back[0] == '\0') return 1;
    if (!PalDirWildcardPresent) return std::strcmp(name, front) == 0;
    size_t frontLen = std::strlen(front);
    if (std::strncmp(name, front, frontLen) != 0) return 0;
    if (back[0] == '\0') return 1;
    // The first occurrence of the back part in the whole name must end the name.
    const char *hit = std::strstr(name, back);
    // With "log*.txt" the front is "log" and the back ".txt", so "log1.txt" passes. "log.txt.txt"
    // does not: its first ".txt" is followed by more text.
    return hit != nullptr && hit[std::strlen(back)] == '\0';
}

// A temporary name in $TMPDIR (when it names a directory) or /tmp: the first
// five characters of the prefix ("file" without one) and six random letters,
// chosen so that the name does not exist yet.
int32_t MakeTempName(char *out, size_t outSize, const char *wanted) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const char *dir = std::getenv("TMPDIR");
    mode_t mode = 0;
    // The mode test guards against a TMPDIR that is set but names a missing path or a plain file;
    // either falls back to /tmp.
    if (dir == nullptr || dir[0] == '\0' || !StatMode(dir, &mode) || !S_ISDIR(mode)) dir = "/tmp";
    const char *prefix = (wanted != nullptr && wanted[0] != '\0') ? wanted : "file";
    size_t dirLen = std::strlen(dir);
    while (dirLen > 1 && dir[dirLen - 1] == '/') --dirLen;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return ErrnoOr(EIO);
        char suffix[7];
        // The subtraction leaves out the string's terminator, so the index runs over the 62
        // letters and digits and the suffix can hold no early NUL.
        for (int i = 0; i < 6; ++i) suffix[i] = kLetters[rnd[i] % (sizeof kLetters - 1)];
        suffix[6] = '\0';
        // The precision limits do the cutting: TMPDIR "/var/tmp/" with prefix "session" gives
        // "/var/tmp/sessi" plus the six random characters.
        int n = std::snprintf(out, outSize, "%.*s/%.5s%s", static_cast<int>(dirLen), dir, prefix, suffix);
        if (n < 0 || static_cast<size_t>(n) >= outSize) return ENAMETOOLONG;
        struct stat st;
        // lstat examines a link itself, so a dangling link still counts as a taken name. Any
        // result other than ENOENT leads to another attempt, up to 100 in all.
        if (::lstat(out, &st) != 0 && errno == ENOENT) return 0;
    }
    return EEXIST;
}

}  // namespace

extern "C" {

// ---- handles ---------------------------------------------------------------

int64_t PalFileGetInvalid(void) { return PAL_FILE_INVALID_HANDLE; }
int64_t PalFileGetStdin(void) { return 0; }
int64_t PalFileGetStdout(void) { return 1; }
int64_t PalFileGetStderr(void) { return 2; }
// Compares with the invalid value only. A handle that has already been closed still passes.
int32_t PalFileIsValid(int64_t hFile) { return hFile != PAL_FILE_INVALID_HANDLE; }
int32_t PalFileIsStdin(int64_t hFile) { return hFile == 0; }
int32_t PalFileIsStdout(int64_t hFile) { return hFile == 1; }
int32_t PalFileIsStderr(int64_t hFile) { return hFile == 2; }

// ---- I/O by handle ---------------------------------------------------------

int32_t PalFileOpenA(const char *pPath, uint32_t uFlags, int64_t *phFile) {
    if (phFile == nullptr) return EINVAL;
    int fd = ::open(pPath, OpenFlags(uFlags), (uFlags & PAL_FILE_FLAG_PRIVATE) ? kPrivateFileMode : kFileMode);
    if (fd < 0) return errno;
    // Removing the name straight after opening makes the file temporary: its data stays usable
    // through the descriptor and disappears when the last reference is closed. If the name can't
    // be removed, the open as a whole fails and *phFile stays unset.
    if (uFlags & PAL_FILE_FLAG_DELETE) {
        if (::unlink(pPath) != 0) {
            int32_t err = errno;
            ::close(fd);
            return err;
        }
    }
    *phFile = fd;
    return 0;
}

// The wide entry points convert their paths into stack buffers and forward to the narrow ones. A
// null, unconvertible or overlong path gives one conversion error here, whatever code WStoCS
// returned.
int32_t PalFileOpenW(const wchar_t *pPath, uint32_t uFlags, int64_t *phFile) {
    char path[kPath];
    if (WStoCS(pPath, path) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileOpenA(path, uFlags, phFile);
}

int32_t PalFileClose(int64_t hFile) { return ::close(static_cast<int>(hFile)) == 0 ? 0 : errno; }

// One call makes one read, so fewer bytes than asked for may arrive and callers needing more must
// loop. End of file is success with *pulDone at 0; on an error *pulDone is left alone.
int32_t PalFileRead(int64_t hFile, void *pBuffer, uint64_t ulLength, uint64_t *pulDone) {
    if (ulLength > kMaxTransfer) ulLength = kMaxTransfer;
    ssize_t n = ::read(static_cast<int>(hFile), pBuffer, ulLength);
    if (n < 0) return errno;
    if (pulDone != nullptr) *pulDone = static_cast<uint64_t>(n);
    return 0;
}

// May write only part of the buffer and still return 0, so the caller has to compare *pulDone with
// the length it asked for, as PalFileCopyA does.
int32_t PalFileWrite(int64_t hFile, const void *pBuffer, uint64_t ulLength, uint64_t *pulDone) {
    if (ulLength > kMaxTransfer) ulLength = kMaxTransfer;
    ssize_t n = ::write(static_cast<int>(hFile), pBuffer, ulLength);
    if (n < 0) return errno;
    if (pulDone != nullptr) *pulDone = static_cast<uint64_t>(n);
    return 0;
}

int32_t PalFileSeek(int64_t hFile, int64_t iOffset, uint32_t uOrigin, int64_t *piPosition) {
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};  // by PAL origin
    // Keeps the table index in range. This relies on PAL_FILE_SEEK_END being the highest origin; a
    // new origin needs both a table entry and a change here.
    if (uOrigin > PAL_FILE_SEEK_END) {
        if (piPosition != nullptr) *piPosition = -1;
        errno = EINVAL;
        return EINVAL;
    }
    off_t pos = ::lseek(static_cast<int>(hFile), iOffset, kWhence[uOrigin]);
    // errno is saved before anything else can change it. On failure lseek returned -1, so
    // *piPosition receives -1 just as it does for a bad origin.
    int32_t err = pos < 0 ? errno : 0;
    if (piPosition != nullptr) *piPosition = pos;
    return err;
}

int32_t PalFileTell(int64_t hFile, int64_t *piPosition) { return PalFileSeek(hFile, 0, PAL_FILE_SEEK_CUR, piPosition); }

int32_t PalFileSize(int64_t hFile, uint64_t *pulSize) {
    struct stat st;
    if (::fstat(static_cast<int>(hFile), &st) != 0) return errno;
    if (pulSize != nullptr) *pulSize = static_cast<uint64_t>(st.st_size);
    return 0;
}

int32_t PalFileFlush(int64_t hFile) { return ::fsync(static_cast<int>(hFile)) == 0 ? 0 : errno; }

// ---- by name ---------------------------------------------------------------

int32_t PalFileDeleteA(const char *pPath) { return std::remove(pPath) == 0 ? 0 : errno; }

// The narrow version uses std::remove, so an empty directory can be deleted this way as well as a
// file.
int32_t PalFileDeleteW(const wchar_t *pPath) {
    char path[kPath];
    if (WStoCS(pPath, path) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileDeleteA(path);
}

int32_t PalFileMoveA(const char *pFrom, const char *pTo, uint32_t uFlags) {
    if (uFlags & PAL_FILE_MOVE_REPLACE) (void)::unlink(pTo);
    return std::rename(pFrom, pTo) == 0 ? 0 : errno;
}

int32_t PalFileMoveW(const wchar_t *pFrom, const wchar_t *pTo, uint32_t uFlags) {
    char from[kPath], to[kPath];
    if (WStoCS(pFrom, from) != 0 || WStoCS(pTo, to) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileMoveA(from, to, uFlags);
}

// The source is opened first, so a missing source never costs an existing
// destination. Without the create flag the destination must exist and is
// truncated, so no stale tail of its old contents survives; a destination that
// is the source itself (the same name, a hard link, another path to it) is
// left as it is, since it already holds the copy. Every byte read is written,
// also across short writes. On a failure after the destination was opened, a
// regular destination is deleted; a device or pipe is never removed.
int32_t PalFileCopyA(const char *pFrom, const char *pTo, uint32_t uFlags) {
    int64_t from = PAL_FILE_INVALID_HANDLE;
    int32_t err = PalFileOpenA(pFrom, PAL_FILE_FLAG_READ, &from);
    if (err != 0) return err;
    // The create flag also makes the open exclusive, so an existing destination fails with EEXIST.
    // PAL_FILE_FLAG_TRUNCATE is left out on purpose: truncating at open would empty the source
    // before the check below could notice that both names are the same file.
    const uint32_t toFlags = (uFlags & PAL_FILE_COPY_CREATE)
                                 ? (PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_EXCLUSIVE)
                                 : PAL_FILE_FLAG_WRITE;
    int64_t to = PAL_FILE_INVALID_HANDLE;
    err = PalFileOpenA(pTo, toFlags, &to);
    if (err != 0) {
        PalFileClose(from);
        return err;
    }
    struct stat stFrom, stTo;
    if (::fstat(static_cast<int>(from), &stFrom) != 0 || ::fstat(static_cast<int>(to), &stTo) != 0) {
        err = errno;
        PalFileClose(from);
        PalFileClose(to);
        return err;
    }
    const bool regularTo = S_ISREG(stTo.st_mode);
    // Device and inode together identify a file whatever path led to it, which is why the
    // comparison uses the open descriptors and not the names.
    if (stFrom.st_dev == stTo.st_dev && stFrom.st_ino == stTo.st_ino) {
        PalFileClose(from);
        PalFileClose(to);
        return 0;
    }
    // Only a regular file has contents to cut (O_TRUNC ignores the others too).
    if (!(uFlags & PAL_FILE_COPY_CREATE) && regularTo && ::ftruncate(static_cast<int>(to), 0) != 0) err = errno;
    unsigned char buf[kCopyChunk];
    while (err == 0) {
        uint64_t got = 0;
        err = PalFileRead(from, buf, sizeof buf, &got);
        if (err != 0 || got == 0) break;
        uint64_t put = 0;
        // Handles short writes: if 8192 bytes were read and the first write takes 5000, `put`
        // becomes 5000 and the next write gets the remaining 3192.
        while (put < got) {
            uint64_t done = 0;
            err = PalFileWrite(to, buf + put, got - put, &done);
            // A write that reports success but moves nothing would keep this loop running forever,
            // so it is turned into an error.
            if (err == 0 && done == 0) err = EIO;
            if (err != 0) break;
            put += done;
        }
        if (err != 0) break;
    }
    PalFileClose(from);
    // Closing can be the first place a delayed write error shows up, so its result counts. An
    // earlier error is kept, because it is closer to the cause.
    if (PalFileClose(to) != 0 && err == 0) err = ErrnoOr(EIO);
    if (err != 0 && regularTo) PalFileDeleteA(pTo);
    return err;
}

int32_t PalFileCopyW(const wchar_t *pFrom, const wchar_t *pTo, uint32_t uFlags) {
    char from[kPath], to[kPath];
    if (WStoCS(pFrom, from) != 0 || WStoCS(pTo, to) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileCopyA(from, to, uFlags);
}

// An existing directory counts as created; an existing name that is not a
// directory does not.
int32_t PalFileDirCreateA(const char *pPath) {
    if (::mkdir(pPath, kDirMode) == 0) return 0;
    // The order of the test matters: errno is read before PalFileIsDirA runs a stat that could
    // change it. A link to a directory also counts as an existing directory.
    if (errno == EEXIST && PalFileIsDirA(pPath)) return 0;
    return PAL_FILE_ERR_NOT_FOUND;
}

int32_t PalFileDirCreateW(const wchar_t *pPath) {
    char path[kPath];
    if (WStoCS(pPath, path) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileDirCreateA(path);
}

// rmdir removes only empty directories. Every failure becomes one PAL code; the detailed reason
// remains in errno.
int32_t PalFileDirDeleteA(const char *pPath) { return ::rmdir(pPath) == 0 ? 0 : PAL_FILE_ERR_RMDIR; }

int32_t PalFileDirDeleteW(const wchar_t *pPath) {
    char path[kPath];
    if (WStoCS(pPath, path) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileDirDeleteA(path);
}

int32_t PalFileIsDirA(const char *pPath) {
    mode_t m = 0;
    return StatMode(pPath, &m) && S_ISDIR(m) ? 1 : 0;
}

int32_t PalFileIsDirW(const wchar_t *pPath) {
    char path[kPath];
    return WStoCS(pPath, path) == 0 ? PalFileIsDirA(path) : 0;
}

int32_t PalFileIsRegularA(const char *pPath) {
    mode_t m = 0;
    return StatMode(pPath, &m) && S_ISREG(m) ? 1 : 0;
}

int32_t PalFileIsRegularW(const wchar_t *pPath) {
    char path[kPath];
    return WStoCS(pPath, path) == 0 ? PalFileIsRegularA(path) : 0;
}

// Compares whole seconds, so two files modified within the same second are not newer than each
// other. A path that is null or can't be examined gives 0.
int32_t PalFileIsNewerA(const char *pPathA, const char *pPathB) {
    struct stat a, b;
    if (pPathA == nullptr || pPathB == nullptr || ::stat(pPathA, &a) != 0 || ::stat(pPathB, &b) != 0) return 0;
    return a.st_mtime > b.st_mtime ? 1 : 0;
}

int32_t PalFileIsNewerW(const wchar_t *pPathA, const wchar_t *pPathB) {
    char a[kPath], b[kPath];
    if (WStoCS(pPathA, a) != 0 || WStoCS(pPathB, b) != 0) return 0;
    return PalFileIsNewerA(a, b);
}

int32_t PalFilePathIsAbsoluteA(const char *pPath) { return pPath != nullptr && pPath[0] == '/'; }

int32_t PalFilePathIsAbsoluteW(const wchar_t *pPath) { return pPath != nullptr && pPath[0] == L'/'; }

// Joins the current directory and pName as they are, so the slash has to come with the name: in
// "/home", "/a" gives "/home/a" while "a" gives "/homea".
int32_t PalFileGetFullPathA(char *pBuffer, uint64_t ulSize, const char *pName) {
    if (pBuffer == nullptr || ulSize == 0 || ::getcwd(pBuffer, ulSize) == nullptr) return PAL_FILE_ERR_TOO_SMALL;
    if (pName != nullptr) {
        size_t have = std::strlen(pBuffer), add = std::strlen(pName);
        // The comparison includes equality to leave room for the terminator: 5 + 2 characters need
        // a size of at least 8. On this error the buffer still holds the current directory.
        if (have + add >= ulSize) return PAL_FILE_ERR_TOO_SMALL;
        std::memcpy(pBuffer + have, pName, add + 1);  // no separator between them
    }
    return 0;
}

int32_t PalFileGetFullPathW(wchar_t *pBuffer, uint64_t ulCount, const wchar_t *pName) {
    char cwd[kPath];
    if (pBuffer == nullptr || ::getcwd(cwd, sizeof cwd) == nullptr) return PAL_FILE_ERR_TOO_SMALL;
    if (CStoWS(cwd, pBuffer, ulCount) != 0) return PAL_FILE_ERR_TOO_SMALL;
    if (pName != nullptr) {
        if (std::wcslen(pBuffer) + std::wcslen(pName) >= ulCount) return PAL_FILE_ERR_TOO_SMALL;
        std::wcscat(pBuffer, pName);
    }
    return 0;
}

int32_t PalFileTempNameA(char *pBuffer, uint64_t ulSize, const char *pPrefix) {
    char name[4096];
    int32_t err = MakeTempName(name, sizeof name, pPrefix);
    if (err != 0) return err;
    size_t len = std::strlen(name);
    if (pBuffer == nullptr || len >= ulSize) {
        // errno is set along with the return value, and the caller's buffer has not been touched
        // at this point.
        errno = PAL_FILE_ERR_TOO_SMALL;
        return PAL_FILE_ERR_TOO_SMALL;
    }
    std::memcpy(pBuffer, name, len + 1);
    return 0;
}

int32_t PalFileTempNameW(wchar_t *pBuffer, uint64_t ulCount, const wchar_t *pPrefix) {
    char prefix[kPath];
    if (pPrefix != nullptr && WStoCS(pPrefix, prefix) != 0) return PAL_FILE_ERR_CONVERSION;
    char name[kPath];
    int32_t err = PalFileTempNameA(name, sizeof name, pPrefix != nullptr ? prefix : nullptr);
    if (err != 0) return err;
    if (pBuffer == nullptr || CStoWS(name, pBuffer, ulCount) != 0) return PAL_FILE_ERR_CONVERSION;
    return 0;
}

// Elements are separated by ';'; an empty element names nothing and is skipped.
int32_t PalFileSearchPathA(const char *pPathList, const char *pName, uint64_t ulSize, char *pBuffer) {
    if (pPathList == nullptr || pName == nullptr || pBuffer == nullptr || ulSize == 0) return EINVAL;
    const char *p = pPathList;
    for (;;) {
        const char *end = std::strchr(p, ';');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // An overlong element ends the whole search with an error, even when a later element would
        // have matched.
        if (len >= kPath) return PAL_FILE_ERR_TOO_SMALL;
        if (len > 0) {
            char cand[kPath];
            // A backslash at the end of an element also counts as a separator, so no slash is
            // added after it.
            bool sep = p[len - 1] == '/' || p[len - 1] == '\\';
            std::snprintf(cand, sizeof cand, "%.*s%s%s", static_cast<int>(len), p, sep ? "" : "/", pName);
            if (PalFileIsRegularA(cand)) {
                size_t clen = std::strlen(cand);
                // The first match decides: if it doesn't fit the caller's buffer, the search stops
                // and no later element is tried.
                if (clen >= ulSize) return PAL_FILE_ERR_TOO_SMALL;
                std::memcpy(pBuffer, cand, clen + 1);
                return 0;
            }
        }
        if (end == nullptr) break;
        p = end + 1;
    }
    return PAL_FILE_ERR_NOT_FOUND;
}

int32_t PalFileSearchPathW(const wchar_t *pPathList, const wchar_t *pName, uint64_t ulCount, wchar_t *pBuffer) {
    if (pPathList == nullptr || pName == nullptr || pBuffer == nullptr || ulCount == 0) return EINVAL;
    // The whole list has to fit one path buffer after conversion, not just each element of it.
    char list[kPath], name[kPath], found[kPath];
    if (WStoCS(pPathList, list) != 0 || WStoCS(pName, name) != 0) return PAL_FILE_ERR_CONVERSION;
    int32_t err = PalFileSearchPathA(list, name, sizeof found, found);
    if (err != 0) return err;
    if (CStoWS(found, pBuffer, ulCount) != 0) return PAL_FILE_ERR_TOO_SMALL;
    return 0;
}

int32_t PalFileGetFatDateTime(uint16_t *pusTime, uint16_t *pusDate) {
    std::time_t now = std::time(nullptr);
    struct tm t;
    if (::localtime_r(&now, &t) == nullptr) return ErrnoOr(EINVAL);
    int year = t.tm_year + 1900 - 1980;
    // A clock set before 1980 is clamped to the first year the format can express; a negative
    // value would spill over the whole date word.
    if (year < 0) year = 0;
    // Hours take the top 5 bits, minutes 6, and seconds 5 in steps of two. 13:45:30 gives 13 << 11
    // | 45 << 5 | 15 = 28079.
    if (pusTime != nullptr) *pusTime = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    // tm_mon counts from 0 and the FAT month from 1. Year offset 44, month 3 and day 15 give 44 <<
    // 9 | 3 << 5 | 15 = 22639.
    if (pusDate != nullptr) *pusDate = static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    return 0;
}

// ---- directory listing -----------------------------------------------------

int32_t PalFileDirListA(const char *pDir, const char *pPattern, PalFileDirList **ppList) {
    if (ppList == nullptr) return EINVAL;
    *ppList = PAL_FILE_DIRLIST_NONE;
    // *ppList already holds the empty marker here, which the next and free calls accept, so a
    // caller may pass it on after any later error.
    if (pDir == nullptr) return EINVAL;
    // The parts of the pattern must fit the wildcard state.
    const char *star = pPattern != nullptr ? std::strchr(pPattern, '*') : nullptr;
    // Only the first star is a wildcard. Text after it, including another star, is compared
    // literally as the back part.
    size_t frontLen = pPattern == nullptr ? 0
                      : star != nullptr   ? static_cast<size_t>(star - pPattern)
                                          : std::strlen(pPattern);
    size_t backLen = star != nullptr ? std::strlen(star + 1) : 0;
    if (frontLen >= kPath || backLen >= kPath) return EINVAL;

    auto *list = static_cast<PalFileDirList *>(PalAllocZero(sizeof(PalFileDirList)));
    if (list == nullptr) return PAL_FILE_ERR_NO_MEMORY;
    if (pPattern != nullptr) std::memcpy(PalDirWildcardFront, pPattern, frontLen);
    PalDirWildcardFront[frontLen] = '\0';
    if (star != nullptr) std::memcpy(PalDirWildcardBack, star + 1, backLen);
    PalDirWildcardBack[backLen] = '\0';
    PalDirWildcardPresent = star != nullptr ? 1 : 0;

    struct dirent **entries = nullptr;
    // scandir allocates the array and each entry, and alphasort orders them by the collation rules
    // of the current locale.
    int n = ::scandir(pDir, &entries, WildcardFilter, alphasort);
    // No match and an unreadable directory give the same result. The array may have been allocated
    // even with no entries in it, hence the free.
    if (n <= 0) {
        if (entries != nullptr) std::free(entries);
        PalFree(list);
        return PAL_FILE_ERR_NOT_FOUND;
    }
    list->ppEntries = entries;
    list->iCount = n;
    list->uNext = 0;
    *ppList = list;
    return 0;
}

int32_t PalFileDirListW(const wchar_t *pDir, const wchar_t *pPattern, PalFileDirList **ppList) {
    if (pDir == nullptr) return EINVAL;
    char dir[kPath], pattern[kPath];
    if (WStoCS(pDir, dir) != 0) return PAL_FILE_ERR_CONVERSION;
    if (WStoCS(pPattern != nullptr ? pPattern : L"*", pattern) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileDirListA(dir, pattern, ppList);
}

// Returns the names in sorted order and moves the list's cursor forward; there is no way back. The
// pointer refers to the entry itself and stays valid until PalFileDirListFree.
const char *PalFileDirListNextA(PalFileDirList *pList) {
    if (pList == nullptr || pList == PAL_FILE_DIRLIST_NONE) return nullptr;
    if (pList->uNext >= static_cast<uint32_t>(pList->iCount)) return nullptr;
    auto **entries = static_cast<struct dirent **>(pList->ppEntries);
    return entries[pList->uNext++]->d_name;
}

// Shares the cursor with the narrow version, so mixing the two continues one walk. The name lives
// in the list's own buffer and is overwritten by the next wide call.
const wchar_t *PalFileDirListNextW(PalFileDirList *pList) {
    const char *name = PalFileDirListNextA(pList);
    if (name == nullptr) return nullptr;
    if (CStoWS(name, pList->awName, kPath) != 0) return nullptr;
    return pList->awName;
}

void PalFileDirListFree(PalFileDirList *pList) {
    if (pList == nullptr || pList == PAL_FILE_DIRLIST_NONE) return;
    auto **entries = static_cast<struct dirent **>(pList->ppEntries);
    // The entries come from scandir, so they go back to the C library.
    for (int32_t i = 0; i < pList->iCount; ++i) std::free(entries[i]);
    std::free(entries);
    PalFree(pList);
}

// ---- mapping ---------------------------------------------------------------

// The protection follows the access bits; access bits 0 read, as in open.
int32_t PalFileMapA(const char *pPath, uint32_t uFlags, uint64_t ulSize, PalFileMapping **ppMap) {
    if (uFlags & PAL_FILE_FLAG_APPEND) {
        errno = EINVAL;
        return EINVAL;
    }
    if (ppMap == nullptr) return EINVAL;
    auto *map = static_cast<PalFileMapping *>(PalAllocZero(sizeof(PalFileMapping)));
    if (map == nullptr) return ErrnoOr(ENOMEM);
    int32_t err = PalFileOpenA(pPath, uFlags, &map->hFile);
    if (err != 0) {
        PalFree(map);
        return err;
    }
    // Size 0 asks for the whole file. An empty file leaves the length at 0, which mmap refuses
    // with EINVAL, so it can't be mapped.
    if (ulSize == 0) {
        err = PalFileSize(map->hFile, &ulSize);
        if (err != 0) {
            PalFileClose(map->hFile);
            PalFree(map);
            return err;
        }
    }
    int prot = 0;
    uint32_t access = uFlags & PAL_FILE_FLAG_ACCESS_MASK;
    if (access == 0 || (access & PAL_FILE_FLAG_READ)) prot |= PROT_READ;
    if (access & PAL_FILE_FLAG_WRITE) prot |= PROT_WRITE;
    // MAP_PRIVATE makes writes copy the touched pages: changes are visible through this mapping
    // but never reach the file.
    void *data = ::mmap(nullptr, ulSize, prot, MAP_PRIVATE, static_cast<int>(map->hFile), 0);
    if (data == MAP_FAILED) {
        // Saved before the cleanup calls, which may change errno.
        err = errno;
        PalFileClose(map->hFile);
        PalFree(map);
        return err;
    }
    map->pData = data;
    // Must be the length given to mmap, since PalFileUnmap passes it to munmap. The descriptor in
    // the same record also stays open until then.
    map->ulSize = ulSize;
    *ppMap = map;
    return 0;
}

int32_t PalFileMapW(const wchar_t *pPath, uint32_t uFlags, uint64_t ulSize, PalFileMapping **ppMap) {
    char path[kPath];
    if (WStoCS(pPath, path) != 0) return PAL_FILE_ERR_CONVERSION;
    return PalFileMapA(path, uFlags, ulSize, ppMap);
}

void *PalFileMapData(const PalFileMapping *pMap) { return pMap != nullptr ? pMap->pData : nullptr; }

uint64_t PalFileMapSize(const PalFileMapping *pMap) { return pMap != nullptr ? pMap->ulSize : 0; }

// Releases the pages, the descriptor and the record together. Pointers obtained from
// PalFileMapData are dead afterwards.
void PalFileUnmap(PalFileMapping *pMap) {
    if (pMap == nullptr) return;
    ::munmap(pMap->pData, pMap->ulSize);
    PalFileClose(pMap->hFile);
    PalFree(pMap);
}

}  // extern "C"

namespace pil {

// `base` must be an absolute path to an existing directory. `out` is written only on success.
int32_t FileDirCreateUnique(char *out, size_t outSize, const char *base, const char *prefix) {
    if (out == nullptr || outSize == 0 || base == nullptr || base[0] != '/' || prefix == nullptr) return EINVAL;
    size_t baseLen = std::strlen(base);
    while (baseLen > 1 && base[baseLen - 1] == '/') --baseLen;
    const char *sep = (baseLen == 1) ? "" : "/";  // the root itself
    char path[kPath];
    // "/var/dump//" with prefix "dbg-" gives "/var/dump/dbg-XXXXXX", and "/" gives "/dbg-XXXXXX".
    // mkdtemp needs those six X at the very end and replaces them in place.
    int n = std::snprintf(path, sizeof path, "%.*s%s%sXXXXXX", static_cast<int>(baseLen), base, sep, prefix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || static_cast<size_t>(n) >= outSize)
        return PAL_FILE_ERR_TOO_SMALL;
    // mkdtemp creates the directory with mode 0700 and never reuses a name that
    // exists, whatever it is (a link included).
    if (::mkdtemp(path) == nullptr) return ErrnoOr(EIO);
    // The replacement keeps the length, so `n`, already checked against outSize, is still right
    // and the extra byte carries the terminator.
    std::memcpy(out, path, static_cast<size_t>(n) + 1);
    return 0;
}

}  // namespace pil
