// imxLog.cpp: the engine's log: one CUPS-style line per event on standard error
// ("ERROR: ", "WARNING: ", "DEBUG2: " for trace lines or "DEBUG: ", the
// function name, the message).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "imxEngineInternal.h"

namespace imx {
namespace {

const char *LevelPrefix(int32_t level) {
    switch (level) {
    case IMO_LOG_ERROR: return "ERROR: ";
    case IMO_LOG_WARNING: return "WARNING: ";
    // Trace lines (the configuration dumps among them) are for CUPS's
    // debug log level 2, not for every debug log.
    case IMO_LOG_TRACE: return "DEBUG2: ";
    default: return "DEBUG: ";
    }
}

// The module's value log writes every setting, the digits of the secure-print
// hold key (iDigit1 ...) and of the account key (iATDigit1 ...) included. Their
// values never reach standard error (CUPS keeps it in its log): whatever follows
// "iDigitN=" or "iATDigitN=" in a message is replaced, the mask written within
// `cap` bytes. Returns the new end.
size_t MaskKeyDigits(char *text, size_t begin, size_t end, size_t cap) {
    static constexpr const char *kNames[] = {"iDigit", "iATDigit"};
    static constexpr char kMask[] = "(hidden)";
    for (const char *name : kNames) {
        const size_t len = std::strlen(name);
        for (size_t i = begin; i + len < end; ++i) {
            if (std::memcmp(text + i, name, len) != 0) continue;
            size_t j = i + len;
            while (j < end && text[j] >= '0' && text[j] <= '9') ++j;
            if (j == i + len || j >= end || text[j] != '=') continue;
            ++j;
            size_t k = 0;
            while (kMask[k] != '\0' && j + k < cap) text[j + k] = kMask[k], ++k;
            return j + k;
        }
    }
    return end;
}

}  // namespace

// The line is built whole and written with one call, so lines of concurrent
// writers do not mix. CUPS reads standard error line by line and takes some line
// prefixes as commands, so a message cannot start a line of its own: control
// characters (line breaks included) become spaces. Text beyond the line area is cut.
void LogEvent(int32_t iLevel, const char *pFunction, const char *pFormat, va_list args) {
    char line[2048];
    int used = std::snprintf(line, sizeof line, "%s%s: ", LevelPrefix(iLevel), pFunction != nullptr ? pFunction : "?");
    if (used < 0) return;
    size_t pos = static_cast<size_t>(used) < sizeof line ? static_cast<size_t>(used) : sizeof line - 1;
    if (pFormat != nullptr && pos < sizeof line - 1) {
        const int n = std::vsnprintf(line + pos, sizeof line - 1 - pos, pFormat, args);
        if (n > 0) {
            size_t end = pos + static_cast<size_t>(n);
            if (end > sizeof line - 2) end = sizeof line - 2;
            while (end > pos && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;  // its own line end
            for (size_t i = pos; i < end; ++i) {
                const auto c = static_cast<unsigned char>(line[i]);
                if (c < 0x20 || c == 0x7F) line[i] = ' ';
            }
            pos = MaskKeyDigits(line, pos, end, sizeof line - 2);
        }
    }
    line[pos++] = '\n';
    const char *p = line;
    size_t left = pos;
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void Log(int32_t level, const char *function, const char *format, ...) {
    va_list args;
    va_start(args, format);
    LogEvent(level, function, format, args);
    va_end(args);
}

}  // namespace imx
