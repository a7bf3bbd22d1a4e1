// pilDynLib_test: loading a library, finding an entry, the failure results and
// error texts, the wide path conversion; and the processor queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "palServices.h"

namespace {

constexpr const char *kLib = "libz.so.1";

TEST(PilDynLib, LoadEntryUnload) {
    void *lib = nullptr;
    // Starting from a non-null marker means the later null check proves that a successful call
    // clears the error pointer.
    const char *err = "unset";
    ASSERT_EQ(PalDynLibLoadA(kLib, &lib, &err), 0);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(err, nullptr);

    void *entry = nullptr;
    err = "unset";
    ASSERT_EQ(PalDynLibEntry(lib, "zlibVersion", &entry, &err), 0);
    EXPECT_EQ(err, nullptr);
    // The value from PalDynLibEntry is not called directly; PalDynLibEntryAddress turns it into
    // the address to cast.
    auto version = reinterpret_cast<const char *(*)()>(PalDynLibEntryAddress(entry));
    EXPECT_EQ(std::string(version()).substr(0, 1), "1");

    err = "unset";
    // entry still holds the zlibVersion result here, so the null check below shows that a failed
    // lookup overwrites it.
    EXPECT_EQ(PalDynLibEntry(lib, "noSuchEntryHere", &entry, &err), -1);
    EXPECT_EQ(entry, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err).find("noSuchEntryHere"), std::string::npos) << err;

    err = "unset";
    EXPECT_EQ(PalDynLibUnload(lib, &err), 0);
    EXPECT_EQ(err, nullptr);
}

TEST(PilDynLib, LoadFailure) {
    // A non-null start value makes the null check meaningful: a failed load must reset the handle.
    void *lib = reinterpret_cast<void *>(1);
    const char *err = nullptr;
    EXPECT_EQ(PalDynLibLoadA("/nonexistent/libnothing.so", &lib, &err), -1);
    EXPECT_EQ(lib, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err).find("libnothing"), std::string::npos) << err;
    EXPECT_EQ(PalDynLibLoadA("/nonexistent/libnothing.so", &lib, nullptr), -1);  // no error text asked for
}

TEST(PilDynLib, WidePath) {
    void *lib = nullptr;
    const char *err = "unset";
    ASSERT_EQ(PalDynLibLoadW(L"libz.so.1", &lib, &err), 0);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(PalDynLibUnload(lib, nullptr), 0);

    // Result 31 marks a path that fails conversion, while -1 comes from the load itself: 300
    // characters give 31, but 259, or 260 with the terminator, get as far as loading.
    const std::wstring longPath(300, L'a');
    EXPECT_EQ(PalDynLibLoadW(longPath.c_str(), &lib, &err), 31);
    const std::wstring fits(259, L'a');  // converts, then simply fails to load
    EXPECT_EQ(PalDynLibLoadW(fits.c_str(), &lib, &err), -1);
    EXPECT_EQ(PalDynLibLoadW(L"lib\u20ac.so", &lib, &err), 31);  // not convertible in the C locale
}

TEST(PilCpu, Queries) {
    EXPECT_EQ(PalCpuCapsGet(), 0u);
    // The expected count is of processors online now, not those configured, so it can differ
    // between machines.
    EXPECT_EQ(PalCpuCountGet(), static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(PalCpuCountGet(), 1);
}

}  // namespace
