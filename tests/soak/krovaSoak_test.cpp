// Soak tests: many A4 pages at 600 dpi through the module in this process
// (with our engine) and through the filter program, SOAK_PAGES of them (50 by
// default). Between page 10 and the last page the resident memory may grow by
// at most 1 %, its anonymous part and the PAL heap's bytes in use may change
// by at most 1 %, and the open descriptors not at all; after the module ends,
// the heap holds what it held before it began.
// Under the sanitizers, and under valgrind (SOAK_NO_RSS), the resident memory
// is the tool's and is not bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "soakRun.h"

namespace {

int Pages() {
    const char *p = std::getenv("SOAK_PAGES");
    const int n = p != nullptr ? std::atoi(p) : 50;
    return n > imotest::soak::kEarlyPage ? n : imotest::soak::kEarlyPage + 1;
}

// Why resident memory is not bounded in this run, or empty when it is.
std::string RssUnbounded() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "a sanitizer's shadow memory and quarantine";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return "a sanitizer's shadow memory and quarantine";
#endif
#endif
    if (std::getenv("SOAK_NO_RSS") != nullptr) return "SOAK_NO_RSS is set (valgrind)";
    return "";
}

void ExpectSteady(const imotest::soak::Result &r, bool bHeap) {
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.early.page, imotest::soak::kEarlyPage);
    ASSERT_EQ(r.last.page, r.pages);
    EXPECT_GT(r.early.fds, 0);
    EXPECT_EQ(r.last.fds, r.early.fds) << "descriptors opened and not closed";
    if (bHeap) {
        EXPECT_GT(r.early.heapBytes, 0u);
        EXPECT_LE(std::fabs(imotest::soak::Change(r.early.heapBytes, r.last.heapBytes)), 0.01)
            << "PAL heap " << r.early.heapBytes << " B at page 10, " << r.last.heapBytes << " B at the end";
        EXPECT_EQ(r.heapAfter, r.heapBefore) << "the module left bytes on the PAL heap";
    }
    const std::string why = RssUnbounded();
    if (!why.empty()) {
        std::printf("resident memory not bounded: %s\n", why.c_str());
        return;
    }
    // All resident memory may not grow by more than 1 %; it may shrink when
    // the kernel drops file pages (program text) under memory pressure. The
    // anonymous part, which a leak would grow, stays within 1 % either way.
    EXPECT_GT(r.early.rssKb, 0u);
    EXPECT_LE(imotest::soak::Change(r.early.rssKb, r.last.rssKb), 0.01)
        << "resident " << r.early.rssKb << " kB at page 10, " << r.last.rssKb << " kB at the end";
    EXPECT_GT(r.early.anonKb, 0u);
    EXPECT_LE(std::fabs(imotest::soak::Change(r.early.anonKb, r.last.anonKb)), 0.01)
        << "anonymous resident " << r.early.anonKb << " kB at page 10, " << r.last.anonKb << " kB at the end";
}

TEST(Soak, ModuleKeepsMemoryAndDescriptors) {
    const imotest::soak::Result r = imotest::soak::RunModule(Pages());
    imotest::soak::Print("module", r);
    ExpectSteady(r, true);
}

TEST(Soak, FilterKeepsMemoryAndDescriptors) {
    const char *build = std::getenv("IMO_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "IMO_BUILD_DIR is not set";
    const imotest::soak::Result r = imotest::soak::RunFilter(std::string(build) + "/bin/rastertokrova",
                                                             std::string(build) + "/ppd/krova.ppd", Pages());
    imotest::soak::Print("filter", r);
    ExpectSteady(r, false);
}

}  // namespace
