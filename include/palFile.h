/* palFile.h: the PAL file layer. Files by descriptor (a POSIX descriptor held
 * in a 64-bit handle, -1 invalid), files and directories by name, directory
 * listings with a one-star wildcard, private file mappings, temporary names,
 * search paths and FAT time stamps. Every call returns 0 or an error number.
 * The A forms pass byte strings to the system unchanged; the W forms convert
 * wide strings with the current locale (at most 260 bytes) and return 31 when
 * a string cannot be converted. */
#ifndef PAL_FILE_H
#define PAL_FILE_H

#include <wchar.h>

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Open flags (the PAL's own values, translated to open(2) flags). */
#define PAL_FILE_FLAG_READ        0x001u /* access bits (value & 3) = 1; 0 also reads */
#define PAL_FILE_FLAG_WRITE       0x002u /* access bits = 2 */
#define PAL_FILE_FLAG_READWRITE   0x003u /* access bits = 3 */
#define PAL_FILE_FLAG_ACCESS_MASK 0x003u
#define PAL_FILE_FLAG_CREATE      0x010u /* O_CREAT, new files get mode 0644 */
#define PAL_FILE_FLAG_TRUNCATE    0x020u /* O_TRUNC */
#define PAL_FILE_FLAG_EXCLUSIVE   0x040u /* O_EXCL: fail if the name exists */
#define PAL_FILE_FLAG_APPEND      0x100u /* O_APPEND */
#define PAL_FILE_FLAG_DELETE      0x200u /* unlink the name right after opening */
#define PAL_FILE_FLAG_NOFOLLOW \
    0x400u /* O_NOFOLLOW: a symbolic link as the last
                                        * path component makes the open fail; use
                                        * it for predictable names in shared
                                        * directories such as /tmp */
#define PAL_FILE_FLAG_PRIVATE \
    0x800u /* a file the open creates gets mode 0600
                                        * instead of 0644 */

/* Seek origins. */
#define PAL_FILE_SEEK_SET 0u
#define PAL_FILE_SEEK_CUR 1u
#define PAL_FILE_SEEK_END 2u

/* Fixed result codes of the file layer (besides errno values). */
#define PAL_FILE_ERR_NOT_FOUND  2 /* directory creation failed, nothing listed */
#define PAL_FILE_ERR_NO_MEMORY  12
#define PAL_FILE_ERR_RMDIR      17 /* directory removal failed */
#define PAL_FILE_ERR_INVALID    22
#define PAL_FILE_ERR_CONVERSION 31  /* a wide string could not be converted */
#define PAL_FILE_ERR_TOO_SMALL  132 /* the result does not fit the caller's buffer */

/* Paths and names in fixed buffers. */
#define PAL_FILE_PATH_MAX 260

/* Move flag: remove the destination first. Copy flag: create the destination,
 * failing if it exists. */
#define PAL_FILE_MOVE_REPLACE 0x1u
#define PAL_FILE_COPY_CREATE  0x1u

/* The invalid handle and the standard streams. */
#define PAL_FILE_INVALID_HANDLE ((int64_t)-1)

/* A directory listing: the sorted scandir entries (struct dirent **), their
 * number, the next one to hand out, and the buffer for the wide name. */
typedef struct PalFileDirList {
    void *ppEntries;
    int32_t iCount;
    uint32_t uNext;
    wchar_t awName[PAL_FILE_PATH_MAX];
} PalFileDirList;

IMO_STATIC_ASSERT(sizeof(PalFileDirList) == 16 + sizeof(wchar_t) * PAL_FILE_PATH_MAX,
                  "PalFileDirList is a pointer, two 32-bit words and the wide name buffer");

/* The listing handle stored when there is none. */
#define PAL_FILE_DIRLIST_NONE ((PalFileDirList *)(intptr_t)-1)

/* A private mapping of a file: changes are never written back. */
typedef struct PalFileMapping {
    int64_t hFile;
    void *pData;
    uint64_t ulSize;
} PalFileMapping;

IMO_STATIC_ASSERT(sizeof(PalFileMapping) == 24, "PalFileMapping is three 64-bit words");

/* The directory-listing wildcard state, shared by all threads: valid only while
 * PalFileDirListA builds a listing. */
IMO_EXPORT extern char PalDirWildcardFront[PAL_FILE_PATH_MAX];
IMO_EXPORT extern char PalDirWildcardBack[PAL_FILE_PATH_MAX];
IMO_EXPORT extern int PalDirWildcardPresent;

/* Handles. */
IMO_EXPORT int64_t PalFileGetInvalid(void);
IMO_EXPORT int64_t PalFileGetStdin(void);
IMO_EXPORT int64_t PalFileGetStdout(void);
IMO_EXPORT int64_t PalFileGetStderr(void);
IMO_EXPORT int32_t PalFileIsValid(int64_t hFile);
IMO_EXPORT int32_t PalFileIsStdin(int64_t hFile);
IMO_EXPORT int32_t PalFileIsStdout(int64_t hFile);
IMO_EXPORT int32_t PalFileIsStderr(int64_t hFile);

/* I/O by handle. One read or write moves less than 2^31 bytes (longer requests
 * are cut); a short transfer is not repeated. */
IMO_EXPORT int32_t PalFileOpenA(const char *pPath, uint32_t uFlags, int64_t *phFile);
IMO_EXPORT int32_t PalFileOpenW(const wchar_t *pPath, uint32_t uFlags, int64_t *phFile);
IMO_EXPORT int32_t PalFileClose(int64_t hFile);
IMO_EXPORT int32_t PalFileRead(int64_t hFile, void *pBuffer, uint64_t ulLength, uint64_t *pulDone);
IMO_EXPORT int32_t PalFileWrite(int64_t hFile, const void *pBuffer, uint64_t ulLength, uint64_t *pulDone);
/* Seek and Tell always store the lseek result (-1 on failure). */
IMO_EXPORT int32_t PalFileSeek(int64_t hFile, int64_t iOffset, uint32_t uOrigin, int64_t *piPosition);
IMO_EXPORT int32_t PalFileTell(int64_t hFile, int64_t *piPosition);
IMO_EXPORT int32_t PalFileSize(int64_t hFile, uint64_t *pulSize);
IMO_EXPORT int32_t PalFileFlush(int64_t hFile);

/* Files and directories by name. */
IMO_EXPORT int32_t PalFileDeleteA(const char *pPath);
IMO_EXPORT int32_t PalFileDeleteW(const wchar_t *pPath);
IMO_EXPORT int32_t PalFileMoveA(const char *pFrom, const char *pTo, uint32_t uFlags);
IMO_EXPORT int32_t PalFileMoveW(const wchar_t *pFrom, const wchar_t *pTo, uint32_t uFlags);
IMO_EXPORT int32_t PalFileCopyA(const char *pFrom, const char *pTo, uint32_t uFlags);
IMO_EXPORT int32_t PalFileCopyW(const wchar_t *pFrom, const wchar_t *pTo, uint32_t uFlags);
IMO_EXPORT int32_t PalFileDirCreateA(const char *pPath);
IMO_EXPORT int32_t PalFileDirCreateW(const wchar_t *pPath);
IMO_EXPORT int32_t PalFileDirDeleteA(const char *pPath);
IMO_EXPORT int32_t PalFileDirDeleteW(const wchar_t *pPath);
IMO_EXPORT int32_t PalFileIsDirA(const char *pPath);
IMO_EXPORT int32_t PalFileIsDirW(const wchar_t *pPath);
IMO_EXPORT int32_t PalFileIsRegularA(const char *pPath);
IMO_EXPORT int32_t PalFileIsRegularW(const wchar_t *pPath);
IMO_EXPORT int32_t PalFileIsNewerA(const char *pPathA, const char *pPathB);
IMO_EXPORT int32_t PalFileIsNewerW(const wchar_t *pPathA, const wchar_t *pPathB);
IMO_EXPORT int32_t PalFilePathIsAbsoluteA(const char *pPath);
IMO_EXPORT int32_t PalFilePathIsAbsoluteW(const wchar_t *pPath);
IMO_EXPORT int32_t PalFileGetFullPathA(char *pBuffer, uint64_t ulSize, const char *pName);
IMO_EXPORT int32_t PalFileGetFullPathW(wchar_t *pBuffer, uint64_t ulCount, const wchar_t *pName);
IMO_EXPORT int32_t PalFileTempNameA(char *pBuffer, uint64_t ulSize, const char *pPrefix);
IMO_EXPORT int32_t PalFileTempNameW(wchar_t *pBuffer, uint64_t ulCount, const wchar_t *pPrefix);
IMO_EXPORT int32_t PalFileSearchPathA(const char *pPathList, const char *pName, uint64_t ulSize, char *pBuffer);
IMO_EXPORT int32_t PalFileSearchPathW(const wchar_t *pPathList, const wchar_t *pName, uint64_t ulCount,
                                      wchar_t *pBuffer);
IMO_EXPORT int32_t PalFileGetFatDateTime(uint16_t *pusTime, uint16_t *pusDate);

/* Directory listing (not thread-safe: the wildcard state is shared). */
IMO_EXPORT int32_t PalFileDirListA(const char *pDir, const char *pPattern, PalFileDirList **ppList);
IMO_EXPORT int32_t PalFileDirListW(const wchar_t *pDir, const wchar_t *pPattern, PalFileDirList **ppList);
IMO_EXPORT const char *PalFileDirListNextA(PalFileDirList *pList);
IMO_EXPORT const wchar_t *PalFileDirListNextW(PalFileDirList *pList);
IMO_EXPORT void PalFileDirListFree(PalFileDirList *pList);

/* Mapping. */
IMO_EXPORT int32_t PalFileMapA(const char *pPath, uint32_t uFlags, uint64_t ulSize, PalFileMapping **ppMap);
IMO_EXPORT int32_t PalFileMapW(const wchar_t *pPath, uint32_t uFlags, uint64_t ulSize, PalFileMapping **ppMap);
IMO_EXPORT void *PalFileMapData(const PalFileMapping *pMap);
IMO_EXPORT uint64_t PalFileMapSize(const PalFileMapping *pMap);
IMO_EXPORT void PalFileUnmap(PalFileMapping *pMap);

IMO_EXTERN_C_END

#endif /* PAL_FILE_H */
