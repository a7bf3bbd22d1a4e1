// Tests of the resource loaders: numbered and named paths, the default base
// directory, exact bytes, wide forms, failures, the path length limit, and how
// a load ends when the system's reads come up short or are interrupted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "palMemory.h"
#include "palResource.h"
#include "readFault.h"

namespace {

// Each test gets its own temporary directory holding three small resource files, and loads from it
// by number or by name through the narrow and wide loaders. A successful load hands back a buffer
// and its size, which the tests compare with the bytes written and then release with
// PalResourceUnload before the pointer is reused. Failing loads must clear both outputs. SetUp
// must finish before any path is built from the base directory, and TearDown removes the whole
// tree.
struct ResourceDir : ::testing::Test {
    std::string base;
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the name has to be a writable array.
        char name[] = "/tmp/palRscXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        mkdir((base + "/Profiles").c_str(), 0755);
        // The explicit length of 8 (three bytes and "seven") keeps the leading zero byte, where a
        // plain C string would end at once. Number 7 is looked up with three digits, as 007.
        Put("/Profiles/resource007.dat", std::string("\x00\x01\x02seven", 8));
        Put("/Profiles/resource1234.dat", "wide number");
        Put("/Profiles/sGray.icm", "gray");
    }
    void TearDown() override { std::system(("rm -rf " + base).c_str()); }
    void Put(const std::string &rel, const std::string &bytes) {
        FILE *f = std::fopen((base + rel).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

TEST_F(ResourceDir, NumberedAndNamed) {
    void *p = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(PalResourceLoadIntA(base.c_str(), "unused", "Profiles", 7, &p, &n), 0);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(static_cast<char *>(p), n), std::string("\x00\x01\x02seven", 8));
    PalResourceUnload(p);
    // Numbers above three digits are used whole, and a null size pointer is accepted.
    ASSERT_EQ(PalResourceLoadIntA(base.c_str(), nullptr, "Profiles", 1234, &p, nullptr), 0);
    PalResourceUnload(p);
    ASSERT_EQ(PalResourceLoadStrA(base.c_str(), nullptr, "Profiles", "sGray.icm", &p, &n), 0);
    EXPECT_EQ(std::string(static_cast<char *>(p), n), "gray");
    PalResourceUnload(p);
    std::wstring wbase(base.begin(), base.end());
    ASSERT_EQ(PalResourceLoadStrW(wbase.c_str(), nullptr, L"Profiles", L"sGray.icm", &p, &n), 0);
    EXPECT_EQ(n, 4u);
    PalResourceUnload(p);
    ASSERT_EQ(PalResourceLoadIntW(wbase.c_str(), nullptr, L"Profiles", 7, &p, &n), 0);
    EXPECT_EQ(n, 8u);
    PalResourceUnload(p);
}

TEST_F(ResourceDir, DefaultBaseIsTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(base.c_str()), 0);
    void *p = nullptr;
    uint64_t n = 0;
    // These checks don't stop the test on failure, so the working directory, which belongs to the
    // whole process, is still restored below.
    EXPECT_EQ(PalResourceLoadIntA(nullptr, nullptr, "Profiles", 7, &p, &n), 0);
    PalResourceUnload(p);
    EXPECT_EQ(PalResourceLoadIntA("", nullptr, "Profiles", 7, &p, &n), 0);
    PalResourceUnload(p);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ResourceDir, FailuresLeaveNothing) {
    // The outputs start as values no failed load should return, so an output left untouched is
    // told apart from one that was cleared.
    void *p = reinterpret_cast<void *>(1);
    uint64_t n = 99;
    EXPECT_NE(PalResourceLoadIntA(base.c_str(), nullptr, "Profiles", 8, &p, &n), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    std::string longName(300, 'a');
    p = reinterpret_cast<void *>(1);
    EXPECT_EQ(PalResourceLoadStrA(base.c_str(), nullptr, "Profiles", longName.c_str(), &p, &n), 132);
    EXPECT_EQ(p, nullptr);
    std::wstring wlong(300, L'a');
    EXPECT_EQ(PalResourceLoadStrW(L".", nullptr, L"Profiles", wlong.c_str(), &p, &n), 132);
}

// The limit counts the path's characters: 260 are tried (and not found here),
// 261 are refused before any file is opened.
TEST_F(ResourceDir, PathLimitIsTwoHundredSixtyCharacters) {
    void *p = nullptr;
    uint64_t n = 0;
    const std::string prefix = base + "/Profiles/";
    for (size_t length : {size_t{260}, size_t{261}}) {
        SCOPED_TRACE(length);
        // The prefix is 27 characters (17 for the base, 10 for "/Profiles/"), so the names have
        // 233 and 234. Both stay below the usual 255 limit for one name, so the 260 case gives
        // ENOENT (2) and not a name-too-long error.
        std::string name(length - prefix.size(), 'n');
        int32_t err = PalResourceLoadStrA(base.c_str(), nullptr, "Profiles", name.c_str(), &p, &n);
        EXPECT_EQ(err, length == 260 ? 2 : 132);
        EXPECT_EQ(p, nullptr);
    }
    std::wstring wname(261 - prefix.size(), L'n'), wbase(base.begin(), base.end());
    EXPECT_EQ(PalResourceLoadStrW(wbase.c_str(), nullptr, L"Profiles", wname.c_str(), &p, &n), 132);
}

// A read that comes up short ends the file: the load keeps what it read. A
// partial read is continued; an interrupted read fails the load with EINTR
// and leaves nothing.
TEST_F(ResourceDir, ShortAndInterruptedReads) {
    const std::string bytes(1000, 'r');
    Put("/Profiles/resource042.dat", bytes);
    struct Case {
        const char *name;
        imotest::ReadFault fault;
        int32_t err;
        uint64_t size;
    } cases[] = {
        {"short", imotest::ReadFault::kShortThenEnd, 0, 400},
        {"partial", imotest::ReadFault::kPartial, 0, 1000},
        {"interrupted", imotest::ReadFault::kInterrupt, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *p = reinterpret_cast<void *>(1);
        uint64_t n = 99;
        // The scope is rebuilt for each case, so one fault ends before the next begins. With the
        // 400 given here, the short case keeps 400 of the 1000 bytes and the partial case goes on
        // to all 1000.
        imotest::ReadFaultScope fault(base + "/Profiles/resource042.dat", c.fault, 400);
        EXPECT_EQ(PalResourceLoadIntA(base.c_str(), nullptr, "Profiles", 42, &p, &n), c.err);
        // Without a hit the load would have run undisturbed and the case would prove nothing.
        EXPECT_GT(fault.Hits(), 0);
        EXPECT_EQ(n, c.size);
        if (c.err != 0) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(static_cast<char *>(p), n), bytes.substr(0, c.size));
        }
        // After the interrupted case this passes the null pointer that the failed load left.
        PalResourceUnload(p);
    }
}

}  // namespace
