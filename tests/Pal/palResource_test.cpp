// Tests of the resource loaders: numbered and named paths, the default base
// directory, exact bytes, wide forms, failures and the path length limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "palMemory.h"
#include "palResource.h"

namespace {

struct ResourceDir : ::testing::Test {
    std::string base;
    void SetUp() override {
        char name[] = "/tmp/palRscXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        mkdir((base + "/Profiles").c_str(), 0755);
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
    EXPECT_EQ(PalResourceLoadIntA(nullptr, nullptr, "Profiles", 7, &p, &n), 0);
    PalResourceUnload(p);
    EXPECT_EQ(PalResourceLoadIntA("", nullptr, "Profiles", 7, &p, &n), 0);
    PalResourceUnload(p);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ResourceDir, FailuresLeaveNothing) {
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

}  // namespace
