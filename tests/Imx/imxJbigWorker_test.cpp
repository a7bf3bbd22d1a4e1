// Tests of the JBIG slots' coding thread (imxJbigWorker), with the engine's
// sources compiled in so that a test can make the worker's allocations fail:
// with the thread the callback sees exactly the areas, bytes and results it
// sees without it, for both encoders (bands split over the queue's slots,
// flushes, images left open, narrow areas); a callback that refuses an area,
// and the worker running out of memory, at every point give the codes of
// today, hand over only bytes of the clean stream, keep the area protocol and
// leak nothing; several encoders code at once. Labelled tsan: the
// ThreadSanitizer run checks the hand-over between the threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imxEngine.h"
#include "imxEngineInternal.h"
#include "imxJbigWorker.h"
#include "jbigTestUtil.h"

using namespace imxtest;

namespace {

const ImxTbl &T() { return *ImxEngineTable(); }

// What one encoder is asked to do: images in order on one encoder.
struct Image {
    Bitmap b;
    uint32_t bandRows = 128;
    uint32_t rowsGiven = 0;   // rows handed over (0: the height; past it blank, dropped)
    uint32_t nullEvery = 0;   // every n-th band null (blank); 0: none
    uint32_t flushAfter = 0;  // a flush after this many bands; 0: none
    bool leftOpen = false;    // no image end: the next begin (or deinit) abandons it
};

struct Result {
    AreaQueue q;
    std::vector<int32_t> codes;  // of every begin, band, flush and end, in order
    explicit Result(size_t capacity) : q(capacity) {}
};

struct RunSetup {
    const char *encoder = "own";
    bool worker = true;
    size_t capacity = 32768;
    int failAfter = -1;      // the callback refuses its n-th request
    int allocFailFrom = -1;  // the worker's n-th allocation and every later one fail
};

Result Encode(const std::vector<Image> &images, const RunSetup &s) {
    EXPECT_EQ(ImxEngineSetOption("jbigEncoder", s.encoder), 0);
    EXPECT_EQ(ImxEngineSetOption("jbigWorker", s.worker ? "1" : "0"), 0);
    Result r(s.capacity);
    r.q.failAfter = s.failAfter;
    uint32_t lineBits = 0;
    for (const Image &im : images) lineBits = std::max(lineBits, im.b.width);
    void *h = T().pfnImxJBIGEncoderInit(lineBits, 0, AreaQueue::Cb, &r.q);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return r;
    imx::JbigWorker *w = imx::JbigEncoderWorker(h);
    EXPECT_EQ(w != nullptr, s.worker);
    if (w != nullptr) w->FailAllocationsFrom(s.allocFailFrom);
    for (const Image &im : images) {
        const int64_t size[2] = {im.b.width, im.b.height};
        r.codes.push_back(T().pfnImxJBIGImageBegin(h, size, 128));
        if (r.codes.back() != 0) continue;  // no image begun: nothing to add to
        const uint32_t rows = im.rowsGiven != 0 ? im.rowsGiven : im.b.height;
        uint32_t band = 0;
        for (uint32_t y = 0; y < rows; y += im.bandRows, ++band) {
            uint32_t n = std::min(im.bandRows, rows - y);
            const bool blank = im.nullEvery != 0 && band % im.nullEvery == im.nullEvery - 1;
            const uint8_t *p = nullptr;
            if (y < im.b.height) {
                n = std::min(n, im.b.height - y);
                if (!blank) p = im.b.Row(y);
            }
            // Rows past the bitmap come as null bands, which the encoder drops.
            r.codes.push_back(T().pfnImxJBIGImageBandAdd(h, p, n, im.b.stride));
            if (im.flushAfter != 0 && band + 1 == im.flushAfter) r.codes.push_back(T().pfnImxJBIGImageFlush(h));
        }
        if (!im.leftOpen) r.codes.push_back(T().pfnImxJBIGImageEnd(h));
    }
    T().pfnImxJBIGEncoderDeinit(h);
    return r;
}

// Every area handed out came back, and the callback saw no protocol error.
void ExpectWholeProtocol(const Result &r, const std::string &what) {
    EXPECT_FALSE(r.q.protocolError) << what;
    for (size_t i = 0; i < r.q.sizes.size(); ++i) EXPECT_NE(r.q.sizes[i], -1) << what << ": area " << i << " not back";
}

void ExpectSameAreas(const Result &got, const Result &want, const std::string &what) {
    ASSERT_EQ(got.q.sizes, want.q.sizes) << what;
    for (size_t i = 0; i < got.q.sizes.size(); ++i) {
        const auto n = static_cast<size_t>(std::max<int64_t>(got.q.sizes[i], 0));
        ASSERT_TRUE(std::equal(got.q.areas[i].begin(), got.q.areas[i].begin() + static_cast<std::ptrdiff_t>(n),
                               want.q.areas[i].begin()))
            << what << ": area " << i;
    }
}

Image Img(Kind kind, uint32_t w, uint32_t h, uint32_t bandRows, uint32_t seed = 1, uint32_t extraStride = 0) {
    Image im;
    im.b = MakeBitmap(kind, w, h, seed, extraStride);
    im.bandRows = bandRows;
    return im;
}

struct Job {
    const char *label;
    size_t capacity;
    std::vector<Image> images;
};

std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    jobs.push_back({"text page, bands of 64", 32768, {Img(Kind::Text, 1000, 300, 64)}});
    jobs.push_back({"noise, many full areas", 32768, {Img(Kind::Random, 1400, 600, 128, 7)}});
    // 1125-byte rows: a band of 240 rows takes three slots of the queue.
    jobs.push_back({"wide bands split over slots", 1000, {Img(Kind::Halftone, 9000, 300, 240, 3, 5)}});
    jobs.push_back({"whole image in one band", 4096, {Img(Kind::Text, 2400, 1000, 1000, 5)}});
    {
        Image im = Img(Kind::Halftone, 517, 257, 1, 2, 3);  // one row per band
        im.nullEvery = 3;
        jobs.push_back({"one-row bands, every third null", 500, {im}});
    }
    {
        Image a = Img(Kind::Text, 800, 400, 50, 4);
        a.rowsGiven = 333;  // the rest completed blank
        Image b = Img(Kind::Random, 300, 100, 64, 5);
        b.rowsGiven = 500;  // rows past the height dropped
        jobs.push_back({"rows missing, rows too many", 16, {a, b}});
    }
    {
        Image a = Img(Kind::Random, 800, 300, 50, 11);
        a.flushAfter = 3;
        jobs.push_back({"flush inside the image", 2048, {a}});
    }
    {
        Image a = Img(Kind::Text, 4000, 300, 100, 1);
        a.leftOpen = true;  // abandoned by the next begin
        Image b = Img(Kind::Halftone, 1377, 170, 64, 2, 5);
        Image c = Img(Kind::Random, 900, 200, 64, 3);
        c.leftOpen = true;  // abandoned by deinit
        jobs.push_back({"images left open", 4096, {a, b, c}});
    }
    std::vector<Image> tiny;  // many images whose data may end on an area boundary
    for (uint32_t seed = 1; seed < 40; ++seed) tiny.push_back(Img(Kind::Random, 40 + seed % 9, 20, 7, seed));
    jobs.push_back({"small areas, area boundaries", 16, tiny});
    return jobs;
}

TEST(JbigWorker, SameAreasBytesAndResultsAsWithoutIt) {
    for (const char *encoder : {"own", "reference"}) {
        for (const Job &job : Jobs()) {
            const std::string what = std::string(job.label) + " (" + encoder + ")";
            RunSetup s;
            s.encoder = encoder;
            s.capacity = job.capacity;
            s.worker = false;
            const Result single = Encode(job.images, s);
            s.worker = true;
            const Result threaded = Encode(job.images, s);
            ExpectWholeProtocol(single, what);
            ExpectSameAreas(threaded, single, what);
            EXPECT_EQ(threaded.codes, single.codes) << what;
            for (int32_t c : single.codes) EXPECT_EQ(c, 0) << what;
        }
    }
}

// The first failing result (the number of results when none failed); every
// result after it fails the same way: the image is lost from there on.
size_t FirstFailure(const Result &r, const std::string &what) {
    size_t first = r.codes.size();
    for (size_t i = 0; i < r.codes.size(); ++i) {
        if (r.codes[i] == 0) {
            EXPECT_EQ(first, r.codes.size()) << what << ": result " << i << " is 0 after a failure";
            continue;
        }
        EXPECT_EQ(r.codes[i], imx::kErrNoMemory) << what << ": result " << i;
        if (first == r.codes.size()) first = i;
    }
    return first;
}

TEST(JbigWorker, RefusedAreaAtEveryPointAsWithoutIt) {
    for (const char *encoder : {"own", "reference"}) {
        const std::vector<Image> images = {Img(Kind::Random, 600, 400, 64, 4)};
        RunSetup s;
        s.encoder = encoder;
        s.capacity = 2048;
        const int requests = static_cast<int>(Encode(images, s).q.sizes.size());
        ASSERT_GT(requests, 10);
        for (int n = 0; n <= requests; ++n) {
            const std::string what = std::string(encoder) + ", request " + std::to_string(n) + " refused";
            s.failAfter = n;
            s.worker = false;
            const Result single = Encode(images, s);
            s.worker = true;
            const Result threaded = Encode(images, s);
            ExpectWholeProtocol(threaded, what);
            ExpectSameAreas(threaded, single, what);
            const size_t fs = FirstFailure(single, what), ft = FirstFailure(threaded, what);
            // With the thread the refusal is seen at the same call or a later
            // one (the bytes of a band reach the callback at the next call);
            // the image end reports it either way.
            EXPECT_GE(ft, fs) << what;
            EXPECT_EQ(threaded.codes.size(), single.codes.size()) << what;
            if (n < requests) {
                EXPECT_EQ(single.codes.back(), imx::kErrNoMemory) << what;
                EXPECT_EQ(threaded.codes.back(), imx::kErrNoMemory) << what;
            } else {
                EXPECT_EQ(ft, threaded.codes.size()) << what;
            }
        }
    }
}

// The bytes of a failed image handed to the callback: a prefix of the clean
// image's bytes.
void ExpectPrefix(const std::vector<uint8_t> &part, const std::vector<uint8_t> &whole, const std::string &what) {
    ASSERT_LE(part.size(), whole.size()) << what;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << what << ": bytes not those of the clean image";
}

TEST(JbigWorker, MemoryRunningOutAtEveryPoint) {
    for (const char *encoder : {"own", "reference"}) {
        // Two chunks of coded bytes, ten bands.
        Image a = Img(Kind::Random, 1200, 500, 50, 9);
        std::vector<Image> images = {a};
        RunSetup s;
        s.encoder = encoder;
        s.capacity = 8192;
        const Result clean = Encode(images, s);
        const std::vector<uint8_t> cleanBytes = clean.q.Bytes();
        bool sawClean = false;
        for (int n = 0; n < 40 && !sawClean; ++n) {
            for (bool open : {false, true}) {
                const std::string what =
                    std::string(encoder) + ", allocation " + std::to_string(n) + (open ? ", left open" : "");
                s.allocFailFrom = n;
                std::vector<Image> job = images;
                job[0].leftOpen = open;
                const Result r = Encode(job, s);
                ExpectWholeProtocol(r, what);
                const size_t first = FirstFailure(r, what);
                if (first == r.codes.size()) {
                    // Nothing failed: the worker needs fewer allocations.
                    if (!open) {
                        ExpectSameAreas(r, clean, what);
                        sawClean = true;
                    }
                    continue;
                }
                if (!open) {
                    EXPECT_EQ(r.codes.back(), imx::kErrNoMemory) << what;
                }
                ExpectPrefix(r.q.Bytes(), cleanBytes, what);
            }
        }
        EXPECT_TRUE(sawClean) << encoder << ": every run failed";
    }
}

TEST(JbigWorker, NextImageAfterAFailureIsWhole) {
    for (const char *encoder : {"own", "reference"}) {
        ASSERT_EQ(ImxEngineSetOption("jbigEncoder", encoder), 0);
        ASSERT_EQ(ImxEngineSetOption("jbigWorker", "1"), 0);
        const Bitmap b = MakeBitmap(Kind::Random, 1200, 700, 6);
        AreaQueue q(4096);
        void *h = T().pfnImxJBIGEncoderInit(b.width, 0, AreaQueue::Cb, &q);
        ASSERT_NE(h, nullptr);
        imx::JbigWorker *w = imx::JbigEncoderWorker(h);
        ASSERT_NE(w, nullptr);
        const int64_t size[2] = {b.width, b.height};
        std::vector<size_t> starts;
        for (int page = 0; page < 2; ++page) {
            // Page 0 runs out of memory at its second band; page 1 has it all.
            w->FailAllocationsFrom(page == 0 ? 1 : -1);
            starts.push_back(q.areas.size());
            ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, 128), 0);
            for (uint32_t y = 0; y < b.height; y += 128)
                T().pfnImxJBIGImageBandAdd(h, b.Row(y), std::min(128u, b.height - y), b.stride);
            EXPECT_EQ(T().pfnImxJBIGImageEnd(h), page == 0 ? imx::kErrNoMemory : 0) << encoder << " page " << page;
        }
        T().pfnImxJBIGEncoderDeinit(h);
        std::vector<uint8_t> bie;
        for (size_t i = starts[1]; i < q.areas.size(); ++i)
            bie.insert(bie.end(), q.areas[i].begin(), q.areas[i].begin() + q.sizes[i]);
        uint32_t dw = 0, dh = 0;
        std::vector<uint8_t> bits;
        std::string msg;
        ASSERT_TRUE(DecodeFull(bie, &dw, &dh, &bits, &msg)) << encoder << ": " << msg;
        EXPECT_TRUE(bits == b.Packed()) << encoder;
    }
}

// Encoders of several threads at once, each with its own worker.
TEST(JbigWorker, SeveralEncodersAtOnce) {
    ASSERT_EQ(ImxEngineSetOption("jbigEncoder", "own"), 0);
    ASSERT_EQ(ImxEngineSetOption("jbigWorker", "0"), 0);
    std::vector<Image> pages;
    for (uint32_t i = 0; i < 4; ++i)
        pages.push_back(Img(i % 2 ? Kind::Text : Kind::Halftone, 700 + 61 * i, 260, 32, i));
    std::vector<std::vector<uint8_t>> want;
    for (const Image &p : pages) {
        RunSetup s;
        s.worker = false;
        want.push_back(Encode({p}, s).q.Bytes());
    }
    ASSERT_EQ(ImxEngineSetOption("jbigWorker", "1"), 0);  // before the threads start
    std::vector<std::vector<uint8_t>> got(pages.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pages.size(); ++i) {
        threads.emplace_back([&, i] {
            AreaQueue q(1024);
            void *h = T().pfnImxJBIGEncoderInit(pages[i].b.width, 0, AreaQueue::Cb, &q);
            const Bitmap &b = pages[i].b;
            const int64_t size[2] = {b.width, b.height};
            for (int round = 0; round < 2; ++round) {
                q = AreaQueue(1024);
                T().pfnImxJBIGImageBegin(h, size, 128);
                for (uint32_t y = 0; y < b.height; y += 32)
                    T().pfnImxJBIGImageBandAdd(h, b.Row(y), std::min(32u, b.height - y), b.stride);
                T().pfnImxJBIGImageEnd(h);
            }
            T().pfnImxJBIGEncoderDeinit(h);
            got[i] = q.Bytes();
        });
    }
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "page " << i;
}

}  // namespace
