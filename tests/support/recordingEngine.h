// recordingEngine: a fake imaging engine for tests. It records every call made
// through its table, keeps the job bytes and the log lines, can be told to fail
// the n-th call of an operation, and runs fake JBIG encoders that follow the
// encoder callback protocol (header at image begin, rows at image end; an
// encoder the callback gives no area answers -3, as ours does). It
// tells whether a thread is inside one of its operations, so that a failing-
// allocation hook can leave the engine's own allocations alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imx.h"

namespace imotest {

struct LogLine {
    int32_t iLevel;
    std::string function;
    std::string text;
};

class RecordingEngine {
public:
    RecordingEngine();   // becomes the current engine and installs its table in the module
    ~RecordingEngine();  // the table stays installed; its slots then fail hard

    RecordingEngine(const RecordingEngine &) = delete;
    RecordingEngine &operator=(const RecordingEngine &) = delete;

    const ImxTbl *Table() const { return &table_; }
    void *Host() { return this; }

    // Makes the n-th (1-based, counted from now) call of `op` return `code`
    // (for functions returning a pointer: null).
    void FailCall(const std::string &op, int nth, int32_t code = -77);

    int Count(const std::string &op) const;
    bool HasLog(const std::string &text) const;  // any line containing text
    std::string LogText() const;                 // "level function: text\n" per line

    std::vector<std::string> calls;   // operation name and short arguments, in order
    std::string data;                 // every byte handed to ImxJobDataWrite
    std::vector<int32_t> writeSizes;  // length of each ImxJobDataWrite call
    std::vector<LogLine> logs;

    // Arguments of the colour and halftone slots, kept for inspection: every
    // descriptor handed to ImxHalftoneLoad, ImxCmmProfileLoad, ImxCmmWorldCreateEx
    // (source, then destination) and ImxCmmWorldLoad, in call order; the objects
    // those slots hand out as worlds; the worlds handed to ImxCmmWorldDestroy and to
    // the two Ex apply slots; the context handed to ImxCmmInit.
    std::vector<CmmDataDesc> descs;
    std::vector<ImxHtDesc> htDescs;  // the description of every ImxHalftoneLoad ({} for null)
    std::vector<void *> worldsMade;
    std::vector<void *> worldsDestroyed;
    std::vector<void *> worldsApplied;
    void *cmmContext = nullptr;

    // Fake JBIG encoder output: 20-byte header, then for each row
    // ceil(width/8) bytes (the row itself, zeros for null rows).
    static constexpr size_t kHeaderSize = 20;

    // True on a thread that is inside one of the engine's operations (the
    // encoder callback into the module excepted): allocations made there are
    // the engine's, not the module's.
    static bool InsideEngine();

    // Internals reached from the table's C functions.
    static RecordingEngine *Current();
    bool ShouldFail(const std::string &op, int32_t *pCode);
    void Record(const std::string &entry) { calls.push_back(entry); }

private:
    ImxTbl table_{};
    std::map<std::string, int> counts_;
    std::map<std::string, std::vector<std::pair<int, int32_t>>> failures_;
};

// Helpers for byte comparisons: a printable rendering of a byte string.
std::string Printable(const std::string &bytes);

}  // namespace imotest
