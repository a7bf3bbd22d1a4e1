// Fuzz target of the page pipeline: whole jobs through the module's entry
// points with the recording engine, every choice taken from the input: sheets,
// sides, blank sides, resolution, paper, media, duplex, copies, the side's
// size, band heights, marked and unmarked planes, row strides and bytes, a
// second job on the same state, and one engine call made to fail. The stream
// must then be PJL lines and announced image data only: each
// "@PJL SET IMAGELEN=n" followed by exactly n bytes and then the next PJL line
// or the job's end (after a failed hand-over, which silences every later one,
// the stream may stop anywhere). When nothing failed, each printed side's
// image data must be the recording encoder's header and exactly the rows
// handed in, the first and last piece padded to a multiple of 4 with zeros.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzInput.h"
#include "imoFormat.h"
#include "imoKrova.h"
#include "imoState.h"
#include "kvDevice.h"
#include "recordingEngine.h"
#include "testBand.h"

namespace {

using fuzz::Input;

[[noreturn]] void Fail(const char *what, size_t at) {
    std::fprintf(stderr, "page pipeline fuzz: %s (stream offset %zu)\n", what, at);
    std::abort();
}

// The pieces of announced image data of one side, in stream order.
using Pieces = std::vector<std::string>;

// Splits the stream into PJL lines and announced image data; returns the image
// data of each side (after its PAGESTATUS=START line). With bCut (a hand-over
// failed, and with it every later one) the stream may stop anywhere.
std::vector<Pieces> ImagesOfStream(const std::string &s, bool bCut) {
    static constexpr std::string_view kImageLen = "@PJL SET IMAGELEN=";
    static constexpr std::string_view kPageStart = "@PJL SET PAGESTATUS=START\r\n";
    static constexpr std::string_view kUel = "\x1B%-12345X";
    std::vector<Pieces> images;
    size_t pos = 0;
    while (pos < s.size()) {
        const std::string_view rest(s.data() + pos, s.size() - pos);
        if (rest.rfind(kImageLen, 0) == 0) {
            size_t q = pos + kImageLen.size();
            uint64_t n = 0;
            const size_t digits = q;
            while (q < s.size() && s[q] >= '0' && s[q] <= '9' && q - digits < 12) n = n * 10 + uint64_t(s[q++] - '0');
            if (bCut && q + 2 > s.size()) break;
            if (q == digits || s.compare(q, 2, "\r\n") != 0) Fail("IMAGELEN without a decimal length", pos);
            q += 2;
            if (n > s.size() - q) {
                if (bCut) break;
                Fail("IMAGELEN announces more bytes than follow", pos);
            }
            if (images.empty()) Fail("image data outside a side", pos);
            images.back().emplace_back(s, q, static_cast<size_t>(n));
            pos = q + static_cast<size_t>(n);
            if (pos < s.size() && s[pos] != '@' && s[pos] != '\x1B')
                Fail("IMAGELEN announces fewer bytes than follow", pos);
            continue;
        }
        if (bCut && rest.size() < kUel.size() &&
            (std::string_view("@PJL").substr(0, rest.size()) == rest || kUel.substr(0, rest.size()) == rest))
            break;  // the stream stopped within a line's start
        if (rest.rfind("@PJL", 0) != 0 && rest.rfind(kUel, 0) != 0) {
            // What came before and the bytes themselves, for the report.
            const std::string context = imotest::Printable(s.substr(pos > 120 ? pos - 120 : 0, pos > 120 ? 120 : pos)) +
                                        " <<here>> " + imotest::Printable(s.substr(pos, 80));
            std::fprintf(stderr, "%s\n", context.c_str());
            Fail("bytes that no IMAGELEN announced", pos);
        }
        const size_t eol = s.find("\r\n", pos);
        if (eol == std::string::npos) {
            if (bCut) break;
            Fail("a PJL line without its end", pos);
        }
        if (rest.rfind(kPageStart, 0) == 0) images.emplace_back();
        pos = eol + 2;
    }
    return images;
}

// The first and the last piece of a side are raised to a multiple of 4 with
// zero bytes; with those taken off, the pieces must be the expected data.
bool SameImage(const Pieces &pieces, const std::string &expect) {
    if (pieces.empty()) return expect.empty();
    if (pieces.front().size() % 4 != 0 || pieces.back().size() % 4 != 0) return false;
    const bool bOne = pieces.size() == 1;
    for (size_t padFirst = 0; padFirst < 4; ++padFirst)
        for (size_t padLast = 0; padLast < (bOne ? 1u : 4u); ++padLast) {
            std::string joined;
            bool bZeros = true;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const size_t pad = i == 0 ? padFirst : i + 1 == pieces.size() ? padLast : 0;
                if (pad > pieces[i].size()) {
                    bZeros = false;
                    break;
                }
                const size_t keep = pieces[i].size() - pad;
                if (pieces[i].find_first_not_of('\0', keep) != std::string::npos) bZeros = false;
                joined.append(pieces[i], 0, keep);
            }
            if (bZeros && joined == expect) return true;
        }
    return false;
}

struct Side {
    bool bKnown;         // the expected image data below holds
    std::string expect;  // encoder header and rows
};

const char *const kOps[] = {"ImxJobDataWrite", "ImxJBIGEncoderInit", "ImxJBIGImageBegin", "ImxJBIGImageBandAdd",
                            "ImxJBIGImageEnd", "ImxHalftoneLoad",    "ImxHalftoneCreate", "ImxCmmInit"};
const char *const kMedia[] = {"Plain", "Thick", "Labels", "Envelope", "Transparency", "unknown", ""};
const ImoSize kPaper[] = {{8268, 11693}, {8500, 11000}, {5846, 8268}, {8500, 14000}, {1000, 1000}, {12000, 17000}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    Input in(pData, size);
    gPageStartEndNotMatch = 0;
    imotest::RecordingEngine eng;
    const bool bFailure = (in.Byte() & 3) == 0;
    const char *pFailOp = bFailure ? kOps[in.Byte() % (sizeof kOps / sizeof kOps[0])] : "";
    const int failNth = 1 + in.Byte() % 6;
    if (bFailure) eng.FailCall(pFailOp, failNth, -70 - in.Byte() % 4);
    const bool bWriteFails = bFailure && std::strcmp(pFailOp, "ImxJobDataWrite") == 0;
    void *funcs[40] = {};
    ImoState *s = nullptr;
    if (ImoInitializeEx(nullptr, eng.Table(), eng.Host(), funcs, &s) != 0 || s == nullptr) return 0;

    std::vector<Side> sides;
    bool bAllOk = true;  // every entry point answered 0
    std::vector<uint8_t> rows;
    const uint32_t jobs = 1 + in.Byte() % 2;
    for (uint32_t job = 0; job < jobs; ++job) {
        ImoJobInfo jobInfo{};
        bAllOk &= ImoJobBeginEx(s, &jobInfo) == 0;
        bAllOk &= ImoDocBeginEx(s, nullptr) == 0;
        const uint32_t sheets = in.Byte() % 4;
        for (uint32_t sh = 0; sh < sheets; ++sh) {
            ImoSheetInfo sheet{};
            const uint8_t res = in.Byte();
            const int64_t resX = (res & 3) == 0 ? 1200 : (res & 3) == 3 ? 300 : 600;
            sheet.szRes = {resX, (res & 4) ? resX : 600};
            const uint8_t paper = in.Byte();
            sheet.szPaper = paper < 240 ? kPaper[paper % 6] : ImoSize{900 + in.Below(16500), 900 + in.Below(16500)};
            sheet.pMediaName = (in.Byte() & 7) == 7 ? nullptr : kMedia[in.Byte() % 7];
            sheet.uDuplexMode = in.Byte() % 4;
            sheet.uCopies = in.Byte() % 4;
            sheet.sMediaSource = in.Byte() % 8;
            bAllOk &= ImoSheetBeginEx(s, &sheet) == 0;
            const uint32_t sidesOfSheet = 1 + in.Byte() % 2;
            for (uint32_t sd = 0; sd < sidesOfSheet; ++sd) {
                if ((in.Byte() & 7) == 0) {
                    bAllOk &= ImoSideBlankEx(s) == 0;
                    sides.push_back({false, {}});
                    continue;
                }
                const uint32_t w = 1 + in.Below(1400), h = 1 + in.Below(300);
                ImoSideInfo side{};
                side.rcSide = {0, 0, w, h};
                const bool bBegun = ImoSideBeginEx(s, &side) == 0;
                Side expect{bBegun, std::string(imotest::RecordingEngine::kHeaderSize, '\0')};
                expect.expect[0] = 'B', expect.expect[1] = 'I', expect.expect[2] = 'H';
                const size_t rowBytes = (w + 7) / 8;
                // A side the module refused to begin gets no bands, as a host
                // would not draw it.
                uint32_t y = bBegun ? 0 : h;
                while (y < h) {
                    const uint8_t b = in.Byte();
                    if (b == 0xFF) break;  // the rest of the side left out
                    const uint32_t cy = 1 + (b & 0x7F) % (h - y);
                    const uint32_t stride = static_cast<uint32_t>(rowBytes + in.Byte() % 9);
                    const bool bMarked = (b & 0x80) == 0;
                    // Exactly the bytes the band covers: the last row ends at its own width.
                    rows.assign(static_cast<size_t>(stride) * (cy - 1) + rowBytes, 0);
                    size_t restSize = 0;
                    const uint8_t *pRest = in.Rest(&restSize);
                    for (size_t i = 0; i < rows.size() && restSize != 0; ++i)
                        rows[i] = static_cast<uint8_t>(pRest[i % restSize] + (i / restSize) * 37);
                    const ImoImage band = imotest::DeviceBand(rows.data(), y, w, cy, stride, bMarked);
                    if (ImoBand(s, &band) != 0) expect.bKnown = bAllOk = false;
                    for (uint32_t r = 0; r < cy; ++r) {
                        if (bMarked)
                            expect.expect.append(reinterpret_cast<const char *>(rows.data()) + size_t(r) * stride,
                                                 rowBytes);
                        else
                            expect.expect.append(rowBytes, '\0');
                    }
                    y += cy;
                }
                if (ImoSideEnd(s) != 0) expect.bKnown = bAllOk = false;
                if (!bBegun) expect.bKnown = bAllOk = false;
                sides.push_back(expect);
            }
            bAllOk &= ImoSheetEnd(s) == 0;
        }
        bAllOk &= ImoDocEndEx(s) == 0;
        bAllOk &= ImoJobEnd(s) == 0;
    }
    ImoDeinitialize(s);

    // After a failed hand-over the module hands nothing more to the host.
    if (bWriteFails && eng.Count("ImxJobDataWrite") > failNth) Fail("a write after the failed hand-over", 0);
    const std::vector<Pieces> images = ImagesOfStream(eng.data, bWriteFails);
    if (!bFailure && bAllOk) {
        if (images.size() != sides.size()) Fail("a side without its PAGESTATUS lines, or one too many", 0);
        for (size_t i = 0; i < sides.size(); ++i)
            if (sides[i].bKnown && !SameImage(images[i], sides[i].expect))
                Fail("a side's image data differs from its rows", i);
    }
    return 0;
}
