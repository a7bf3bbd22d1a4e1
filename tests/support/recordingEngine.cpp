// recordingEngine: see the header.
#include "recordingEngine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "imxShim.h"

namespace imotest {
namespace {

// Fills an engine function table with fakes that log what the module asks for. The slots are free
// functions without an object of their own, so they reach the live RecordingEngine through this
// pointer: most note the call in it, and many then ask it whether to fail. A JBIG encoder exists
// from its init slot to its deinit slot, gathers rows in between and pushes bytes back through the
// module's callback. A per-thread depth follows control as it crosses between engine and module.
// The constructor near the end installs the table, so an engine must be built before the module
// calls a slot.
RecordingEngine *gCurrent = nullptr;

// What the fake encoder answers when the callback gives it no output area (our
// engine's out-of-memory code).
constexpr int32_t kNoArea = -3;

struct FakeEncoder {
    uint32_t uLineWidthBits = 0;
    ImoEncDataCb pfnOut = nullptr;
    void *pCtx = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    // Rows packed without stride padding, gathered band by band; the callback sees none of them
    // before EngJBIGImageEnd.
    std::vector<uint8_t> pending;
    bool begun = false;
};

uintptr_t Out(FakeEncoder *e, uint8_t **ppArea, uint64_t *pulSize);

// Hands `bytes` to the callback in areas, as a real encoder does; false when
// the callback gave no area (the bytes are lost, and the encoder says so).
bool Deliver(FakeEncoder *e, const uint8_t *p, size_t n) {
    uint8_t *area = nullptr;
    uint64_t size = 0;
    Out(e, &area, &size);
    if (area == nullptr) return false;
    for (;;) {
        size_t take = n < size ? n : static_cast<size_t>(size);
        std::memcpy(area, p, take);
        p += take;
        n -= take;
        // The callback reads the byte count from filled and, after a full area, leaves the size of
        // the next area there. The old size is therefore kept in cap for the test below.
        uint64_t filled = take;
        uint64_t cap = size;
        Out(e, &area, &filled);
        // A partly filled area ends the sequence, whatever the area pointer now holds. With areas
        // of 8 bytes, 20 bytes go out as 8, 8 and 4, and the 4 closes; 16 bytes go out as 8 and 8
        // and need the empty area below.
        if (take < cap) return true;  // sequence closed
        if (area == nullptr) return false;
        size = filled;
        if (n == 0) {  // a full last area: close with an empty one
            uint64_t zero = 0;
            Out(e, &area, &zero);
            return true;
        }
    }
}

// Calls into the engine on this thread; the tests' allocation hook leaves the
// engine's own allocations alone. The encoder callback is module code again.
thread_local int tDepth = 0;
// Declared first in a slot, so that the strings and vectors used for recording count as the
// engine's allocations. It is a counter, not a flag, so that leaving a nested slot does not end
// the outer one.
struct InEngine {
    InEngine() { ++tDepth; }
    ~InEngine() { --tDepth; }
    InEngine(const InEngine &) = delete;
    InEngine &operator=(const InEngine &) = delete;
};
struct OutOfEngine {
    // The initialiser runs before the constructor body, so the depth is saved before it becomes 0.
    // If the callback enters a slot, the depth goes 0, 1, 0, and the destructor then restores the
    // encoder's own value, even when the callback throws.
    int saved = tDepth;
    OutOfEngine() { tDepth = 0; }
    ~OutOfEngine() { tDepth = saved; }
    OutOfEngine(const OutOfEngine &) = delete;
    OutOfEngine &operator=(const OutOfEngine &) = delete;
};

// Counts the call as well as testing it, so a slot must ask exactly once per call. Without a
// current engine nothing fails.
bool Fail(const char *op, int32_t *pCode) { return gCurrent != nullptr && gCurrent->ShouldFail(op, pCode); }

uintptr_t Out(FakeEncoder *e, uint8_t **ppArea, uint64_t *pulSize) {
    OutOfEngine out;
    return e->pfnOut(e->pCtx, ppArea, pulSize);
}

void Rec(const std::string &s) {
    if (gCurrent) gCurrent->Record(s);
}

void *EngAlloc(uint64_t n) {
    InEngine in;
    Rec("ImxAlloc");
    return std::malloc(n);
}
void EngFree(void *p) {
    InEngine in;
    Rec("ImxFree");
    std::free(p);
}
int32_t EngCacheFlush() {
    InEngine in;
    Rec("ImxCacheFlush");
    return 0;
}

// The bytes go to the engine behind hHost, which must be the pointer Host() gives, while the call
// entry and the failure count go to the current engine. A failed write is still listed in calls
// but leaves data and writeSizes unchanged.
int32_t EngJobDataWrite(void *hHost, const void *pData, int32_t iLength) {
    InEngine in;
    auto *eng = static_cast<RecordingEngine *>(hHost);
    Rec("ImxJobDataWrite(" + std::to_string(iLength) + ")");
    int32_t code = 0;
    if (Fail("ImxJobDataWrite", &code)) return code;
    eng->writeSizes.push_back(iLength);
    eng->data.append(static_cast<const char *>(pData), static_cast<size_t>(iLength));
    return 0;
}

void EngLogEvent(int32_t iLevel, const char *pFunction, const char *pFormat, va_list args) {
    InEngine in;
    // Longer messages are cut to 4095 characters and the terminator.
    char text[4096];
    std::vsnprintf(text, sizeof text, pFormat, args);
    Rec(std::string("ImxLogEvent(") + std::to_string(iLevel) + ")");
    if (gCurrent) gCurrent->logs.push_back({iLevel, pFunction ? pFunction : "", text});
}

void *EngJBIGEncoderInit(uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut, void *pCtx) {
    InEngine in;
    Rec("ImxJBIGEncoderInit(" + std::to_string(uLineWidthBits) + "," + std::to_string(uFlags) + ")");
    int32_t code = 0;
    // The armed code is dropped, as a pointer result can only report failure as null. No encoder
    // exists yet, so there is none to free.
    if (Fail("ImxJBIGEncoderInit", &code)) return nullptr;
    auto *e = new FakeEncoder;
    e->uLineWidthBits = uLineWidthBits;
    e->pfnOut = pfnOut;
    e->pCtx = pCtx;
    return e;
}

int32_t EngJBIGImageBegin(void *h, const int64_t *pSize, uint32_t uStripe) {
    InEngine in;
    auto *e = static_cast<FakeEncoder *>(h);
    Rec("ImxJBIGImageBegin(" + std::to_string(pSize[0]) + "," + std::to_string(pSize[1]) + "," +
        std::to_string(uStripe) + ")");
    int32_t code = 0;
    // Tested before the encoder changes, so a refused begin leaves the old size and pending rows
    // in place.
    if (Fail("ImxJBIGImageBegin", &code)) return code;
    e->width = pSize[0];
    e->height = pSize[1];
    e->pending.clear();
    e->begun = true;
    uint8_t header[RecordingEngine::kHeaderSize] = {'B', 'I', 'H'};
    if (!Deliver(e, header, sizeof header)) return kNoArea;
    return 0;
}

int32_t EngJBIGImageBandAdd(void *h, const uint8_t *pRows, uint32_t uRows, uint32_t uStride) {
    InEngine in;
    auto *e = static_cast<FakeEncoder *>(h);
    Rec(std::string("ImxJBIGImageBandAdd(") + (pRows ? "rows" : "null") + "," + std::to_string(uRows) + "," +
        std::to_string(uStride) + ")");
    int32_t code = 0;
    if (Fail("ImxJBIGImageBandAdd", &code)) return code;
    // Needs the width set at image begin. A width of 203 gives (203 + 7) / 8 = 26 bytes; with a
    // stride of 28, the last 2 bytes of each row are left out.
    size_t rowBytes = static_cast<size_t>((e->width + 7) / 8);
    for (uint32_t r = 0; r < uRows; ++r) {
        if (pRows)
            e->pending.insert(e->pending.end(), pRows + static_cast<size_t>(r) * uStride,
                              pRows + static_cast<size_t>(r) * uStride + rowBytes);
        else
            e->pending.insert(e->pending.end(), rowBytes, 0);
    }
    return 0;
}

int32_t EngJBIGImageEnd(void *h) {
    InEngine in;
    auto *e = static_cast<FakeEncoder *>(h);
    Rec("ImxJBIGImageEnd");
    int32_t code = 0;
    if (Fail("ImxJBIGImageEnd", &code)) return code;
    // An image without rows makes no callback here. Once delivery was tried, the rows are dropped
    // whether or not it worked, so a second end would not send them again; an armed failure
    // returns earlier and keeps them.
    bool bOut = e->pending.empty() || Deliver(e, e->pending.data(), e->pending.size());
    e->pending.clear();
    e->begun = false;
    if (!bOut) return kNoArea;
    return 0;
}

int32_t EngJBIGImageFlush(void *) {
    InEngine in;
    Rec("ImxJBIGImageFlush");
    return 0;
}

void EngJBIGEncoderDeinit(void *h) {
    InEngine in;
    Rec("ImxJBIGEncoderDeinit");
    delete static_cast<FakeEncoder *>(h);
}

// Halftone and colour slots: recorded, each hands out a distinct dummy object.
int gObjects[64];
int gNextObject = 0;
// The objects are static, so the destroy slots have nothing to free. The index wraps: the 65th
// object has the address of the first, so pointers tell objects apart only within 64 handouts.
void *NewObject() { return &gObjects[(gNextObject++) % 64]; }
// Copies the descriptor, not the data its address fields refer to. A null one adds no entry, which
// shifts the positions of those after it.
void KeepDesc(const CmmDataDesc *pData) {
    if (gCurrent && pData) gCurrent->descs.push_back(*pData);
}

void *EngHalftoneCreate() {
    InEngine in;
    Rec("ImxHalftoneCreate");
    int32_t code = 0;
    if (Fail("ImxHalftoneCreate", &code)) return nullptr;
    return NewObject();
}
void EngHalftoneDestroy(void *) {
    InEngine in;
    Rec("ImxHalftoneDestroy");
}
int32_t EngHalftoneLoad(void *, const CmmDataDesc *pData, const ImoFormat *, uint32_t uPlanes, const void *pHtDesc) {
    InEngine in;
    // A null descriptor is listed as kind 99, for example ImxHalftoneLoad(99,1) with one plane.
    Rec("ImxHalftoneLoad(" + std::to_string(pData ? pData->uKind : 99) + "," + std::to_string(uPlanes) + ")");
    KeepDesc(pData);
    ImxHtDesc desc{};
    if (pHtDesc != nullptr) std::memcpy(&desc, pHtDesc, sizeof desc);
    // Added for null descriptions and before the failure test, so htDescs has one entry per call.
    if (gCurrent) gCurrent->htDescs.push_back(desc);
    int32_t code = 0;
    if (Fail("ImxHalftoneLoad", &code)) return code;
    return 0;
}
int32_t EngHalftoneTextureImage(void *, void *, const ImoImage *, ImoTexture *) {
    InEngine in;
    Rec("ImxHalftoneTextureImage");
    int32_t code = 0;
    if (Fail("ImxHalftoneTextureImage", &code)) return code;
    return 0;
}
int32_t EngHalftoneTextureColor(void *, void *, const uint64_t *, ImoTexture *, void *) {
    InEngine in;
    Rec("ImxHalftoneTextureColor");
    int32_t code = 0;
    if (Fail("ImxHalftoneTextureColor", &code)) return code;
    return 0;
}
void *EngCmmInit(void *pContext) {
    InEngine in;
    Rec("ImxCmmInit");
    if (gCurrent) gCurrent->cmmContext = pContext;
    int32_t code = 0;
    if (Fail("ImxCmmInit", &code)) return nullptr;
    return NewObject();
}
void EngCmmDeinit(void *) {
    InEngine in;
    Rec("ImxCmmDeinit");
}
void EngCmmProfileDestroy(void *) {
    InEngine in;
    Rec("ImxCmmProfileDestroy");
}
int32_t EngCmmProfileLoad(void *, const CmmDataDesc *pData, void **pp) {
    InEngine in;
    Rec("ImxCmmProfileLoad");
    KeepDesc(pData);
    int32_t code = 0;
    if (Fail("ImxCmmProfileLoad", &code)) return code;
    *pp = NewObject();
    return 0;
}
int32_t EngCmmProfileQuery(void *, void *, void *, void *, void *, void *, void *, void *) {
    InEngine in;
    Rec("ImxCmmProfileQuery");
    int32_t code = 0;
    if (Fail("ImxCmmProfileQuery", &code)) return code;
    return 0;
}
int32_t EngCmmWorldApplyColor(void *, const void *, void *) {
    InEngine in;
    Rec("ImxCmmWorldApplyColor");
    return 0;
}
int32_t EngCmmWorldApplyColorEx(void *pWorld, const void *, void *, uint32_t) {
    InEngine in;
    Rec("ImxCmmWorldApplyColorEx");
    // Noted before the failure test, so worldsApplied also holds worlds whose apply call was made
    // to fail.
    if (gCurrent) gCurrent->worldsApplied.push_back(pWorld);
    int32_t code = 0;
    if (Fail("ImxCmmWorldApplyColorEx", &code)) return code;
    return 0;
}
int32_t EngCmmWorldApplyImage(void *, const void *, void *) {
    InEngine in;
    Rec("ImxCmmWorldApplyImage");
    return 0;
}
int32_t EngCmmWorldApplyImageEx(void *pWorld, const void *, void *, uint32_t) {
    InEngine in;
    Rec("ImxCmmWorldApplyImageEx");
    if (gCurrent) gCurrent->worldsApplied.push_back(pWorld);
    int32_t code = 0;
    if (Fail("ImxCmmWorldApplyImageEx", &code)) return code;
    return 0;
}
// Unlike the Ex form, this slot cannot be made to fail and leaves descs and worldsMade alone.
int32_t EngCmmWorldCreate(void *, const CmmDataDesc *, const CmmDataDesc *, uint32_t, void **pp) {
    InEngine in;
    Rec("ImxCmmWorldCreate");
    *pp = NewObject();
    return 0;
}
int32_t EngCmmWorldCreateEx(void *, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent, uint32_t uFlags,
                            void **pp) {
    InEngine in;
    Rec("ImxCmmWorldCreateEx(" + std::to_string(uIntent) + "," + std::to_string(uFlags) + ")");
    KeepDesc(pSrc);
    KeepDesc(pDst);
    int32_t code = 0;
    if (Fail("ImxCmmWorldCreateEx", &code)) return code;
    *pp = NewObject();
    // Reached only on success, so a test can match worldsMade against worldsDestroyed.
    if (gCurrent) gCurrent->worldsMade.push_back(*pp);
    return 0;
}
void EngCmmWorldDestroy(void *pWorld) {
    InEngine in;
    Rec("ImxCmmWorldDestroy");
    if (gCurrent) gCurrent->worldsDestroyed.push_back(pWorld);
}
int32_t EngCmmWorldLoad(void *, const CmmDataDesc *pData, uint32_t, void **pp) {
    InEngine in;
    Rec("ImxCmmWorldLoad");
    KeepDesc(pData);
    int32_t code = 0;
    if (Fail("ImxCmmWorldLoad", &code)) return code;
    *pp = NewObject();
    if (gCurrent) gCurrent->worldsMade.push_back(*pp);
    return 0;
}
uint32_t EngCpuCapsGet() {
    InEngine in;
    Rec("ImxCpuCapsGet");
    return 0;
}
// The error diffusion, texture allocation and trapping slots refuse without a trace: they answer
// -1 or null where they return anything, add nothing to calls and ignore FailCall.
int32_t EngErrDiffConfigure(void *, const void *) { return -1; }
void *EngErrDiffCreate() { return nullptr; }
void EngErrDiffDestroy(void *) {}
int32_t EngErrDiffImage(void *, const ImoImage *, ImoImage *) { return -1; }
int32_t EngErrDiffLoadConfig(void *, const CmmDataDesc *) { return -1; }
int32_t EngTextureAlloc(ImoTexture *) { return -1; }
void EngTextureFree(ImoTexture *) {
    InEngine in;
    Rec("ImxTextureFree");
}
void *EngRasterTrappingCreate(const void *) { return nullptr; }
void EngRasterTrappingDestroy(void *) {}
int32_t EngRasterTrappingApply(void *, ImoImage *) { return -1; }

}  // namespace

RecordingEngine::RecordingEngine() {
    table_.ulSize = sizeof(ImxTbl);
    // Slot Name takes EngName, made from the slot list.
#define RECORDING_SLOT(name, ret, params, args, jump) table_.pfnImx##name = Eng##name;
    // Expands to one assignment per slot, so a slot in the list without a matching Eng function
    // stops the build.
    IMX_SLOTS(RECORDING_SLOT)
#undef RECORDING_SLOT
    gCurrent = this;
    imo::EngineTableSet(&table_);
}

RecordingEngine::~RecordingEngine() {
    // With engine B built after A, destroying A leaves B current; destroying B leaves none, not A.
    if (gCurrent == this) gCurrent = nullptr;
}

RecordingEngine *RecordingEngine::Current() { return gCurrent; }

bool RecordingEngine::InsideEngine() { return tDepth > 0; }

void RecordingEngine::FailCall(const std::string &op, int nth, int32_t code) {
    // Turns the relative position into an absolute one: after 2 calls of op, nth = 1 is stored as
    // 3, and the next call raises the count to 3 and matches.
    failures_[op].push_back({counts_[op] + nth, code});
}

bool RecordingEngine::ShouldFail(const std::string &op, int32_t *pCode) {
    // Counts even when nothing is armed, since FailCall builds on this number. The key is the bare
    // name, without the arguments that calls holds.
    int n = ++counts_[op];
    auto it = failures_.find(op);
    if (it == failures_.end()) return false;
    for (auto &f : it->second)
        if (f.first == n) {
            *pCode = f.second;
            return true;
        }
    return false;
}

// A name must end the entry or be followed by its arguments, so ImxCmmWorldApplyColor does not
// also count ImxCmmWorldApplyColorEx. Calls made to fail are included.
int RecordingEngine::Count(const std::string &op) const {
    int n = 0;
    for (const auto &c : calls)
        if (c.compare(0, op.size(), op) == 0 && (c.size() == op.size() || c[op.size()] == '(')) ++n;
    return n;
}

bool RecordingEngine::HasLog(const std::string &text) const {
    for (const auto &l : logs)
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

std::string RecordingEngine::LogText() const {
    std::string s;
    for (const auto &l : logs) s += std::to_string(l.iLevel) + " " + l.function + ": " + l.text + "\n";
    return s;
}

std::string Printable(const std::string &bytes) {
    std::string s;
    // Taken as unsigned, so that bytes from 128 up print as two hex digits: 255 becomes \xFF. A
    // backslash in the input stays single.
    for (unsigned char c : bytes) {
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c < 32 || c > 126) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
        } else
            s += static_cast<char>(c);
    }
    return s;
}

}  // namespace imotest
