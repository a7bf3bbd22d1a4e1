// Tests of JBIG coding ahead (imxJbigAhead, and the slots' claims in imxJbig):
// pages handed to the store first and then through the slots (the engine table,
// a recording area queue) give exactly the areas and bytes of the slots without
// a store, whether the bytes coded ahead are used or the rows differ somewhere
// and the slots code the page themselves; images are released in every case;
// the store's bounds, its bad arguments, Close at any time, memory running out
// at every allocation, and a host feeding on its own thread. The engine's sources
// are compiled in to count what became of the images and to make allocations
// fail. Labelled tsan: the ThreadSanitizer run checks the host, slot and coding
// threads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imxEngine.h"
#include "imxJbigAhead.h"
#include "jbigTestUtil.h"

using namespace imxtest;

namespace {

const ImxTbl &T() { return *ImxEngineTable(); }

// One page as a host or the module hands it over.
struct Page {
    Bitmap b;
    uint32_t bandRows = 64;
    uint32_t rowsGiven = 0;  // rows handed over (0: the height)
    uint32_t nullEvery = 0;  // every n-th band null (blank); 0: none
    uint32_t stripe = 128;   // 0: the default (128)
};

uint32_t RowsGiven(const Page &p) { return p.rowsGiven != 0 ? p.rowsGiven : p.b.height; }

// Calls fn(rows, count) for the page's bands in order (rows null: a blank band).
template <class Fn>
void ForBands(const Page &p, Fn fn) {
    const uint32_t rows = RowsGiven(p);
    uint32_t band = 0;
    for (uint32_t y = 0; y < rows; y += p.bandRows, ++band) {
        const uint32_t n = std::min(p.bandRows, rows - y);
        const bool blank = p.nullEvery != 0 && band % p.nullEvery == p.nullEvery - 1;
        fn(blank ? nullptr : p.b.Row(y), n);
    }
}

struct Result {
    AreaQueue q;
    std::vector<int32_t> codes;  // of every slot call, in order
};

// The pages through one encoder of the slots, as the module does it.
class Module {
public:
    explicit Module(uint32_t lineBits) { h_ = T().pfnImxJBIGEncoderInit(lineBits, 0, AreaQueue::Cb, &r.q); }
    ~Module() { Deinit(); }
    void Deinit() {
        if (h_ != nullptr) T().pfnImxJBIGEncoderDeinit(h_);
        h_ = nullptr;
    }
    void Begin(const Page &p) {
        const int64_t size[2] = {p.b.width, p.b.height};
        r.codes.push_back(T().pfnImxJBIGImageBegin(h_, size, p.stripe));
    }
    void Bands(const Page &p) {
        ForBands(p, [&](const uint8_t *rows, uint32_t n) {
            r.codes.push_back(T().pfnImxJBIGImageBandAdd(h_, rows, n, p.b.stride));
        });
    }
    void End() { r.codes.push_back(T().pfnImxJBIGImageEnd(h_)); }
    void Flush() { r.codes.push_back(T().pfnImxJBIGImageFlush(h_)); }
    void Page1(const Page &p) {
        Begin(p);
        Bands(p);
        End();
    }
    bool Made() const { return h_ != nullptr; }
    Result r;

private:
    void *h_ = nullptr;
};

uint32_t LineBits(const std::vector<Page> &pages) {
    uint32_t w = 1;
    for (const Page &p : pages) w = std::max(w, p.b.width);
    return w;
}

Result RunModule(const std::vector<Page> &pages) {
    Module m(LineBits(pages));
    EXPECT_TRUE(m.Made());
    for (const Page &p : pages) m.Page1(p);
    m.Deinit();
    return std::move(m.r);
}

// The page handed to the store; the codes of Begin, every Band and End.
std::vector<int32_t> Feed(void *store, const Page &p) {
    std::vector<int32_t> codes;
    const int64_t size[2] = {p.b.width, p.b.height};
    codes.push_back(ImxEngineJbigAheadBegin(store, size, p.stripe));
    ForBands(p, [&](const uint8_t *rows, uint32_t n) {
        codes.push_back(ImxEngineJbigAheadBand(store, rows, n, p.b.stride));
    });
    codes.push_back(ImxEngineJbigAheadEnd(store));
    return codes;
}

void ExpectSameOutput(const Result &got, const Result &want) {
    EXPECT_FALSE(got.q.protocolError);
    EXPECT_EQ(got.codes, want.codes);
    EXPECT_EQ(got.q.sizes, want.q.sizes);
    const std::vector<uint8_t> a = got.q.Bytes(), b = want.q.Bytes();
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "first difference at byte " << FirstDifference(a, b);
}

imx::AheadCounts Since(const imx::AheadCounts &before) {
    const imx::AheadCounts now = imx::AheadCountsGet();
    return {now.used - before.used, now.codedHere - before.codedHere, now.unclaimed - before.unclaimed};
}

// Engine options for one test; the defaults again after it.
class Ahead : public ::testing::Test {
protected:
    void SetWorker(bool on) { ASSERT_EQ(ImxEngineSetOption("jbigWorker", on ? "1" : "0"), 0); }
    void TearDown() override {
        imx::AheadFailAllocationsFrom(-1);
        EXPECT_EQ(ImxEngineSetOption("jbigWorker", "1"), 0);
        EXPECT_EQ(ImxEngineSetOption("jbigEncoder", "own"), 0);
    }
};

// Rows from y on blank.
Bitmap BlankFrom(Bitmap b, uint32_t y) {
    for (; y < b.height; ++y) std::fill_n(b.Row(y), (b.width + 7) / 8, 0);
    return b;
}

// The same pixels with the bits past the width cleared and no stride padding.
Bitmap Clean(const Bitmap &b) {
    Bitmap c(b.width, b.height);
    c.bits = b.Packed();
    return c;
}

// ---- Pages coded ahead: the bytes handed over are those of the slots ----

struct HitCase {
    const char *name;
    std::vector<Page> module;  // what the module hands over
    std::vector<Page> host;    // what the host handed the store (empty: the same)
};

std::vector<HitCase> HitCases() {
    std::vector<HitCase> v;
    {
        HitCase c{"three_pages", {}, {}};
        c.module = {Page{MakeBitmap(Kind::Text, 700, 300, 1)}, Page{MakeBitmap(Kind::Halftone, 700, 300, 2)},
                    Page{MakeBitmap(Kind::Random, 700, 300, 3)}};
        v.push_back(c);
    }
    {
        // Blank bands on both sides; 257 rows in bands of 50: a short last band.
        HitCase c{"blank_bands_short_last_band", {}, {}};
        Page p{MakeBitmap(Kind::Halftone, 517, 257, 4, 3), 50, 0, 2};
        c.module = {p};
        v.push_back(c);
    }
    {
        // Fewer rows than the height: the rest is blank on both sides.
        HitCase c{"fewer_rows_than_height", {}, {}};
        c.module = {Page{MakeBitmap(Kind::Text, 640, 300, 5), 64, 150}};
        v.push_back(c);
    }
    {
        // The host in one band, clean bits past the width; the module in bands
        // of 37 rows with other bits past the width and stride padding.
        HitCase c{"other_bands_and_bits_past_the_width", {}, {}};
        const Bitmap b = MakeBitmap(Kind::Random, 333, 200, 6, 5);
        c.module = {Page{b, 37}};
        c.host = {Page{Clean(b), 200}};
        v.push_back(c);
    }
    {
        // The module stops early; the host handed the blank rows after.
        HitCase c{"module_stops_early_host_hands_blank_rows", {}, {}};
        const Bitmap b = BlankFrom(MakeBitmap(Kind::Text, 500, 300, 7), 150);
        c.module = {Page{b, 64, 150}};
        c.host = {Page{b, 100}};
        v.push_back(c);
    }
    {
        // The host stops early; the module hands the blank rows after.
        HitCase c{"host_stops_early_module_hands_blank_rows", {}, {}};
        const Bitmap b = BlankFrom(MakeBitmap(Kind::Halftone, 500, 300, 8), 100);
        c.module = {Page{b, 64}};
        c.host = {Page{b, 64, 100}};
        v.push_back(c);
    }
    {
        // Rows one at a time, stripes of 64 given as such and as the default.
        HitCase c{"single_rows_and_stripe_heights", {}, {}};
        c.module = {Page{MakeBitmap(Kind::Random, 200, 100, 9), 1, 0, 0, 64},
                    Page{MakeBitmap(Kind::Text, 200, 100, 10), 1, 0, 0, 128}};
        c.host = {Page{c.module[0].b, 1, 0, 0, 64}, Page{c.module[1].b, 1, 0, 0, 0}};
        v.push_back(c);
    }
    return v;
}

class AheadHit : public Ahead, public ::testing::WithParamInterface<std::tuple<HitCase, bool>> {};

TEST_P(AheadHit, BytesCodedAheadAreTheSlotsOwn) {
    const HitCase &c = std::get<0>(GetParam());
    SetWorker(std::get<1>(GetParam()));
    const Result want = RunModule(c.module);
    const std::vector<Page> &host = c.host.empty() ? c.module : c.host;
    void *s = ImxEngineJbigAheadOpen(8);
    ASSERT_NE(s, nullptr);
    for (const Page &p : host)
        for (int32_t code : Feed(s, p)) ASSERT_EQ(code, 0);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), host.size());
    const imx::AheadCounts before = imx::AheadCountsGet();
    const Result got = RunModule(c.module);
    const imx::AheadCounts d = Since(before);
    EXPECT_EQ(d.used, c.module.size());
    EXPECT_EQ(d.codedHere, 0u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
    ImxEngineJbigAheadClose(s);
    ExpectSameOutput(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AheadHit, ::testing::Combine(::testing::ValuesIn(HitCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<HitCase, bool>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_worker" : "_single");
                         });

TEST_F(Ahead, PageCodedAheadDecodesToItsRows) {
    const Page p{MakeBitmap(Kind::Text, 900, 400, 11, 2), 48};
    void *s = ImxEngineJbigAheadOpen(1);
    ASSERT_NE(s, nullptr);
    Feed(s, p);
    const imx::AheadCounts before = imx::AheadCountsGet();
    const Result got = RunModule({p});
    EXPECT_EQ(Since(before).used, 1u);
    ImxEngineJbigAheadClose(s);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> bits;
    std::string msg;
    ASSERT_TRUE(DecodeFull(got.q.Bytes(), &w, &h, &bits, &msg)) << msg;
    EXPECT_EQ(w, 900u);
    EXPECT_EQ(h, 400u);
    EXPECT_TRUE(bits == p.b.Packed());
}

// ---- Rows that differ: the slots code the page themselves ----

struct DiffCase {
    const char *name;
    uint32_t moduleRows;  // rows the module hands over (0: all 300)
    uint32_t hostRows;    // rows the host hands over (0: all 300)
    uint32_t row;         // the row that differs
    bool inModule;        // the difference is the module's (else the host's)
};

class AheadDiff : public Ahead, public ::testing::WithParamInterface<std::tuple<DiffCase, bool>> {};

TEST_P(AheadDiff, SlotsCodeThePageThemselves) {
    const DiffCase &c = std::get<0>(GetParam());
    SetWorker(std::get<1>(GetParam()));
    // Rows past 280 are blank, so that rows handed over by one side only are
    // the same until the difference puts a dot there.
    const Bitmap base = BlankFrom(MakeBitmap(Kind::Text, 600, 300, 12), 280);
    Bitmap changed = base;
    const uint32_t x = 17 + c.row % 500;
    changed.Row(c.row)[x / 8] ^= uint8_t(0x80 >> (x % 8));
    const Page module{c.inModule ? changed : base, 64, c.moduleRows};
    const Page host{c.inModule ? base : changed, 64, c.hostRows};
    // A page before and after it that are coded ahead as they should be.
    const Page before{MakeBitmap(Kind::Halftone, 600, 300, 13)}, after{MakeBitmap(Kind::Random, 600, 300, 14)};
    const Result want = RunModule({before, module, after});
    void *s = ImxEngineJbigAheadOpen(3);
    ASSERT_NE(s, nullptr);
    for (const Page *p : {&before, &host, &after}) Feed(s, *p);
    const imx::AheadCounts counts = imx::AheadCountsGet();
    const Result got = RunModule({before, module, after});
    const imx::AheadCounts d = Since(counts);
    // The image that differs is not the page's: left for a later page, it is
    // dropped when the next one is claimed past it.
    EXPECT_EQ(d.used, 2u);
    EXPECT_EQ(d.codedHere, 0u);
    EXPECT_EQ(d.unclaimed, 1u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
    ImxEngineJbigAheadClose(s);
    ExpectSameOutput(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AheadDiff,
                         ::testing::Combine(::testing::Values(DiffCase{"first_band", 0, 0, 3, true},
                                                              DiffCase{"middle_band", 0, 0, 150, true},
                                                              DiffCase{"last_band", 0, 0, 279, false},
                                                              DiffCase{"last_row", 0, 0, 299, true},
                                                              DiffCase{"host_row_past_module_rows", 200, 0, 290, false},
                                                              DiffCase{"module_row_past_host_rows", 0, 200, 290, true}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<DiffCase, bool>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_worker" : "_single");
                         });

// ---- Which image an encoder claims, and what is dropped ----

TEST_F(Ahead, PagesPassedByAreDroppedAndOtherSizesLeftHeld) {
    const Page a{MakeBitmap(Kind::Text, 300, 100, 15)};
    const Page a64{MakeBitmap(Kind::Text, 300, 100, 16), 64, 0, 0, 64};
    const Page b{MakeBitmap(Kind::Halftone, 400, 100, 17)};
    const Page c{MakeBitmap(Kind::Random, 300, 120, 18)};
    const Result want = RunModule({b, c});
    void *s = ImxEngineJbigAheadOpen(4);
    ASSERT_NE(s, nullptr);
    for (const Page *p : {&a, &a64, &b, &c}) Feed(s, *p);
    ASSERT_EQ(ImxEngineJbigAheadHeld(s), 4u);
    imx::AheadCounts counts = imx::AheadCountsGet();
    // A size no image has: nothing dropped, nothing claimed.
    RunModule({Page{MakeBitmap(Kind::Text, 310, 100, 19)}});
    imx::AheadCounts d = Since(counts);
    EXPECT_EQ(d.used + d.codedHere + d.unclaimed, 0u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 4u);
    // b: a and a64 (an other stripe height) are passed by and dropped.
    counts = imx::AheadCountsGet();
    const Result got = RunModule({b, c});
    d = Since(counts);
    EXPECT_EQ(d.used, 2u);
    EXPECT_EQ(d.unclaimed, 2u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
    ExpectSameOutput(got, want);
    ImxEngineJbigAheadClose(s);
}

// Host and module out of step, in one thread: "H<k>" the host hands page k
// over whole, "h<k>" its begin and first half, "e<k>" the rest and its end,
// "M<k>" the module prints page k. The pages are of one size, their first two
// bands blank, so that which page an image is shows in a later band.
struct OrderCase {
    const char *name;
    uint32_t images;
    std::vector<std::string> ops;
    uint64_t used, codedHere, unclaimed;
    uint32_t heldAfter;
};

class AheadOrder : public Ahead, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(AheadOrder, PagesOutOfStepAreFoundAgain) {
    const OrderCase &c = GetParam();
    std::vector<Page> pages;
    for (uint32_t i = 0; i < 4; ++i) {
        const Kind kinds[4] = {Kind::Halftone, Kind::Text, Kind::Random, Kind::Text};
        Bitmap b = MakeBitmap(kinds[i], 600, 400, 40 + i);
        for (uint32_t y = 0; y < 128; ++y) std::fill_n(b.Row(y), b.stride, 0);
        pages.push_back(Page{b, 64});
    }
    auto run = [&](void *s, std::vector<int32_t> *hostCodes) {
        Module m(600);
        for (const std::string &op : c.ops) {
            const Page &p = pages[size_t(op[1] - '0')];
            Page half = p;
            half.rowsGiven = p.b.height / 2;
            switch (op[0]) {
            case 'M': m.Page1(p); break;
            case 'H':
                if (s != nullptr) *hostCodes = Feed(s, p);
                break;
            case 'h':
                if (s == nullptr) break;
                {
                    const int64_t size[2] = {p.b.width, p.b.height};
                    hostCodes->push_back(ImxEngineJbigAheadBegin(s, size, p.stripe));
                    ForBands(half, [&](const uint8_t *rows, uint32_t n) {
                        hostCodes->push_back(ImxEngineJbigAheadBand(s, rows, n, p.b.stride));
                    });
                }
                break;
            case 'e':
                if (s == nullptr) break;
                for (uint32_t y = half.rowsGiven; y < p.b.height; y += p.bandRows)
                    hostCodes->push_back(
                        ImxEngineJbigAheadBand(s, p.b.Row(y), std::min(p.bandRows, p.b.height - y), p.b.stride));
                hostCodes->push_back(ImxEngineJbigAheadEnd(s));
                break;
            }
        }
        m.Deinit();
        return std::move(m.r);
    };
    std::vector<int32_t> codes;
    const Result want = run(nullptr, &codes);
    void *s = ImxEngineJbigAheadOpen(c.images);
    ASSERT_NE(s, nullptr);
    const imx::AheadCounts counts = imx::AheadCountsGet();
    const Result got = run(s, &codes);
    const imx::AheadCounts d = Since(counts);
    EXPECT_EQ(d.used, c.used);
    EXPECT_EQ(d.codedHere, c.codedHere);
    EXPECT_EQ(d.unclaimed, c.unclaimed);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), c.heldAfter);
    ImxEngineJbigAheadClose(s);
    ExpectSameOutput(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AheadOrder,
    ::testing::Values(
        // A page the module never prints: dropped at the next claim.
        OrderCase{"page_passed_by", 4, {"H0", "H1", "H2", "H3", "M1", "M2", "M3"}, 3, 0, 1, 0},
        // A page printed twice but handed over once: the copy finds no image,
        // the next page's stays held for it.
        OrderCase{"copy_not_handed_over", 4, {"H0", "H1", "H2", "M0", "M0", "M1", "M2"}, 3, 0, 0, 0},
        // A page refused when the store was full.
        OrderCase{"page_refused_when_full", 2, {"H0", "H1", "H2", "M0", "H3", "M1", "M2", "M3"}, 3, 0, 0, 0},
        // The host late with a page: the module codes it; its image is
        // dropped by the next page's claim.
        OrderCase{"host_late_by_a_page", 4, {"M0", "H0", "H1", "M1"}, 1, 0, 1, 0},
        // The host late within a page: the encoder does not wait; the rest is
        // not taken.
        OrderCase{"host_late_within_a_page", 4, {"h0", "M0", "e0", "H1", "M1"}, 1, 1, 0, 0}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// Seeded sequences of host and module calls out of step in every way the
// cases above take one at a time: pages handed over whole or in halves, some
// not at all, some twice; pages the module prints with a changed row, skips,
// prints twice, flushes; two widths and two stripe heights. Whatever the
// order, the output is the slots' own and the store never holds more than its
// bound.
struct SeqOp {
    bool host;
    uint32_t page;
    int part;  // host: 0 whole, 1 its begin and first half, 2 the rest and end;
               // module: 0 as is, 1 a row changed, 2 a flush halfway
};

Result RunSequence(const std::vector<Page> &pages, const std::vector<SeqOp> &ops, void *store, uint32_t images) {
    constexpr uint32_t kHalf = 64;
    Module mod(LineBits(pages));
    for (const SeqOp &op : ops) {
        const Page &p = pages[op.page];
        if (op.host) {
            if (store == nullptr) continue;
            if (op.part != 2) {
                const int64_t size[2] = {p.b.width, p.b.height};
                EXPECT_GE(ImxEngineJbigAheadBegin(store, size, p.stripe), 0);
            }
            const uint32_t y0 = op.part == 2 ? kHalf : 0, y1 = op.part == 1 ? kHalf : p.b.height;
            for (uint32_t y = y0; y < y1; y += p.bandRows)
                EXPECT_GE(ImxEngineJbigAheadBand(store, p.b.Row(y), std::min(p.bandRows, y1 - y), p.b.stride), 0);
            if (op.part != 1) {
                EXPECT_GE(ImxEngineJbigAheadEnd(store), 0);
            }
            EXPECT_LE(ImxEngineJbigAheadHeld(store), images);
        } else if (op.part == 1) {
            Page changed = p;
            changed.b.Row(op.page * 17 % p.b.height)[op.page % 3] ^= 0x10;
            mod.Page1(changed);
        } else if (op.part == 2) {
            mod.Begin(p);
            Page half = p;
            half.rowsGiven = kHalf;
            mod.Bands(half);
            mod.Flush();
            Page rest = p;
            rest.b.bits.erase(rest.b.bits.begin(), rest.b.bits.begin() + ptrdiff_t{kHalf} * p.b.stride);
            rest.b.height -= kHalf;
            mod.Bands(rest);
            mod.End();
        } else {
            mod.Page1(p);
        }
    }
    mod.Deinit();
    return std::move(mod.r);
}

TEST_F(Ahead, SeededOrdersGiveTheSlotsOwnOutput) {
    std::vector<Page> pages;
    const Kind kinds[3] = {Kind::Text, Kind::Random, Kind::Halftone};
    for (uint32_t i = 0; i < 6; ++i) {
        Page p{MakeBitmap(kinds[i % 3], i < 4 ? 240 : 200, 130, 60 + i, i % 2), 32};
        if (i % 2 == 0) std::fill_n(p.b.Row(0), size_t(p.b.stride) * 40, 0);  // a blank top
        p.stripe = i == 5 ? 64 : 0;
        pages.push_back(p);
    }
    uint64_t used = 0;
    for (uint32_t seed = 1; seed <= 48; ++seed) {
        std::mt19937 rng(seed);
        SetWorker(seed % 2 == 0);
        std::vector<SeqOp> hostOps, moduleOps;
        for (uint32_t i = 0; i < pages.size(); ++i) {
            for (uint32_t n = rng() % 4 == 0 ? 0 : rng() % 5 == 0 ? 2 : 1; n > 0; --n) {
                if (rng() % 3 == 0) {
                    hostOps.push_back({true, i, 1});
                    hostOps.push_back({true, i, 2});
                } else {
                    hostOps.push_back({true, i, 0});
                }
            }
            for (uint32_t n = rng() % 5 == 0 ? 0 : rng() % 5 == 0 ? 2 : 1; n > 0; --n)
                moduleOps.push_back({false, i, int(rng() % 6 == 0 ? 1 : rng() % 8 == 0 ? 2 : 0)});
        }
        // Interleaved, each side in its own order; the host mostly ahead.
        std::vector<SeqOp> ops;
        size_t h = 0, m = 0;
        while (h < hostOps.size() || m < moduleOps.size()) {
            const bool host = m == moduleOps.size() || (h < hostOps.size() && rng() % 3 != 0);
            ops.push_back(host ? hostOps[h++] : moduleOps[m++]);
        }
        const uint32_t images = 1 + rng() % 3;
        const Result want = RunSequence(pages, ops, nullptr, images);
        void *s = ImxEngineJbigAheadOpen(images);
        ASSERT_NE(s, nullptr);
        const imx::AheadCounts counts = imx::AheadCountsGet();
        const Result got = RunSequence(pages, ops, s, images);
        const imx::AheadCounts d = Since(counts);
        EXPECT_LE(d.used, moduleOps.size());
        used += d.used;
        ImxEngineJbigAheadClose(s);
        ExpectSameOutput(got, want);
        if (HasFailure()) FAIL() << "seed " << seed;
    }
    // The sequences are not all misses.
    EXPECT_GT(used, 48u);
}

TEST_F(Ahead, BeginWhenFullIsRefusedAndThePageCodedByTheSlots) {
    const std::vector<Page> pages = {Page{MakeBitmap(Kind::Text, 400, 200, 20)},
                                     Page{MakeBitmap(Kind::Halftone, 400, 200, 21)},
                                     Page{MakeBitmap(Kind::Random, 400, 200, 22)}};
    const Result want = RunModule(pages);
    void *s = ImxEngineJbigAheadOpen(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Feed(s, pages[0]), std::vector<int32_t>(2 + 4, 0));
    EXPECT_EQ(Feed(s, pages[1]), std::vector<int32_t>(2 + 4, 0));
    // Full: the third is not taken; its bands and end are ignored.
    EXPECT_EQ(Feed(s, pages[2]), std::vector<int32_t>(2 + 4, 1));
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 2u);
    const imx::AheadCounts counts = imx::AheadCountsGet();
    const Result got = RunModule(pages);
    const imx::AheadCounts d = Since(counts);
    EXPECT_EQ(d.used, 2u);
    EXPECT_EQ(d.codedHere, 0u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
    // Room again.
    EXPECT_EQ(Feed(s, pages[2]).front(), 0);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 1u);
    ImxEngineJbigAheadClose(s);
    ExpectSameOutput(got, want);
}

TEST_F(Ahead, ReferenceEncoderNeverClaims) {
    ASSERT_EQ(ImxEngineSetOption("jbigEncoder", "reference"), 0);
    const Page p{MakeBitmap(Kind::Text, 500, 200, 23)};
    const Result want = RunModule({p});
    void *s = ImxEngineJbigAheadOpen(1);
    ASSERT_NE(s, nullptr);
    Feed(s, p);
    const imx::AheadCounts counts = imx::AheadCountsGet();
    const Result got = RunModule({p});
    const imx::AheadCounts d = Since(counts);
    EXPECT_EQ(d.used + d.codedHere + d.unclaimed, 0u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 1u);
    ImxEngineJbigAheadClose(s);
    EXPECT_EQ(Since(counts).unclaimed, 1u);
    ExpectSameOutput(got, want);
}

// ---- Flush, images left open, Close at any time ----

TEST_F(Ahead, FlushAndImagesLeftOpenGiveTheClaimUp) {
    for (bool worker : {false, true}) {
        SetWorker(worker);
        const Page p{MakeBitmap(Kind::Halftone, 640, 256, 24)};
        const Page q{MakeBitmap(Kind::Text, 640, 256, 25)};
        // A flush after the second band; an image begun over an open one; an
        // encoder made away with an image open.
        auto run = [&](Module &m) {
            m.Begin(p);
            Page half = p;
            half.rowsGiven = 128;
            m.Bands(half);
            m.Flush();
            m.End();
            m.Begin(q);
            Page part = q;
            part.rowsGiven = 100;
            m.Bands(part);
            m.Page1(p);
            m.Begin(q);
            m.Bands(part);
            m.Deinit();
        };
        Module plain(640);
        run(plain);
        void *s = ImxEngineJbigAheadOpen(4);
        ASSERT_NE(s, nullptr);
        for (const Page *x : {&p, &q, &p, &q}) Feed(s, *x);
        const imx::AheadCounts counts = imx::AheadCountsGet();
        Module ahead(640);
        run(ahead);
        const imx::AheadCounts d = Since(counts);
        EXPECT_EQ(d.codedHere, 3u) << worker;
        EXPECT_EQ(d.used, 1u) << worker;
        EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
        ImxEngineJbigAheadClose(s);
        ExpectSameOutput(ahead.r, plain.r);
    }
}

TEST_F(Ahead, CloseWithImagesHeldAndWhileCoding) {
    // Images held, one half handed over, one being coded: Close stops and
    // releases them all.
    const Page big{MakeBitmap(Kind::Random, 2000, 1200, 26), 1200};
    void *s = ImxEngineJbigAheadOpen(3);
    ASSERT_NE(s, nullptr);
    const imx::AheadCounts counts = imx::AheadCountsGet();
    Feed(s, big);
    Feed(s, big);
    const int64_t size[2] = {2000, 1200};
    ASSERT_EQ(ImxEngineJbigAheadBegin(s, size, 0), 0);
    ASSERT_EQ(ImxEngineJbigAheadBand(s, big.b.Row(0), 600, big.b.stride), 0);
    ImxEngineJbigAheadClose(s);
    EXPECT_EQ(Since(counts).unclaimed, 3u);

    // Closed under a claimed image, before or after its coding finished: the
    // encoder hands over its bytes or codes the page itself.
    const Page p{MakeBitmap(Kind::Halftone, 800, 400, 27), 100};
    const Result want = RunModule({p, p});
    for (int when = 0; when < 3; ++when) {
        s = ImxEngineJbigAheadOpen(1);
        ASSERT_NE(s, nullptr);
        Feed(s, p);
        const imx::AheadCounts c0 = imx::AheadCountsGet();
        Module m(800);
        m.Begin(p);
        if (when == 0) ImxEngineJbigAheadClose(s);
        m.Bands(p);
        if (when == 1) ImxEngineJbigAheadClose(s);
        m.End();
        if (when == 2) ImxEngineJbigAheadClose(s);
        m.Page1(p);  // no store any more: coded by the slots
        m.Deinit();
        const imx::AheadCounts d = Since(c0);
        EXPECT_EQ(d.used + d.codedHere, 1u) << when;
        EXPECT_EQ(d.unclaimed, 0u) << when;
        ExpectSameOutput(m.r, want);
    }
}

// ---- The store's calls ----

TEST_F(Ahead, OneStoreAtATimeAndBadArguments) {
    EXPECT_EQ(ImxEngineJbigAheadOpen(0), nullptr);
    EXPECT_EQ(ImxEngineJbigAheadOpen(9), nullptr);
    void *s = ImxEngineJbigAheadOpen(8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ImxEngineJbigAheadOpen(1), nullptr);
    int dummy = 0;
    const int64_t good[2] = {100, 10};
    const uint8_t rows[2 * 13] = {};
    // Not the open store; no image begun.
    EXPECT_EQ(ImxEngineJbigAheadBegin(&dummy, good, 0), -1);
    EXPECT_EQ(ImxEngineJbigAheadBegin(nullptr, good, 0), -1);
    EXPECT_EQ(ImxEngineJbigAheadBand(s, rows, 1, 13), -1);
    EXPECT_EQ(ImxEngineJbigAheadEnd(s), -1);
    EXPECT_EQ(ImxEngineJbigAheadHeld(&dummy), 0u);
    EXPECT_EQ(ImxEngineJbigAheadHeld(nullptr), 0u);
    // Sizes.
    for (const auto &size :
         {std::vector<int64_t>{0, 10}, {100, 0}, {-1, 10}, {int64_t{1} << 32, 10}, {100, int64_t{1} << 32}}) {
        EXPECT_EQ(ImxEngineJbigAheadBegin(s, size.data(), 0), -1) << size[0] << "x" << size[1];
    }
    EXPECT_EQ(ImxEngineJbigAheadBegin(s, nullptr, 0), -1);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
    // A stride shorter than a row, for more than one row; one row needs none.
    ASSERT_EQ(ImxEngineJbigAheadBegin(s, good, 0), 0);
    EXPECT_EQ(ImxEngineJbigAheadBand(s, rows, 2, 12), -1);
    EXPECT_EQ(ImxEngineJbigAheadBand(s, rows, 1, 0), 0);
    EXPECT_EQ(ImxEngineJbigAheadBand(s, nullptr, 2, 0), 0);
    // Rows past the height are dropped.
    EXPECT_EQ(ImxEngineJbigAheadBand(s, nullptr, 100, 0), 0);
    EXPECT_EQ(ImxEngineJbigAheadEnd(s), 0);
    EXPECT_EQ(ImxEngineJbigAheadEnd(s), -1);
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 1u);
    ImxEngineJbigAheadClose(&dummy);  // not the store: ignored
    EXPECT_EQ(ImxEngineJbigAheadHeld(s), 1u);
    ImxEngineJbigAheadClose(s);
    ImxEngineJbigAheadClose(nullptr);
    s = ImxEngineJbigAheadOpen(1);
    EXPECT_NE(s, nullptr);
    ImxEngineJbigAheadClose(s);
}

TEST_F(Ahead, MemoryRunningOutAtEveryAllocationLosesNoByte) {
    const std::vector<Page> pages = {Page{MakeBitmap(Kind::Random, 600, 300, 28), 50, 0, 3},
                                     Page{MakeBitmap(Kind::Text, 600, 300, 29), 100}};
    const Result want = RunModule(pages);
    // Two coding threads, two images, six bands, at least one chunk each.
    for (int n = 0; n < 16; ++n) {
        imx::AheadFailAllocationsFrom(n);
        void *s = ImxEngineJbigAheadOpen(2);
        if (s != nullptr)
            for (const Page &p : pages) Feed(s, p);
        const Result got = RunModule(pages);
        if (s != nullptr) {
            EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u) << n;
        }
        ImxEngineJbigAheadClose(s);
        imx::AheadFailAllocationsFrom(-1);
        ExpectSameOutput(got, want);
        if (HasFailure()) FAIL() << "failing from allocation " << n;
    }
}

// The memory of released images serves the next ones, of any size: pages of
// three sizes (rows that fill a row block part-way, bands that run over into
// the next block) give the slots' own bytes, and once a round of them has
// been held the next rounds allocate nothing.
TEST_F(Ahead, ReleasedImagesMemoryServesTheNextOnes) {
    const std::vector<Page> pages = {Page{MakeBitmap(Kind::Text, 9000, 300, 40), 128},
                                     Page{MakeBitmap(Kind::Halftone, 700, 500, 41), 64, 0, 2},
                                     Page{MakeBitmap(Kind::Random, 4000, 900, 42), 200}};
    const Result want = RunModule(pages);
    void *s = ImxEngineJbigAheadOpen(3);
    ASSERT_NE(s, nullptr);
    uint64_t afterFirst = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Page &p : pages)
            for (int32_t code : Feed(s, p)) ASSERT_EQ(code, 0) << round;
        const imx::AheadCounts before = imx::AheadCountsGet();
        const Result got = RunModule(pages);
        EXPECT_EQ(Since(before).used, pages.size()) << round;
        ExpectSameOutput(got, want);
        if (round == 0)
            afterFirst = imx::AheadAllocations();
        else
            EXPECT_EQ(imx::AheadAllocations(), afterFirst) << "round " << round << " allocated";
    }
    ImxEngineJbigAheadClose(s);
}

// Threads of this process.
int Threads() {
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Threads once a joined thread's task has gone too (it leaves the list a
// little after its join returns); at most two seconds.
int ThreadsSettled(int want) {
    int n = Threads();
    for (int i = 0; i < 200 && n != want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = Threads();
    }
    return n;
}

// A store whose host never begins an image (a job without 1-bit pages) starts
// no coding thread; the first image starts them all.
TEST_F(Ahead, CodingThreadsStartWithTheFirstImage) {
    const Page page{MakeBitmap(Kind::Text, 300, 200, 43), 64};
    const int before = Threads();
    ASSERT_GT(before, 0);
    void *s = ImxEngineJbigAheadOpen(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Threads(), before);
    for (int32_t code : Feed(s, page)) EXPECT_EQ(code, 0);
    EXPECT_EQ(Threads(), before + 3);
    ImxEngineJbigAheadClose(s);
    EXPECT_EQ(ThreadsSettled(before), before);
    s = ImxEngineJbigAheadOpen(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Threads(), before);
    ImxEngineJbigAheadClose(s);
}

// ---- A host on its own thread ----

// The host begins page k once fewer than `images` are held; the module begins
// page k once the host ended it (every page is then coded ahead), or, racing
// it, once the host began it (rows not there yet make the encoder code the
// page itself; the output is the same either way).
TEST_F(Ahead, HostFeedingAheadOnItsOwnThread) {
    std::vector<Page> pages;
    for (uint32_t i = 0; i < 6; ++i)
        pages.push_back(Page{MakeBitmap(i % 2 ? Kind::Halftone : Kind::Text, 800, 500, 30 + i), 128, 0, i % 3});
    const Result want = RunModule(pages);
    for (const bool racing : {false, true}) {
        for (uint32_t images : {2u, 3u}) {
            void *s = ImxEngineJbigAheadOpen(images);
            ASSERT_NE(s, nullptr);
            std::mutex m;
            std::condition_variable cv;
            size_t begun = 0, fed = 0, ended = 0;
            const imx::AheadCounts counts = imx::AheadCountsGet();
            std::thread host([&] {
                for (size_t k = 0; k < pages.size(); ++k) {
                    {
                        std::unique_lock<std::mutex> lock(m);
                        cv.wait(lock, [&] { return k - ended < images; });
                    }
                    const Page &p = pages[k];
                    const int64_t size[2] = {p.b.width, p.b.height};
                    EXPECT_EQ(ImxEngineJbigAheadBegin(s, size, p.stripe), 0) << k;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        ++begun;
                        cv.notify_all();
                    }
                    // Racing, the encoder may have let the image go already (1).
                    ForBands(p, [&](const uint8_t *rows, uint32_t n) {
                        const int32_t code = ImxEngineJbigAheadBand(s, rows, n, p.b.stride);
                        EXPECT_TRUE(code == 0 || (racing && code == 1)) << k << ": " << code;
                    });
                    const int32_t code = ImxEngineJbigAheadEnd(s);
                    EXPECT_TRUE(code == 0 || (racing && code == 1)) << k << ": " << code;
                    std::lock_guard<std::mutex> lock(m);
                    ++fed;
                    cv.notify_all();
                }
            });
            Module mod(LineBits(pages));
            for (size_t k = 0; k < pages.size(); ++k) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return (racing ? begun : fed) > k; });
                }
                mod.Page1(pages[k]);
                std::lock_guard<std::mutex> lock(m);
                ++ended;
                cv.notify_all();
            }
            host.join();
            mod.Deinit();
            const imx::AheadCounts d = Since(counts);
            if (racing) {
                EXPECT_EQ(d.used + d.codedHere, pages.size());
            } else {
                EXPECT_EQ(d.used, pages.size());
            }
            EXPECT_EQ(d.unclaimed, 0u);
            EXPECT_EQ(ImxEngineJbigAheadHeld(s), 0u);
            ImxEngineJbigAheadClose(s);
            ExpectSameOutput(mod.r, want);
        }
    }
}

}  // namespace
