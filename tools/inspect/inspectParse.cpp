// inspectParse.cpp: the inspector's strict parser and decoder of a printer stream:
// UEL brackets, the PJL job header, pages (PAGESTATUS START/END, their settings),
// JBIG data in IMAGELEN pieces (decoded with JBIG-KIT's T.85 decoder, which also
// finds where each plane's image ends) or chunk records of the FLATE (zlib raw
// inflate) and uncompressed modes, and the EOJ trailer. The first fault ends the
// parse with its byte offset and what was expected there.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string_view>

#include <zlib.h>

extern "C" {
#include <jbig85.h>
}

#include "inspectCore.h"

namespace krova::inspect {
namespace {

using std::string_view;

// Literals are compared byte for byte, line end included, so a bare \n or a trailing space is a
// fault.
constexpr string_view kUelStart = "\x1b%-12345X@PJL\r\n";
constexpr string_view kUelEnd = "\x1b%-12345X\r\n";
constexpr string_view kPageStart = "@PJL SET PAGESTATUS=START\r\n";
constexpr string_view kPageEnd = "@PJL SET PAGESTATUS=END\r\n";
constexpr string_view kImageLen = "@PJL SET IMAGELEN=";
constexpr string_view kEoj = "@PJL EOJ\r\n";

constexpr std::array<string_view, 25> kPaperNames = {
    "EXECUTIVE", "LETTER",  "LEGAL",  "A6",      "A5",     "A4",    "A3",    "JISB5",  "JISB4",
    "JISB6",     "INVOICE", "LEDGER", "MLTM16K", "MLTM8K", "COM10", "C6ENV", "C63OF4", "ENVDL",
    "FLS3",      "FLS4",    "FLS5",   "FLS1",    "FLS2",   "FLS6",  "CUSTOM"};
constexpr std::array<string_view, 7> kMediaSources = {"MANUALFEED", "TRAY1", "TRAY2", "TRAY3",
                                                      "TRAY4",      "TRAY5", "AUTO"};
constexpr std::array<string_view, 12> kMediaTypes = {"PLAIN",        "RECYCLE",  "ONESIDE",  "SPECIAL",
                                                     "TRANSPARENCY", "CARDONE",  "CARDTWO",  "ENVELOPE",
                                                     "PLAINS",       "CARDONES", "CARDTWOS", "RECYCLES"};

// A band is one chunk of type 8, then its plane chunks of type 7, then one chunk of type 9.
constexpr uint32_t kChunkBandStart = 8;
constexpr uint32_t kChunkPlane = 7;
constexpr uint32_t kChunkBandEnd = 9;
constexpr size_t kChunkHdr = 16;
// Four of these after the 16-byte header make the 64-byte band start of the FLATE mode; one makes
// the 28 bytes that precede a plane's payload.
constexpr size_t kItemSize = 12;
constexpr uint32_t kMaxPlanes = 8;
constexpr uint32_t kMaxPiece = 32768;
// Size of the JBIG image header, which must be complete before the decoder can be set up.
constexpr size_t kBih = 20;

// Carries nothing itself: Fail and FailBare fill err_ before they throw it.
struct Fault {};  // thrown inside the parser only, caught by Inspect

// Printable form of bytes for messages: C-style escapes, cut after `max` bytes.
std::string Printable(const uint8_t *p, size_t n, size_t max = 24) {
    // The bytes 1B 25 0D come out as "\x1B%\r", so a message stays on one line and free of control
    // characters.
    std::string s = "\"";
    const size_t m = std::min(n, max);
    for (size_t i = 0; i < m; ++i) {
        const uint8_t c = p[i];
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c >= 0x20 && c < 0x7F)
            s += char(c);
        else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            s += "\\x";
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
    }
    s += '"';
    // The dots stand outside the closing quote, so they cannot be taken for bytes of the input.
    if (n > max) s += "...";
    return s;
}

// The limit of 64 is higher than the default so that expected lines are shown whole, although
// found bytes are cut at 24.
std::string Quote(string_view lit) { return Printable(reinterpret_cast<const uint8_t *>(lit.data()), lit.size(), 64); }

// Each byte is widened before its shift, because a byte promoted to int could overflow when
// shifted by 24. The bytes 00 00 02 58 give 600.
uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// A single forward pass over the input with pos_ as the cursor. Helpers either consume what they
// matched or throw Fault, so code after a call can rely on its check having passed. Results go
// straight into the caller's Job, and an object is good for one Run.
class Parser {
public:
    Parser(const uint8_t *p, size_t n, const Options &o, Job &job, Error &err)
        : d_(p), n_(n), o_(o), job_(job), err_(err) {}

    // The header lines must come in exactly this order. Where two lines are possible, Try or
    // Starts picks the branch without moving on a mismatch, so the fault offset is the start of
    // the line.
    void Run() {
        Lit(kUelStart);
        Lit("@PJL SET COMPRESS=JBIG\r\n");
        job_.compress = "JBIG";
        Lit("@PJL SET COVER=OFF\r\n");
        job_.cover = "OFF";
        if (Try("@PJL SET HOLD=ON\r\n")) {
            job_.hold = "ON";
            // The prefix already holds the opening quote; KeyLine checks and drops the closing
            // one.
            job_.holdKey = KeyLine("@PJL SET HOLDKEY=\"", 4);
        } else if (Try("@PJL SET HOLD=OFF\r\n")) {
            job_.hold = "OFF";
        } else {
            Fail(pos_, Quote("@PJL SET HOLD=ON\r\n") + " or " + Quote("@PJL SET HOLD=OFF\r\n"));
        }
        if (Try("@PJL SET SECTION=ON\r\n")) {
            job_.section = "ON";
            job_.sectionKey = KeyLine("@PJL SET SECTIONKEY=\"", 3);
        } else if (Try("@PJL SET SECTION=OFF\r\n")) {
            job_.section = "OFF";
        } else {
            Fail(pos_, Quote("@PJL SET SECTION=ON\r\n") + " or " + Quote("@PJL SET SECTION=OFF\r\n"));
        }
        // Starts rather than Try, because NumberLine consumes the prefix itself.
        if (Starts("@PJL SET QTY=")) {
            job_.qty = true;
            job_.copies = NumberLine("@PJL SET QTY=", false);
        } else if (Starts("@PJL SET COPIES=")) {
            job_.copies = NumberLine("@PJL SET COPIES=", false);
        } else {
            Fail(pos_, Quote("@PJL SET COPIES=") + " or " + Quote("@PJL SET QTY="));
        }
        while (Starts(kPageStart)) PageRun();
        // A job ended inside a page closes it with one more PAGESTATUS=END; the
        // page's data is then absent, which the loop above has already taken.
        if (!Starts(kEoj)) Fail(pos_, Quote(kPageStart) + " or " + Quote(kEoj));
        Lit(kEoj);
        Lit(kUelEnd);
        // Bytes after the closing UEL are a fault, even a single line end.
        if (pos_ != n_) Fail(pos_, "end of data after the job trailer");
    }

private:
    // ---- low level ----
    [[noreturn]] void Fail(uint64_t at, const std::string &expected) {
        // Callers may pass an offset other than pos_, such as the start of a value already
        // consumed, so the found text is taken from `at`.
        err_.offset = at;
        err_.text = "expected " + expected + "; found ";
        if (at >= n_)
            err_.text += "end of data";
        else
            err_.text += Printable(d_ + at, n_ - at, 24);
        throw Fault{};
    }
    // Without the "found" part (for faults inside binary data).
    [[noreturn]] void FailBare(uint64_t at, const std::string &expected) {
        err_.offset = at;
        err_.text = "expected " + expected;
        throw Fault{};
    }
    // Relies on pos_ never passing n_; the unsigned difference would otherwise wrap to a huge
    // length.
    size_t Left() const { return n_ - pos_; }
    // The length is compared first, so memcmp stays within the input.
    bool Starts(string_view s) const { return Left() >= s.size() && std::memcmp(d_ + pos_, s.data(), s.size()) == 0; }
    // The cursor moves only on a match, which lets callers try alternatives one after another.
    bool Try(string_view s) {
        if (!Starts(s)) return false;
        pos_ += s.size();
        return true;
    }
    void Lit(string_view s) {
        if (!Try(s)) Fail(pos_, Quote(s));
    }
    // The value of a "PREFIX<value>\r\n" line: at most 64 bytes of printable text.
    string_view Value(string_view prefix) {
        // Kept for the message, since the fault offset is where the value went wrong, not where
        // its line began.
        const size_t at = pos_;
        Lit(prefix);
        const size_t start = pos_;
        // The scan may step over a 65th character. That makes i - start 65 and trips the length
        // test below, while a value of exactly 64 passes.
        size_t i = start;
        while (i < n_ && i - start <= 64 && d_[i] != '\r' && d_[i] >= 0x20 && d_[i] < 0x7F) ++i;
        // The bound on i + 1 comes first, so both line-end bytes can be read.
        if (i + 1 >= n_ || d_[i] != '\r' || d_[i + 1] != '\n' || i - start > 64)
            Fail(i, "a value ended by \"\\r\\n\" on the line begun at offset " + std::to_string(at));
        pos_ = i + 2;
        // The view points into the input buffer; callers copy it if they keep it.
        return string_view(reinterpret_cast<const char *>(d_ + start), i - start);
    }
    // A signed decimal without leading zeros that fits 32 bits.
    int32_t NumberLine(string_view prefix, bool positive) {
        // Taken before Value moves the cursor, so a bad number is reported at its first character.
        const size_t start = pos_ + prefix.size();
        const string_view v = Value(prefix);
        int64_t val = 0;
        size_t i = 0;
        const bool neg = !v.empty() && v[0] == '-';
        if (neg) ++i;
        // Refuses an empty value, a lone "-" and leading zeros such as "007"; a single "0" passes.
        bool ok = i < v.size() && !(v[i] == '0' && v.size() > i + 1);
        for (; ok && i < v.size(); ++i) {
            // The magnitude is checked after each digit, so val stays far from the int64_t limit
            // however long the digit string is.
            if (v[i] < '0' || v[i] > '9')
                ok = false;
            else if ((val = val * 10 + (v[i] - '0')) > 0x80000000LL)
                ok = false;
        }
        if (neg) val = -val;
        // The digit loop allows a magnitude of 2147483648 for the sake of the negative limit. Here
        // -2147483648 passes and 2147483648 is refused.
        if (ok && (val > 0x7FFFFFFFLL || val < -0x80000000LL)) ok = false;
        if (ok && positive && val <= 0) ok = false;
        if (!ok) {
            pos_ = start;
            Fail(start, positive ? "a positive decimal number" : "a decimal number");
        }
        return int32_t(val);
    }
    // "PREFIX"dddd"\r\n": at least `digits` decimal digits in quotes.
    std::string KeyLine(string_view prefix, size_t digits) {
        const size_t start = pos_ + prefix.size();
        const string_view v = Value(prefix);
        // v still ends with the closing quote, so with digits = 4 the shortest accepted value is 5
        // characters, and 11 characters mean 10 digits.
        bool ok = v.size() >= digits + 1 && v.size() <= 11 && v.back() == '"';
        for (size_t i = 0; ok && i + 1 < v.size(); ++i)
            if (v[i] < '0' || v[i] > '9') ok = false;
        if (!ok) Fail(start, "a key of at least " + std::to_string(digits) + " digits in quotes");
        // Returned as text, so leading zeros of the key are kept.
        return std::string(v.substr(0, v.size() - 1));
    }
    template <size_t N>
    std::string Choice(string_view prefix, const std::array<string_view, N> &names, const char *what) {
        // The value must equal a table entry exactly, case included. Fail does not return, so no
        // result is needed after the loop.
        const size_t start = pos_ + prefix.size();
        const string_view v = Value(prefix);
        for (string_view nm : names)
            if (v == nm) return std::string(v);
        Fail(start, what);
    }

    // ---- pages ----
    void PageRun() {
        // The page is built in a local and joins the job only when it is complete, so a fault
        // inside a page leaves no partial entry in job_.pages.
        Page pg;
        pg.offset = pos_;
        Lit(kPageStart);
        // A BINDING line is required after DUPLEX=ON. After DUPLEX=OFF the next line must be
        // PAPER, so binding stays empty.
        if (Try("@PJL SET DUPLEX=ON\r\n")) {
            pg.duplex = "ON";
            if (Try("@PJL SET BINDING=LONGEDGE\r\n"))
                pg.binding = "LONGEDGE";
            else if (Try("@PJL SET BINDING=SHORTEDGE\r\n"))
                pg.binding = "SHORTEDGE";
            else
                Fail(pos_, Quote("@PJL SET BINDING=LONGEDGE\r\n") + " or " + Quote("@PJL SET BINDING=SHORTEDGE\r\n"));
        } else if (Try("@PJL SET DUPLEX=OFF\r\n")) {
            pg.duplex = "OFF";
        } else {
            Fail(pos_, Quote("@PJL SET DUPLEX=ON\r\n") + " or " + Quote("@PJL SET DUPLEX=OFF\r\n"));
        }
        pg.paper = Choice("@PJL SET PAPER=", kPaperNames, "a paper name of the paper table or CUSTOM");
        pg.paperWidth = NumberLine("@PJL SET PAPERWIDTH=", false);
        pg.paperLength = NumberLine("@PJL SET PAPERLENGTH=", false);
        pg.mediaSource =
            Choice("@PJL SET MEDIASOURCE=", kMediaSources, "a media source (MANUALFEED, TRAY1 to TRAY5, AUTO)");
        pg.mediaType = Choice("@PJL SET MEDIATYPE=", kMediaTypes, "a media type of the media table");
        if (Try("@PJL SET RESOLUTION=600\r\n"))
            pg.resolution = 600;
        else if (Try("@PJL SET RESOLUTION=1200\r\n"))
            pg.resolution = 1200;
        else
            Fail(pos_, Quote("@PJL SET RESOLUTION=600\r\n") + " or " + Quote("@PJL SET RESOLUTION=1200\r\n"));

        // From here until the page is stored, the data methods reach the local page through page_.
        page_ = &pg;
        bandSeen_ = false;
        // The next bytes decide what follows: an END line leaves the loop, an IMAGELEN line is a
        // JBIG piece, and any byte other than '@' starts a chunk band. An END line right after the
        // settings is accepted, and the page then keeps mode None.
        for (;;) {
            if (Starts(kPageEnd)) break;
            if (Starts(kImageLen)) {
                ModeIs(DataMode::Jbig);
                JbigPiece();
            } else if (pg.mode == DataMode::Jbig || job_.mode == DataMode::Jbig) {
                // A plane still open means the END line was not found either, so the message asks
                // for more of that plane.
                if (plane_.active)
                    Fail(pos_, Quote(kImageLen) + " (plane " + std::to_string(plane_.index) + " is not complete)");
                Fail(pos_, Quote(kImageLen) + " or " + Quote(kPageEnd));
            } else if (Left() > 0 && d_[pos_] != '@') {
                // A PJL line starts with '@', so any other byte here is taken as the start of a
                // chunk header and checked by Band.
                Band();
            } else {
                Fail(pos_, Quote(kImageLen) + ", a band-start chunk or " + Quote(kPageEnd));
            }
        }
        // Runs before the END line is consumed, so a fault for an unfinished plane points at that
        // line.
        if (plane_.active) JbigPlaneEndAtPageEnd();
        Lit(kPageEnd);
        // Composition waits for the end of the page because the image size depends on all of its
        // bands.
        if (pg.mode == DataMode::Flate) ComposeFlate(pg);
        if (pg.mode == DataMode::Raw) ComposeRaw(pg);
        // page_ is cleared before the page is moved away, since it points at the local.
        page_ = nullptr;
        job_.pages.push_back(std::move(pg));
        // Bands and the inflated total belong to one page; left in place they would be drawn into
        // the next page and counted against its limit.
        bands_.clear();
        inflated_ = 0;
    }

    // The first image data of the job fixes the mode, and later data must agree with it. Pages
    // without data do not call this, so they fit into a job of any mode.
    void ModeIs(DataMode m) {
        if (job_.mode != DataMode::None && job_.mode != m)
            Fail(pos_, std::string(DataModeName(job_.mode)) + " data as in the rest of the job");
        job_.mode = m;
        page_->mode = m;
    }

    // ---- JBIG pieces ----
    struct JbigPlane {
        // True from a plane's first piece until JbigPlaneDone resets the whole struct; this is how
        // JbigPiece tells a continuation from a new plane.
        bool active = false;
        // Collected here because the header may be spread over several pieces.
        uint8_t bih[kBih]{};
        size_t bihLen = 0;
        bool decoderStarted = false;
        // Keeps pointers to lineBuf and, for LineOut, to this struct, so the struct must stay
        // where it is while decoding runs.
        jbg85_dec_state dec{};
        std::vector<uint8_t> lineBuf;
        PlaneImage img;
        // Offset of the IMAGELEN line, kept because the padding of the first piece is judged only
        // when the plane ends.
        uint64_t firstPieceAt = 0;
        uint32_t firstPieceLen = 0;
        uint32_t index = 0;
    };

    // Called by the decoder for each finished row; `file` is the plane passed to jbg85_dec_init.
    static int LineOut(const jbg85_dec_state *s, unsigned char *start, size_t len, unsigned long y, void *file) {
        auto *pl = static_cast<JbigPlane *>(file);
        (void)s;
        // bits is empty when decoding was not asked for, and the row is then dropped. The test of
        // y keeps the copy inside the buffer.
        if (!pl->img.bits.empty() && y < pl->img.height) {
            const size_t rb = (size_t(pl->img.width) + 7) / 8;
            std::memcpy(pl->img.bits.data() + y * rb, start, std::min(len, rb));
        }
        // Zero tells the decoder to go on.
        return 0;
    }

    // Feeds one piece to the current plane, opening a plane if none is active. A plane may span
    // many pieces, but a piece holds data of one plane only: whatever follows the end of the image
    // must be padding.
    void JbigPiece() {
        const uint64_t lineAt = pos_;
        const int32_t n = NumberLine(kImageLen, true);
        // The value is positive here, so the cast to unsigned keeps it.
        if (uint32_t(n) > kMaxPiece) Fail(lineAt + kImageLen.size(), "an IMAGELEN of at most 32768");
        if (size_t(n) > Left())
            FailBare(pos_, "IMAGELEN " + std::to_string(n) + " bytes of image data; found " + std::to_string(Left()) +
                               " bytes to the end of data");
        const uint8_t *p = d_ + pos_;
        const uint64_t at = pos_;
        // The cursor passes the piece before it is decoded; faults inside the data are therefore
        // placed with `at`, not pos_.
        pos_ += size_t(n);
        page_->compressedBytes += uint64_t(n);
        size_t used = 0;
        if (!plane_.active) {
            // Checked before the count goes up, so a ninth plane is refused before its data is
            // looked at.
            if (page_->planes >= kMaxPlanes) FailBare(at, "at most 8 planes in a page");
            plane_ = JbigPlane{};
            plane_.active = true;
            plane_.index = page_->planes++;
            plane_.firstPieceAt = lineAt;
            plane_.firstPieceLen = uint32_t(n);
        }
        // Up to two kinds of round: the first fills the header and starts the decoder, the next
        // hands over the rest of the piece.
        while (used < size_t(n)) {
            if (!plane_.decoderStarted) {
                while (used < size_t(n) && plane_.bihLen < kBih) plane_.bih[plane_.bihLen++] = p[used++];
                // With a first piece of 8 bytes, bihLen stays at 8 and the next piece supplies the
                // other 12.
                if (plane_.bihLen < kBih) return;
                StartDecoder(at + used - kBih);
                size_t cnt = 0;
                // The decoder reads the header as ordinary input too; asking for more data is the
                // normal answer at this point.
                const int r = jbg85_dec_in(&plane_.dec, plane_.bih, kBih, &cnt);
                if (r != JBG_EAGAIN && r != JBG_EOK)
                    FailBare(at + used - kBih, "a JBIG image header for plane " + std::to_string(plane_.index) +
                                                   " (decoder: " + jbg85_strerror(r) + ")");
                continue;
            }
            size_t cnt = 0;
            const int r = jbg85_dec_in(&plane_.dec, const_cast<uint8_t *>(p + used), size_t(n) - used, &cnt);
            if (r == JBG_EAGAIN) {
                // The decoder has taken the whole piece and wants more, so the plane stays active
                // for the next IMAGELEN.
                used = size_t(n);
                break;
            }
            if (r != JBG_EOK)
                FailBare(at + used + cnt, "valid JBIG image data in plane " + std::to_string(plane_.index) +
                                              " (decoder: " + jbg85_strerror(r) + ")");
            // cnt is what this last call used. In a piece of 100 bytes with the image ending after
            // 98, two pad bytes are left.
            used += cnt;
            // The image is complete: what is left of the piece is padding.
            const size_t pad = size_t(n) - used;
            // Padding to a multiple of 4 needs no more than 3 bytes; more means data that belongs
            // to no plane.
            if (pad > 3)
                FailBare(at + used, "at most 3 pad bytes after the image data of plane " +
                                        std::to_string(plane_.index) + "; found " + std::to_string(pad));
            // The first and last pieces must be multiples of 4 long; pieces between them are not
            // tested. If the plane fits in one piece, both tests look at the same length. A plane
            // closed by the page end skips them.
            if (plane_.firstPieceLen % 4 != 0)
                FailBare(plane_.firstPieceAt, "the first piece of plane " + std::to_string(plane_.index) +
                                                  " padded to a multiple of 4 bytes; found IMAGELEN " +
                                                  std::to_string(plane_.firstPieceLen));
            if (uint32_t(n) % 4 != 0)
                FailBare(lineAt, "the last piece of plane " + std::to_string(plane_.index) +
                                     " padded to a multiple of 4 bytes; found IMAGELEN " + std::to_string(n));
            JbigPlaneDone();
            return;
        }
    }

    void StartDecoder(uint64_t at) {
        const uint8_t *h = plane_.bih;
        // Width, height and stripe height are big-endian words at bytes 4, 8 and 12 of the header.
        const uint32_t xd = Be32(h + 4), yd = Be32(h + 8), l0 = Be32(h + 12);
        if (h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0)
            FailBare(
                at, "a JBIG header of one layer and one plane (00 00 01 00) for plane " + std::to_string(plane_.index));
        if (xd == 0 || yd == 0 || l0 == 0)
            FailBare(at + 4, "a JBIG image of non-zero width, height and stripe height in plane " +
                                 std::to_string(plane_.index));
        // Tested before the line buffer is allocated, because the width sets its size.
        if (xd > o_.maxWidth)
            FailBare(at + 4, "an image width of at most " + std::to_string(o_.maxWidth) + " pixels; found " +
                                 std::to_string(xd));
        const size_t bpl = (size_t(xd) + 7) / 8;
        // The T.85 decoder keeps up to three rows at once, the current one and those its template
        // looks back to.
        plane_.lineBuf.assign(bpl * 3, 0);
        plane_.img.width = xd;
        plane_.img.height = yd;
        if (o_.decode) {
            // The product is taken in 64 bits. The height is the one announced in the header, so
            // an image that would end earlier is still judged by its announced size.
            if (uint64_t(xd) * yd > o_.maxPixels)
                FailBare(at + 4, "an image of at most " + std::to_string(o_.maxPixels) + " pixels to decode");
            plane_.img.bits.assign(bpl * yd, 0);
        }
        // &plane_ comes back to LineOut as its last argument.
        jbg85_dec_init(&plane_.dec, plane_.lineBuf.data(), plane_.lineBuf.size(), LineOut, &plane_);
        plane_.decoderStarted = true;
    }

    void JbigPlaneEndAtPageEnd() {
        // An image whose length was announced as open (VLENGTH) may end without a
        // final marker; anything else is missing data.
        if (plane_.decoderStarted && jbg85_dec_end(&plane_.dec) == JBG_EOK) {
            // Reached when the decoder, told that no more data will come, accepts the image as
            // complete.
            JbigPlaneDone();
            return;
        }
        // With fewer than 20 header bytes no decoder exists and the height is unknown, so the
        // message says 0 of 0 rows.
        const unsigned long y = plane_.decoderStarted ? plane_.dec.y : 0;
        FailBare(pos_, "more image data for plane " + std::to_string(plane_.index) + " before " + Quote(kPageEnd) +
                           " (rows decoded: " + std::to_string(y) + " of " + std::to_string(plane_.img.height) + ")");
    }

    void JbigPlaneDone() {
        // Moved out first because the reset at the end clears plane_.
        PlaneImage img = std::move(plane_.img);
        const uint32_t finalH = uint32_t(jbg85_dec_getheight(&plane_.dec));
        // The stream can lower the announced height while decoding. With 7000 rows announced and
        // 6800 final, the unused 200 rows are cut off.
        if (finalH < img.height) {
            img.height = finalH;
            if (!img.bits.empty()) img.bits.resize((size_t(img.width) + 7) / 8 * finalH);
        }
        if (plane_.index == 0) {
            page_->imageWidth = img.width;
            page_->imageHeight = img.height;
        }
        // Counted whether or not the image is kept: 4960 x 7016 pixels give 620 * 7016 = 4349920
        // bytes.
        page_->rawBytes += (uint64_t(img.width) + 7) / 8 * img.height;
        if (o_.decode) page_->images.push_back(std::move(img));
        // Also clears active, so the next piece opens a new plane.
        plane_ = JbigPlane{};
    }

    // ---- chunk records ----
    struct Chunk {
        // Offset of the chunk's header in the stream; items and fault positions are counted from
        // it.
        uint64_t at;
        uint32_t size, type, count;
    };
    struct PlaneData {
        uint64_t at;       // payload offset
        // Points into the input, which must outlive the band; nothing is copied until the page is
        // composed.
        const uint8_t *p;  // uncompressed mode: the payload
        size_t len;
        // Stays empty if the payload is empty or decoding was not asked for.
        std::vector<uint8_t> rows;  // FLATE mode: inflated rows
    };
    struct BandData {
        // Origin and size come from the FLATE band start and stay 0 for uncompressed bands.
        int32_t x = 0, y = 0;
        uint32_t cx = 0, cy = 0;
        std::vector<PlaneData> planes;
    };

    // Reads the header without moving pos_. The caller checks type, count and size, and then
    // advances.
    Chunk ChunkHeader(const char *what) {
        Chunk c{pos_, 0, 0, 0};
        if (Left() < kChunkHdr)
            FailBare(pos_, std::string(what) + " (16-byte chunk header); found " + std::to_string(Left()) +
                               " bytes to the end of data");
        const uint8_t *h = d_ + pos_;
        c.size = Be32(h);
        c.type = Be32(h + 4);
        c.count = Be32(h + 8);
        if (h[14] != 0x5A || h[15] != 0x5A) FailBare(pos_ + 14, std::string("the chunk mark 5A 5A of ") + what);
        if (h[12] != 0 || h[13] != 0) FailBare(pos_ + 12, std::string("reserved bytes 00 00 in ") + what);
        return c;
    }
    // Item i of the chunk c (c.count items follow the header); checks its form.
    uint32_t Item(const Chunk &c, uint32_t i, uint16_t wantId) {
        // Item 3 begins at 16 + 3 * 12 = 52 bytes from the chunk start. The sum is made in 64 bits
        // and compared with the input size before any byte is read.
        const uint64_t at = c.at + kChunkHdr + uint64_t(i) * kItemSize;
        if (at + kItemSize > n_) FailBare(at, "a 12-byte chunk item; found the end of data");
        const uint8_t *p = d_ + at;
        if (Be32(p) != kItemSize) FailBare(at, "item length 12; found " + std::to_string(Be32(p)));
        if (Be16(p + 4) != wantId)
            FailBare(at + 4, "item identifier " + std::to_string(wantId) + "; found " + std::to_string(Be16(p + 4)));
        if (p[6] != 0x01 || p[7] != 0x00) FailBare(at + 6, "item bytes 01 00 after the identifier");
        // The raw 32-bit value; the caller decides whether it is signed.
        return Be32(p + 8);
    }

    // Reads one band from its start chunk through its end chunk and adds it to bands_. The band
    // becomes part of an image later, in ComposeFlate or ComposeRaw.
    void Band() {
        const Chunk s = ChunkHeader("a band-start chunk");
        if (s.type != kChunkBandStart)
            FailBare(s.at + 4, "a band-start chunk (type 8); found type " + std::to_string(s.type));
        BandData band;
        // The item count alone tells the two chunk modes apart.
        if (s.count == 0) {
            ModeIs(DataMode::Raw);
            if (s.size != kChunkHdr) FailBare(s.at, "band-start chunk length 16; found " + std::to_string(s.size));
        } else if (s.count == 4) {
            ModeIs(DataMode::Flate);
            if (s.size != kChunkHdr + 4 * kItemSize)
                FailBare(s.at, "band-start chunk length 64; found " + std::to_string(s.size));
            // The items must come in this order, with identifiers 10 to 13. The origin is signed,
            // so FF FF FF FF means -1.
            band.x = int32_t(Item(s, 0, 10));
            band.y = int32_t(Item(s, 1, 11));
            band.cx = Item(s, 2, 12);
            band.cy = Item(s, 3, 13);
        } else {
            FailBare(s.at + 8, "item count 0 (uncompressed) or 4 (FLATE) in a band-start chunk; found " +
                                   std::to_string(s.count));
        }
        // size is 16 or 64 here and those bytes were checked to be present, so pos_ stays within
        // the input.
        pos_ += s.size;
        for (;;) {
            // Without this test a PJL line inside a band would be read as a chunk header and
            // reported as a missing 5A 5A mark.
            if (Starts("@PJL")) Fail(pos_, "a plane chunk or a band-end chunk (type 7 or 9)");
            const Chunk c = ChunkHeader("a plane chunk or a band-end chunk");
            if (c.type == kChunkBandEnd) {
                if (c.count != 0)
                    FailBare(c.at + 8, "item count 0 in a band-end chunk; found " + std::to_string(c.count));
                if (c.size != kChunkHdr) FailBare(c.at, "band-end chunk length 16; found " + std::to_string(c.size));
                pos_ += kChunkHdr;
                break;
            }
            if (c.type != kChunkPlane)
                FailBare(c.at + 4,
                         "a plane chunk (type 7) or a band-end chunk (type 9); found type " + std::to_string(c.type));
            if (c.count != 1) FailBare(c.at + 8, "item count 1 in a plane chunk; found " + std::to_string(c.count));
            // A smaller size would make the payload subtraction below wrap around.
            if (c.size < kChunkHdr + kItemSize)
                FailBare(c.at, "a plane chunk length of at least 28; found " + std::to_string(c.size));
            const uint32_t idx = Item(c, 0, 17);
            // Planes must be numbered 0, 1, 2 and so on within the band, so the position in
            // band.planes is also the plane index.
            if (idx != band.planes.size())
                FailBare(c.at + kChunkHdr + 8,
                         "plane index " + std::to_string(band.planes.size()) + "; found " + std::to_string(idx));
            if (idx >= kMaxPlanes) FailBare(c.at, "at most 8 planes in a band");
            const uint64_t payloadAt = c.at + kChunkHdr + kItemSize;
            // A chunk of 100 bytes carries 100 - 28 = 72 bytes of payload.
            const uint64_t payload = c.size - (kChunkHdr + kItemSize);
            if (payloadAt + payload > n_)
                FailBare(c.at, "plane chunk length " + std::to_string(c.size) + " within the data; found " +
                                   std::to_string(n_ - c.at) + " bytes to the end of data");
            PlaneData pd{payloadAt, d_ + payloadAt, size_t(payload), {}};
            // Done before the plane is moved into the band, so a fault in its data ends the parse
            // at this chunk.
            if (page_->mode == DataMode::Flate) Inflate(band, pd);
            page_->compressedBytes += payload;
            band.planes.push_back(std::move(pd));
            pos_ = size_t(payloadAt + payload);
        }
        // The compose methods index every band with the page's plane count, so all bands must
        // agree. pos_ is already past the band-end chunk; stepping back one header points the
        // fault at it.
        if (bandSeen_ && band.planes.size() != page_->planes)
            FailBare(pos_ - kChunkHdr, std::to_string(page_->planes) +
                                           " plane chunks as in the page's first band; found " +
                                           std::to_string(band.planes.size()));
        if (!bandSeen_) page_->planes = uint32_t(band.planes.size());
        // A separate flag is needed because a first band without plane chunks leaves planes at 0,
        // the same as before any band.
        bandSeen_ = true;
        ++page_->bands;
        bands_.push_back(std::move(band));
    }

    // Inflates one plane of a band and requires exactly the rows its size promises, with no input
    // left over. This check runs even when the rows are not kept.
    void Inflate(const BandData &band, PlaneData &pd) {
        const uint64_t rb = (uint64_t(band.cx) + 7) / 8;
        // Accepted for any band size; ComposeFlate leaves such an area without marks.
        if (pd.len == 0) return;  // a plane without rows
        // Checked before the allocation, because the sizes come straight from the stream.
        if (uint64_t(band.cx) > o_.maxWidth || uint64_t(band.cx) * band.cy > o_.maxPixels)
            FailBare(pd.at, "a band of at most " + std::to_string(o_.maxWidth) + " pixels wide and " +
                                std::to_string(o_.maxPixels) + " pixels in all; found " + std::to_string(band.cx) +
                                " x " + std::to_string(band.cy));
        // A band of 4960 x 128 pixels needs 620 * 128 = 79360 bytes.
        const uint64_t want = rb * band.cy;
        if (o_.decode) {
            // Adds up over all bands and planes of the page, hence the limit of eight planes'
            // worth of pixels. Many small bands could otherwise pass the single-band limit and
            // still fill the memory.
            inflated_ += want;
            if (inflated_ * 8 > o_.maxPixels * kMaxPlanes)
                FailBare(pd.at,
                         "FLATE bands of at most " + std::to_string(o_.maxPixels) + " pixels per plane to decode");
        }
        pd.rows.assign(size_t(want), 0);
        z_stream z{};
        // Negative window bits select raw deflate, without a zlib header or checksum.
        if (inflateInit2(&z, -15) != Z_OK) FailBare(pd.at, "memory for the FLATE decoder");
        z.next_in = const_cast<Bytef *>(pd.p);
        z.avail_in = uInt(pd.len);
        // zlib needs a non-null output pointer even if no byte is expected. For a band of zero
        // size this spare byte serves as output and shows whether the stream yields data after
        // all.
        uint8_t spill = 0;
        z.next_out = pd.rows.empty() ? &spill : pd.rows.data();
        z.avail_out = pd.rows.empty() ? 1 : uInt(want);
        // All input and the full output space are given at once, so a correct stream ends in this
        // single call.
        const int r = inflate(&z, Z_FINISH);
        const uint64_t consumed = pd.len - z.avail_in;
        // Separates the two cases zlib reports alike: output space used up, or input used up
        // before the stream ended.
        const bool full = z.avail_out == 0;
        const uint64_t produced = pd.rows.empty() ? 1 - z.avail_out : want - z.avail_out;
        const std::string zmsg = z.msg != nullptr ? z.msg : "error";
        // The counters and message are saved above, and the state is freed here because the checks
        // below may throw.
        inflateEnd(&z);
        if (r != Z_STREAM_END) {
            if ((r == Z_BUF_ERROR || r == Z_OK) && full)
                FailBare(pd.at, "FLATE data of " + std::to_string(band.cy) + " rows of " + std::to_string(rb) +
                                    " bytes (band size " + std::to_string(band.cx) + " x " + std::to_string(band.cy) +
                                    "); found more");
            if (r == Z_BUF_ERROR || r == Z_OK)
                FailBare(pd.at + pd.len, "more FLATE data (the raw deflate stream is not complete)");
            FailBare(pd.at + consumed, "valid FLATE data (zlib: " + zmsg + ")");
        }
        if (consumed != pd.len)
            FailBare(pd.at + consumed, "the end of the plane chunk after the end of its FLATE data; found " +
                                           std::to_string(pd.len - consumed) + " more bytes");
        // The stream ended properly but gave fewer bytes than the band's rows need.
        if (produced != want)
            FailBare(pd.at, "FLATE data of " + std::to_string(band.cy) + " rows of " + std::to_string(rb) +
                                " bytes; found " + std::to_string(produced) + " bytes");
        // Swapping with an empty vector releases the memory, which clear() would not do.
        if (!o_.decode) std::vector<uint8_t>().swap(pd.rows);  // checked; not kept
    }

    // FLATE bands are placed by their origin, relative to the page's first row
    // and leftmost column.
    void ComposeFlate(Page &pg) {
        if (bands_.empty()) return;
        // 64-bit values, because a signed origin plus an unsigned 32-bit size can go beyond 32
        // bits.
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (const BandData &b : bands_) {
            x0 = std::min<int64_t>(x0, b.x);
            y0 = std::min<int64_t>(y0, b.y);
            x1 = std::max<int64_t>(x1, int64_t(b.x) + b.cx);
            y1 = std::max<int64_t>(y1, int64_t(b.y) + b.cy);
        }
        // The smallest box around all bands: bands at y = 0 with 128 rows and at y = 128 with 100
        // rows give h = 228.
        const uint64_t w = uint64_t(x1 - x0), h = uint64_t(y1 - y0);
        // The reported size is capped at the field's range; rawBytes below uses the full values.
        pg.imageWidth = uint32_t(std::min<uint64_t>(w, UINT32_MAX));
        pg.imageHeight = uint32_t(std::min<uint64_t>(h, UINT32_MAX));
        pg.rawBytes = (w + 7) / 8 * h * pg.planes;
        if (!o_.decode) return;
        // Bands within their own limits can still lie far apart. Two bands of 8 rows at y = 0 and
        // y = 1000000 would need 1000008 rows.
        if (w > o_.maxWidth || w * h > o_.maxPixels)
            FailBare(pg.offset, "a page image of at most " + std::to_string(o_.maxPixels) +
                                    " pixels to decode; found " + std::to_string(w) + " x " + std::to_string(h));
        const size_t rb = size_t((w + 7) / 8);
        for (uint32_t p = 0; p < pg.planes; ++p) {
            PlaneImage img;
            img.width = uint32_t(w);
            img.height = uint32_t(h);
            // Starts with no marks, so gaps between bands stay white.
            img.bits.assign(rb * size_t(h), 0);
            for (const BandData &b : bands_) {
                const PlaneData &pd = b.planes[p];
                if (pd.rows.empty()) continue;
                const size_t srb = (size_t(b.cx) + 7) / 8;
                // Not negative, since x0 and y0 are the smallest origins on the page.
                const uint64_t dx = uint64_t(int64_t(b.x) - x0), dy = uint64_t(int64_t(b.y) - y0);
                for (uint32_t r = 0; r < b.cy; ++r) {
                    const uint8_t *src = pd.rows.data() + size_t(r) * srb;
                    uint8_t *dst = img.bits.data() + size_t(dy + r) * rb;
                    // Whole bytes can be copied only if the band starts and ends on a byte
                    // boundary; otherwise the copy would be shifted or overwrite pixels beside the
                    // band.
                    if (dx % 8 == 0 && b.cx % 8 == 0) {
                        std::memcpy(dst + dx / 8, src, srb);
                        continue;
                    }
                    for (uint32_t x = 0; x < b.cx; ++x) {
                        // With dx = 10 and x = 3, tx is 13, which is byte 1 of the row and mask
                        // 0x80 >> 5 = 0x04.
                        const uint64_t tx = dx + x;
                        const uint8_t bit = uint8_t(0x80 >> (tx % 8));
                        // Zeros are written as well as ones, so where bands overlap the later one
                        // wins, just as with memcpy.
                        if ((src[x / 8] >> (7 - x % 8)) & 1)
                            dst[tx / 8] |= bit;
                        else
                            dst[tx / 8] &= uint8_t(~bit);
                    }
                }
            }
            pg.images.push_back(std::move(img));
        }
    }

    // Uncompressed bands carry no width: with one given, rows are stacked in band order.
    void ComposeRaw(Page &pg) {
        uint64_t payload = 0;
        for (const BandData &b : bands_)
            for (const PlaneData &pd : b.planes) payload += pd.len;
        // Needs no width, so it is set even when the image size stays unknown.
        pg.rawBytes = payload;
        // Without a width the rows cannot be told apart: the size stays 0 and no image is made,
        // even with decode set.
        if (o_.rawWidth == 0) return;
        const size_t rb = (size_t(o_.rawWidth) + 7) / 8;
        for (uint32_t p = 0; p < pg.planes; ++p) {
            uint64_t rows = 0;
            for (const BandData &b : bands_) {
                const PlaneData &pd = b.planes[p];
                // For a width of 4961 a row takes 621 bytes, so 6210 bytes are 10 rows and 6211
                // are a fault.
                if (pd.len % rb != 0)
                    FailBare(pd.at, "uncompressed plane data of whole rows of " + std::to_string(rb) +
                                        " bytes (width " + std::to_string(o_.rawWidth) + "); found " +
                                        std::to_string(pd.len) + " bytes");
                rows += pd.len / rb;
            }
            // Plane 0 stands for the page; the row counts of the planes are not compared with each
            // other.
            if (p == 0) {
                pg.imageWidth = o_.rawWidth;
                pg.imageHeight = uint32_t(std::min<uint64_t>(rows, UINT32_MAX));
            }
            // Placed after the loop above so that whole rows are checked for each plane even if no
            // image is wanted.
            if (!o_.decode) continue;
            if (uint64_t(o_.rawWidth) * rows > o_.maxPixels)
                FailBare(pg.offset, "a page image of at most " + std::to_string(o_.maxPixels) + " pixels to decode");
            PlaneImage img;
            img.width = o_.rawWidth;
            img.height = uint32_t(rows);
            img.bits.reserve(size_t(rows) * rb);
            for (const BandData &b : bands_)
                img.bits.insert(img.bits.end(), b.planes[p].p, b.planes[p].p + b.planes[p].len);
            // Clears the unused low bits of each row's last byte. For a width of 4961 the
            // remainder is 1 and the mask is 0x80, which keeps just the leftmost pixel.
            if (o_.rawWidth % 8)
                for (size_t r = 0; r < rows; ++r) img.bits[r * rb + rb - 1] &= uint8_t(0xFF << (8 - o_.rawWidth % 8));
            pg.images.push_back(std::move(img));
        }
    }

    const uint8_t *d_;
    size_t n_;
    // Next unread byte; it never exceeds n_, and Left depends on that.
    size_t pos_ = 0;
    const Options &o_;
    Job &job_;
    Error &err_;
    // Set only while PageRun is reading a page's data; it points at a local there.
    Page *page_ = nullptr;
    // Lives in the parser because a plane continues across pieces, and its address is held by the
    // running decoder.
    JbigPlane plane_;
    bool bandSeen_ = false;
    std::vector<BandData> bands_;
    uint64_t inflated_ = 0;  // FLATE bytes of the page kept for decoding
};

}  // namespace

// These names also appear in the fault text of ModeIs.
const char *DataModeName(DataMode m) {
    switch (m) {
    case DataMode::None: return "none";
    case DataMode::Jbig: return "JBIG";
    case DataMode::Flate: return "FLATE";
    case DataMode::Raw: return "uncompressed";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

bool Inspect(const uint8_t *data, size_t len, const Options &opts, Job *job, Error *err) {
    *job = Job{};
    *err = Error{};
    // A null pointer counts as an empty stream whatever length was given, and is then reported as
    // a missing first line.
    if (data == nullptr) len = 0;
    // Gives the parser a real address, so its pointer arithmetic and memcmp calls do not meet a
    // null pointer.
    static const uint8_t kNothing = 0;
    Parser parser(data != nullptr ? data : &kNothing, len, opts, *job, *err);
    try {
        parser.Run();
    } catch (const Fault &) {
        // err is already filled. job keeps the header fields and complete pages read before the
        // fault, so the return value must be checked before using it.
        return false;
    } catch (const std::exception &) {
        // Catches standard exceptions such as a failed allocation, so they end as an ordinary
        // error instead of reaching the caller.
        err->text = "expected a stream whose images fit in memory";
        return false;
    }
    return true;
}

std::string FormatError(const Error &e) { return "offset " + std::to_string(e.offset) + ": " + e.text; }

}  // namespace krova::inspect
