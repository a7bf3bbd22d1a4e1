// Tests of the output buffer's piece sizes, its failure silencing, the encoder
// callback protocol and the writing of encode queues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imoBuffer.h"
#include "imoBufferQueue.h"
#include "kvDevice.h"
#include "recordingEngine.h"

namespace {

// Most tests here share one recording engine and one buffer that is bound to it in SetUp. The
// buffer starts empty and with a clear status, so a test that arranges a failure leaves nothing
// behind for the next one.
struct BufferTest : ::testing::Test {
    imotest::RecordingEngine eng;
    ImoBuffer buf{};
    void SetUp() override { ImoBufferInit(&buf, eng.Host()); }
    std::string Bytes(size_t n, char c = 'x') { return std::string(n, c); }
};

// One run of writes into an empty area of 4096 bytes. The sizes in handed are those seen before
// the closing flush, so left is what that flush still has to deliver.
struct WriteCase {
    const char *label;
    std::vector<size_t> writes;
    std::vector<int32_t> handed;  // sizes handed to the host, in order
    uint64_t left;                // bytes left in the area afterwards
};

TEST_F(BufferTest, PieceSizes) {
    const WriteCase cases[] = {
        {"4096 into empty stays", {4096}, {}, 4096},
        {"4097 into empty goes in one call", {4097}, {4097}, 0},
        {"100 then 5000", {100, 5000}, {4096}, 1004},
        {"full area then 1 byte", {4096, 1}, {4096}, 1},
        {"full area then a long run", {4096, 9000}, {4096, 9000}, 0},
        {"small writes gather", {1000, 1000, 1000, 1000, 97}, {4096}, 1},
        {"exactly fills after partial", {96, 4000}, {}, 4096},
        {"zero length into empty", {0}, {}, 0},
    };
    // The rule is that an area filled to the brim waits, and only a further byte sends it out. For
    // {100, 5000} the second write tops up the area with 3996 bytes, hands over 4096 and keeps the
    // other 1004. For {4096, 9000} the full area leaves first, and the 9000 bytes then go straight
    // to the host in one call.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        imotest::RecordingEngine e;
        ImoBuffer b{};
        ImoBufferInit(&b, e.Host());
        std::string all;
        char fill = 'a';
        for (size_t n : c.writes) {
            // A letter of its own for each write makes a lost, doubled or swapped run visible in
            // the final comparison.
            std::string s(n, fill++);
            all += s;
            EXPECT_EQ(ImoBufferWrite(&b, s.data(), s.size()), 1);
        }
        // These two checks have to come before the flush, which hands the remainder over as well.
        EXPECT_EQ(e.writeSizes, c.handed);
        EXPECT_EQ(b.ulUsed, c.left);
        EXPECT_EQ(ImoBufferFlush(&b), 1);
        EXPECT_EQ(e.data, all) << "bytes leave in the order written";
    }
}

// A full area is sent out by the next byte, not by the next call, so a write of length zero has to
// leave it alone and still report success.
TEST_F(BufferTest, ZeroLengthIntoFullAreaHandsNothingOver) {
    std::string s = Bytes(4096);
    ASSERT_EQ(ImoBufferWrite(&buf, s.data(), s.size()), 1);
    EXPECT_EQ(ImoBufferWrite(&buf, s.data(), 0), 1);
    EXPECT_TRUE(eng.writeSizes.empty());
    EXPECT_EQ(buf.ulUsed, 4096u);
}

TEST_F(BufferTest, FailedHandOverSilencesEverything) {
    // The first hand-over fails with -42. 5000 bytes into an empty area exceed 4096 and go out at
    // once, so the write itself meets the failure and not a later flush.
    eng.FailCall("ImxJobDataWrite", 1, -42);
    std::string s = Bytes(5000);
    EXPECT_EQ(ImoBufferWrite(&buf, s.data(), s.size()), 0);
    EXPECT_EQ(buf.iStatus, -42);
    EXPECT_EQ(ImoBufferWrite(&buf, "a", 1), 0);
    // The stored status is what counts here: even an empty write, which succeeds on a healthy
    // buffer, returns 0 now.
    EXPECT_EQ(ImoBufferWrite(&buf, s.data(), 0), 0);
    EXPECT_EQ(ImoBufferWriteString(&buf, "x%d", 1), 0);
    EXPECT_EQ(ImoBufferFlush(&buf), 0);
    EXPECT_EQ(eng.Count("ImxJobDataWrite"), 1) << "nothing more reaches the host";
    EXPECT_TRUE(eng.data.empty());
    ImoBufferInit(&buf, eng.Host());  // set up again: the status is cleared
    EXPECT_EQ(buf.iStatus, 0);
}

// A failed flush does not reset the fill count. The status takes the host's value as it is, and a
// positive value such as 5 is a failure just like a negative one.
TEST_F(BufferTest, FailedFlushKeepsTheBytes) {
    ImoBufferWrite(&buf, "abc", 3);
    eng.FailCall("ImxJobDataWrite", 1, 5);
    EXPECT_EQ(ImoBufferFlush(&buf), 0);
    EXPECT_EQ(buf.ulUsed, 3u);
    EXPECT_EQ(buf.iStatus, 5);
}

TEST_F(BufferTest, WriteStringFormatsAndCutsAt511) {
    EXPECT_EQ(ImoBufferWriteString(&buf, "@PJL SET QTY=%d\r\n", 3), 1);
    std::string big(600, 'q');
    // Formatted text is cut after 511 characters and the call still returns 1, so a caller is not
    // told that 89 of these 600 characters were dropped.
    EXPECT_EQ(ImoBufferWriteString(&buf, "%s", big.c_str()), 1);
    ImoBufferFlush(&buf);
    EXPECT_EQ(eng.data, "@PJL SET QTY=3\r\n" + std::string(511, 'q'));
}

// The encoder asks for its first area with a null pointer and size 0. Later calls hand back the
// number of bytes filled, and that number decides whether the sequence goes on or ends.
TEST(EncDataCb, FollowsTheAreaProtocol) {
    ImoEncQueue q{};
    uint8_t *area = nullptr;
    uint64_t size = 0;
    uintptr_t r = ImoBufferEncDataCb(&q, &area, &size);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(r, reinterpret_cast<uintptr_t>(area));
    EXPECT_EQ(q.pHead, q.pTail);
    // A full area: the next node is handed out.
    uint8_t *first = area;
    size = 32768;
    ImoBufferEncDataCb(&q, &area, &size);
    EXPECT_NE(area, first);
    EXPECT_EQ(size, 32768u);
    // The filled size is stored in the node that was handed back, while the new open node is
    // appended as the tail.
    EXPECT_EQ(q.pHead->ulSize, 32768u);
    EXPECT_EQ(q.pHead->pNext, q.pTail);
    // A short area closes the sequence and leaves area and size as they are.
    uint8_t *second = area;
    size = 10;
    // A size below 32768 means that the encoder is done: the call returns 1 in place of an address
    // and appends no node. The tail now has a size other than zero, which marks it as closed.
    EXPECT_EQ(ImoBufferEncDataCb(&q, &area, &size), 1u);
    EXPECT_EQ(area, second);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(q.pTail->ulSize, 10u);
    imo::EncodeQueueClear(&q);
    EXPECT_EQ(q.pHead, nullptr);
    EXPECT_EQ(q.pTail, nullptr);
}

TEST(EncDataCbDeathTest, HandingBackWithoutAnOpenNodeStops) {
    ImoEncQueue q{};
    uint8_t dummy[4];
    uint8_t *area = dummy;
    uint64_t size = 4;
    // Bytes can only be handed back to an open tail, one whose size is still 0, and this queue has
    // no node at all. The expected text is the asserted condition itself, so rewording that
    // condition means changing it here too.
    EXPECT_DEATH(ImoBufferEncDataCb(&q, &area, &size), "pQueue->pTail && !pQueue->pTail->ulSize");
}

// Builds a queue of nodes of the given sizes, node k filled with byte 'A'+k and
// the bytes beyond its size with 0xEE (stale memory).
void FillQueue(ImoEncQueue *q, const std::vector<uint64_t> &sizes) {
    char c = 'A';
    for (uint64_t s : sizes) {
        // Allocation appends the node to the queue, so the sizes end up in list order. A size must
        // not exceed the node's data area, because the fill below does not check it.
        ImoEncNode *n = ImoBufferEncNodeAlloc(q);
        std::memset(n->aData, 0xEE, sizeof n->aData);
        std::memset(n->aData, c++, s);
        n->ulSize = s;
    }
}

struct QueueCase {
    const char *label;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> announced;
};

// With JBIG the first and the last node are padded to a multiple of 4 and nodes between them keep
// their size. In {20, 7, 13} the first is a multiple already, 7 stays and 13 becomes 16. A single
// node is first and last at once and is padded once, from 18 to 20.
TEST(EncodeQueueWrite, JbigAnnouncesEveryNodeAndPadsFirstAndLast) {
    const QueueCase cases[] = {
        {"one node of 18", {18}, {20}},
        {"32768, 32768, 5", {32768, 32768, 5}, {32768, 32768, 8}},
        {"odd middle nodes keep their size", {20, 7, 13}, {20, 7, 16}},
        {"multiple of 4 unchanged", {16}, {16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        imotest::RecordingEngine eng;
        kvDevice_t dev{};
        ImoBufferInit(&dev.buffer, eng.Host());
        dev.uCompression = KV_COMPRESS_JBIG;
        FillQueue(&dev.aQueue[0], c.sizes);
        imo::EncodeQueueWrite(&dev, &dev.aQueue[0]);
        ImoBufferFlush(&dev.buffer);
        // Writing also empties the queue, so it can take new nodes straight away.
        EXPECT_EQ(dev.aQueue[0].pHead, nullptr);
        EXPECT_EQ(dev.aQueue[0].pTail, nullptr);
        std::string expect;
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            expect += "@PJL SET IMAGELEN=" + std::to_string(c.announced[k]) + "\r\n";
            // Each node gives a length line, its own bytes and then the pad. The announced length
            // includes the pad: for 18 bytes the line says 20 and two zero bytes follow.
            expect += std::string(c.sizes[k], static_cast<char>('A' + k));
            expect += std::string(c.announced[k] - c.sizes[k], '\0');  // zero pad, never stale bytes
        }
        EXPECT_EQ(imotest::Printable(eng.data), imotest::Printable(expect));
    }
}

TEST(EncodeQueueWrite, FlateWritesBytesOnlyAndEmptyQueueWritesNothing) {
    imotest::RecordingEngine eng;
    kvDevice_t dev{};
    ImoBufferInit(&dev.buffer, eng.Host());
    dev.uCompression = KV_COMPRESS_FLATE;
    // The queue is still empty here. Had this call written anything, it would stand in front of
    // the first A in the comparison below.
    imo::EncodeQueueWrite(&dev, &dev.aQueue[0]);
    FillQueue(&dev.aQueue[0], {3, 5});
    imo::EncodeQueueWrite(&dev, &dev.aQueue[0]);
    ImoBufferFlush(&dev.buffer);
    EXPECT_EQ(eng.data, "AAABBBBB");
}

}  // namespace
