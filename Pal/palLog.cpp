// palLog: the PAL log. Owns the log store (each thread's active log), the log
// record and its line buffer, the assembly of one event's text (header, job-name
// line, event line) and its delivery to the file and the callback. The file is
// opened and closed around every event; it never follows a symbolic link.
#include "palLog.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "palFile.h"
#include "palMemory.h"
#include "palThread.h"

extern "C" {
int64_t PalLogActiveStore = PAL_THREAD_STORE_NONE;
int32_t PalLogStoreInit = 0;
}

namespace {

constexpr char kDefaultDirectory[] = "/tmp";
constexpr char kDefaultFile[] = "palLog.txt";
constexpr char kHeader[] = "----------------------------------\r\nJOB ENTER: ";
static_assert(sizeof kHeader - 1 == 34 + 2 + 11, "34 dashes, CR LF, the label");
constexpr size_t kWidePathMax = 260;
constexpr int kContinuationLead = 17;  // spaces in front of a continuation's indentation
constexpr unsigned kIndentMax = 32;

// Appending to the file; the last component must not be a symbolic link, since
// the default name in /tmp is predictable.
constexpr uint32_t kOpenFlags =
    PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_APPEND | PAL_FILE_FLAG_NOFOLLOW;
static_assert(kOpenFlags == 0x512, "write, create, append, no-follow");

// What a level does: its tag and its effect on depth and the error count.
enum class Depth { kNone, kEnter, kLeave };
struct LevelInfo {
    const char *tag;
    Depth depth;
    bool error;
};

// Indexed by level 0 to 20; other levels behave like 0. Level 7 (continuation)
// is handled apart.
constexpr LevelInfo kLevels[21] = {
    {"", Depth::kNone, false},                    // 0
    {">>>ERROR>>>", Depth::kNone, true},          // 1
    {">>>WARNING>>>", Depth::kNone, false},       // 2
    {"", Depth::kNone, false},                    // 3
    {"->", Depth::kEnter, false},                 // 4
    {"<-", Depth::kLeave, false},                 // 5
    {"DRV: >>>ERROR>>>", Depth::kNone, true},     // 6
    {"", Depth::kNone, false},                    // 7 continuation
    {"", Depth::kNone, false},                    // 8
    {"", Depth::kNone, false},                    // 9
    {"", Depth::kNone, false},                    // 10
    {"", Depth::kNone, false},                    // 11
    {"", Depth::kNone, false},                    // 12
    {"", Depth::kNone, false},                    // 13
    {"", Depth::kNone, false},                    // 14
    {"", Depth::kNone, false},                    // 15
    {"OCM: >>>ERROR>>>", Depth::kNone, true},     // 16
    {"OCM: >>>WARNING>>>", Depth::kNone, false},  // 17
    {"OCM: ", Depth::kNone, false},               // 18
    {"OCM: ->", Depth::kEnter, false},            // 19
    {"OCM: <-", Depth::kLeave, false},            // 20
};

const LevelInfo &Level(int32_t level) { return kLevels[(level >= 0 && level <= 20) ? level : 0]; }

// The line buffer follows the path text in the record's block; one byte after
// it says whether an event of this log is being assembled in it.
char *LineBuffer(PalLog *log) { return log->pathText + std::strlen(log->pathText) + 1; }
char &LineBufferBusy(PalLog *log) { return LineBuffer(log)[PAL_LOG_LINE_MAX]; }

// Bounded assembly of one event's text in the line buffer: nothing is ever
// written past it and the text stays NUL-terminated. The body keeps two bytes
// back so that a cut event still ends with its "\r\n".
class Line {
public:
    explicit Line(char *buffer) : buf_(buffer) { buf_[0] = '\0'; }

    void Text(const char *s) { Bytes(s, std::strlen(s)); }
    void Spaces(unsigned n) {
        while (n-- && len_ < kBodyMax) buf_[len_++] = ' ';
        buf_[len_] = '\0';
    }
    void Format(const char *format, va_list args) {
        if (len_ >= kBodyMax) return;
        const int n = std::vsnprintf(buf_ + len_, kBodyMax - len_ + 1, format, args);
        if (n < 0) {
            buf_[len_] = '\0';  // an encoding error adds nothing
            return;
        }
        len_ += static_cast<size_t>(n) < kBodyMax - len_ ? static_cast<size_t>(n) : kBodyMax - len_;
    }
    void TimeOfDay(int64_t time, const PalTimeZoneInfo *zone) {
        if (len_ >= kBodyMax) return;
        // The formatter never passes the size it is given and returns the full length.
        const int32_t n = PalTimeFormatA(buf_ + len_, kBodyMax - len_ + 1, time, zone);
        if (n > 0) len_ += static_cast<size_t>(n) < kBodyMax - len_ ? static_cast<size_t>(n) : kBodyMax - len_;
        buf_[len_] = '\0';
    }
    void End() {  // may use the two bytes kept back
        buf_[len_++] = '\r';
        buf_[len_++] = '\n';
        buf_[len_] = '\0';
    }
    size_t Length() const { return len_; }
    char Last() const { return len_ ? buf_[len_ - 1] : '\0'; }
    const char *Data() const { return buf_; }

private:
    void Bytes(const char *s, size_t n) {
        if (n > kBodyMax - len_) n = kBodyMax - len_;
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
    }

    // Text, line end and terminator fit the buffer: body + "\r\n" + NUL.
    static constexpr size_t kBodyMax = PAL_LOG_LINE_MAX - 3;
    char *buf_;
    size_t len_ = 0;
};

PalLog *ActiveLog() { return PalLogStoreInit ? static_cast<PalLog *>(PalThreadStoreGet(PalLogActiveStore)) : nullptr; }

unsigned Indent(int32_t depth) {
    const uint32_t spaces = static_cast<uint32_t>(depth) * 2u;  // a negative depth gives the cap
    return spaces > kIndentMax ? kIndentMax : spaces;
}

char *CopyText(const char *s) {
    const size_t n = std::strlen(s) + 1;
    char *copy = static_cast<char *>(PalAlloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

void WriteFile(const char *path, const char *text, size_t length) {
    int64_t h = PAL_FILE_INVALID_HANDLE;
    if (PalFileOpenA(path, kOpenFlags, &h) != 0) return;  // the event is lost for the file
    uint64_t done = 0;
    PalFileWrite(h, text, length, &done);
    PalFileClose(h);
}

void LogLine(const char *text) { PalLogEventEx(PAL_LOG_CONTINUE, 0, nullptr, "%s", text); }

}  // namespace

extern "C" {

int32_t PalLogInit(void) {
    if (PalLogStoreInit) return 0;
    const int32_t r = PalThreadStoreInit(&PalLogActiveStore);
    if (r == 0) PalLogStoreInit = 1;
    return r;
}

int32_t PalLogDeinit(void) {
    if (!PalLogStoreInit) return 0;
    const int32_t r = PalThreadStoreDeinit(PalLogActiveStore);
    PalLogStoreInit = 0;
    return r;
}

PalLog *PalLogOpenA(const char *pDirectory, const char *pFile, const char *pJobName) {
    const char *dir = pDirectory ? pDirectory : kDefaultDirectory;
    const char *file = pFile ? pFile : kDefaultFile;
    const size_t dirLen = std::strlen(dir);
    const bool slash = dirLen == 0 || dir[dirLen - 1] != '/';
    const size_t pathLen = dirLen + (slash ? 1 : 0) + std::strlen(file);
    if (pathLen > PAL_LOG_PATH_MAX) return nullptr;

    PalLog *log = static_cast<PalLog *>(PalAllocZero(sizeof(PalLog) + pathLen + 1 + PAL_LOG_LINE_MAX + 1));
    if (!log) return nullptr;
    std::memcpy(log->pathText, dir, dirLen);
    size_t at = dirLen;
    if (slash) log->pathText[at++] = '/';
    std::memcpy(log->pathText + at, file, std::strlen(file) + 1);
    log->path = log->pathText;
    log->jobName = pJobName ? CopyText(pJobName) : nullptr;

    log->openTime = PalTimeNow();
    PalTimeZone(&log->timeZone);
    if (PalThreadMutexInit(&log->mutex) != 0) {  // without its lock the log cannot serialise events
        PalFree(log->jobName);
        PalFree(log);
        return nullptr;
    }
    PalThreadStoreSet(PalLogActiveStore, log);
    return log;
}

PalLog *PalLogOpenW(const wchar_t *pDirectory, const wchar_t *pFile, const char *pJobName) {
    char dir[kWidePathMax];
    char file[kWidePathMax];
    if (pDirectory) {
        const size_t n = std::wcstombs(dir, pDirectory, sizeof dir);
        if (n == static_cast<size_t>(-1) || n >= sizeof dir) return nullptr;
    }
    if (pFile) {
        const size_t n = std::wcstombs(file, pFile, sizeof file);
        if (n == static_cast<size_t>(-1) || n >= sizeof file) return nullptr;
    }
    return PalLogOpenA(pDirectory ? dir : nullptr, pFile ? file : nullptr, pJobName);
}

void PalLogClose(PalLog *pLog) {
    if (!pLog) return;
    const int saved = errno;
    PalThreadMutexLock(pLog->mutex);
    if (ActiveLog() == pLog) PalThreadStoreSet(PalLogActiveStore, nullptr);
    PalThreadMutexUnlock(pLog->mutex);
    PalThreadMutexDeinit(pLog->mutex);
    PalFree(pLog->jobName);
    PalFree(pLog);
    errno = saved;
}

void PalLogClear(PalLog *pLog) {
    if (!pLog) return;
    const int saved = errno;
    PalThreadMutexLock(pLog->mutex);
    if (pLog->path[0]) PalFileDeleteA(pLog->path);
    pLog->errorCount = 0;
    pLog->eventCount = 0;
    PalThreadMutexUnlock(pLog->mutex);
    errno = saved;
}

void PalLogCallbackRegister(PalLog *pLog, uint32_t uMask, PalLogCallback pfnCallback) {
    if (!pLog) return;
    pLog->callbackMask = uMask;
    pLog->callback = pfnCallback;
}

void PalLogJobNameSet(PalLog *pLog, const char *pName) {
    if (!pLog) return;
    // Copied before the old copy goes: the new name may be the log's own text.
    char *copy = pName ? CopyText(pName) : nullptr;
    PalFree(pLog->jobName);
    pLog->jobName = copy;
    pLog->flags &= ~PAL_LOG_FLAG_JOBNAME;
}

void PalLogSecTokenSet(PalLog *pLog, void *hToken) {
    if (pLog) pLog->secToken = hToken;
}

void PalLogEvent(int32_t iLevel, const char *pPrefix, const char *pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    PalLogEventExV(iLevel, 0, pPrefix, pFormat, args);
    va_end(args);
}

void PalLogEventV(int32_t iLevel, const char *pPrefix, const char *pFormat, va_list args) {
    PalLogEventExV(iLevel, 0, pPrefix, pFormat, args);
}

void PalLogEventEx(int32_t iLevel, uint32_t uCategory, const char *pPrefix, const char *pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    PalLogEventExV(iLevel, uCategory, pPrefix, pFormat, args);
    va_end(args);
}

void PalLogEventExV(int32_t iLevel, uint32_t uCategory, const char *pPrefix, const char *pFormat, va_list args) {
    const int saved = errno;
    PalLog *log = ActiveLog();
    if (!log || (uCategory != 0 && (uCategory & log->categoryMask) == 0)) {
        errno = saved;
        return;
    }

    PalThreadMutexLock(log->mutex);
    const int64_t now = PalTimeNow();
    // A callback may log to the same log while it still holds the text it was
    // handed, which lies in the line buffer: such a nested event is assembled in
    // a buffer of its own so that the callback's text stays as it was.
    char nested[PAL_LOG_LINE_MAX];
    char &busy = LineBufferBusy(log);
    const char wasBusy = busy;
    Line line(wasBusy ? nested : LineBuffer(log));
    busy = 1;

    if (log->eventCount == 0) {
        line.Text(kHeader);
        line.TimeOfDay(now, &log->timeZone);
        line.Text("\r\n");
    }
    if (log->jobName && !(log->flags & PAL_LOG_FLAG_JOBNAME)) {
        line.Text("JOB NAME: ");
        line.Text(log->jobName);
        line.Text("\r\n");
        log->flags |= PAL_LOG_FLAG_JOBNAME;
    }

    bool formatted = false;
    if (iLevel == PAL_LOG_CONTINUE) {
        line.Spaces(kContinuationLead);
        line.Spaces(Indent(log->depth + ((log->flags & PAL_LOG_FLAG_LEFT) ? 1 : 0)));
        line.Spaces(1);
        if (pFormat) {
            line.Format(pFormat, args);
            formatted = true;
        }
    } else {
        const LevelInfo &info = Level(iLevel);
        line.TimeOfDay(now, &log->timeZone);
        char id[8];
        std::snprintf(id, sizeof id, ":%02X ", static_cast<unsigned>(PalThreadGetID() & 0xFF));
        line.Text(id);
        if (info.depth == Depth::kLeave) {
            --log->depth;
            log->flags |= PAL_LOG_FLAG_LEFT;
        } else {
            log->flags &= ~PAL_LOG_FLAG_LEFT;
        }
        line.Spaces(Indent(log->depth));
        line.Text(info.tag);
        if (info.depth == Depth::kEnter) ++log->depth;
        if (info.error) ++log->errorCount;
        if (pPrefix) line.Text(pPrefix);
        if (pFormat) {
            if (pPrefix) line.Text(": ");
            line.Format(pFormat, args);
            formatted = true;
        }
    }
    if (!formatted || line.Last() != '\n') line.End();
    ++log->eventCount;

    if (log->secToken) PalThreadSecTokenSet(nullptr);
    if (log->path[0]) WriteFile(log->path, line.Data(), line.Length());
    if (((log->callbackMask >> ((static_cast<uint32_t>(iLevel) - 1u) & 31u)) & 1u) && log->callback)
        log->callback(iLevel, static_cast<int32_t>(line.Length()), line.Data());
    busy = wasBusy;
    if (log->secToken) PalThreadSecTokenSet(nullptr);
    PalThreadMutexUnlock(log->mutex);
    errno = saved;
}

void PalLogData(const char *pName, uint32_t uCount, const char *pLabel, const void *pData, int32_t bWithText) {
    if (pName && pLabel) {
        PalLogEventEx(PAL_LOG_CONTINUE, 0, nullptr, "%s: %u, %s:", pName, uCount, pLabel);
    } else if (pLabel) {
        PalLogEventEx(PAL_LOG_CONTINUE, 0, nullptr, "%s:", pLabel);
    }
    if (uCount == 0) return;

    const uint8_t *data = static_cast<const uint8_t *>(pData);
    const uint32_t perLine = bWithText ? 32 : 64;
    // "  OOOO " + " XX" per byte + "  " + one character per byte.
    char text[16 + 3 * 64 + 2 + 64 + 1];
    uint32_t offset = 0;
    for (;;) {
        const uint32_t remaining = uCount - offset;
        const uint32_t n = remaining > perLine ? perLine : remaining;
        size_t at = static_cast<size_t>(std::snprintf(text, sizeof text, "  %04X ", offset));
        for (uint32_t i = 0; i < n; ++i) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const uint8_t b = data[offset + i];
            text[at++] = ' ';
            text[at++] = kHex[b >> 4];
            text[at++] = kHex[b & 15];
        }
        if (bWithText) {
            for (uint32_t i = n; i < perLine; ++i) {  // the text column lines up on a short last line
                std::memcpy(text + at, "   ", 3);
                at += 3;
            }
            text[at++] = ' ';
            text[at++] = ' ';
            for (uint32_t i = 0; i < n; ++i) {
                const unsigned char c = data[offset + i];
                text[at++] = std::isprint(c) ? static_cast<char>(c) : ' ';
            }
        }
        text[at] = '\0';
        LogLine(text);  // a dump line is text, never a format
        if (remaining <= perLine) break;
        offset += perLine;
    }
}

const char *PalLogStrLookupImpl(const PalLogStrEntry *pTable, int32_t iCount, int64_t iKey) {
    for (int32_t i = 0; i < iCount; ++i)
        if (pTable[i].iKey == iKey) return pTable[i].pText;
    return "<unknown>";
}

}  // extern "C"
