// pilString_test: the one-character code conversion, its thread-local locale
// (the process-wide locale stays untouched, also with other threads converting
// under other locales at the same time).
#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <clocale>
#include <string>
#include <thread>

#include "palServices.h"

namespace {

// Installs a locale for the calling thread only while in scope.
struct ThreadLocale {
    explicit ThreadLocale(const char *name) : loc(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
        if (loc) previous = uselocale(loc);
    }
    ~ThreadLocale() {
        if (loc) {
            uselocale(previous);
            freelocale(loc);
        }
    }
    locale_t loc;
    locale_t previous = static_cast<locale_t>(0);
};

uint32_t Convert(wchar_t c, int32_t codePage = 1252) {
    uint32_t code = 0xDEADBEEF;
    EXPECT_EQ(PalStringConvertUnicode(c, &code, codePage), 1);
    return code;
}

TEST(PilString, ConvertInThreadLocale) {
    const std::string global = setlocale(LC_ALL, nullptr);
    {
        ThreadLocale utf8("C.UTF-8");
        if (!utf8.loc) GTEST_SKIP() << "no C.UTF-8 locale";
        // ".1252" is no locale here: the calling thread's locale converts.
        EXPECT_EQ(Convert(L'A'), 0x41u);
        EXPECT_EQ(Convert(L'\u00e9'), 0xC3A9u);  // two bytes: lead byte high
        EXPECT_EQ(Convert(L'\u20ac'), 0xE2u);    // three bytes: only the first counts
        EXPECT_EQ(Convert(L'\0'), 0u);
    }
    {
        ThreadLocale c("C");
        EXPECT_EQ(Convert(L'A'), 0x41u);
        EXPECT_EQ(Convert(L'\u20ac'), 0u);  // not representable
    }
    EXPECT_EQ(setlocale(LC_ALL, nullptr), global);
}

// Two threads with different locales converting at the same time each get
// their own locale's result, and the process locale never changes.
TEST(PilString, ThreadsDoNotDisturbEachOther) {
    {
        ThreadLocale probe("C.UTF-8");
        if (!probe.loc) GTEST_SKIP() << "no C.UTF-8 locale";
    }
    std::atomic<int> wrong{0};
    auto worker = [&](const char *name, uint32_t expected) {
        ThreadLocale l(name);
        for (int i = 0; i < 20000; ++i) {
            uint32_t code = 0;
            PalStringConvertUnicode(L'\u00e9', &code, 65001);
            if (code != expected) ++wrong;
        }
    };
    const std::string global = setlocale(LC_ALL, nullptr);
    std::thread a(worker, "C.UTF-8", 0xC3A9u);
    std::thread b(worker, "C", 0u);
    for (int i = 0; i < 2000; ++i)
        if (global != setlocale(LC_ALL, nullptr)) ++wrong;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
