// Tests of the PAL INI getters: syntax edge cases as a table, the integer
// forms with and without symbols, defaults, cut strings and file errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "palIni.h"
#include "palMemory.h"

namespace {

// Feeds small INI texts to the PAL getters through real files. TempIni writes its text to a new
// temporary file, the test passes the path to a getter, and the destructor deletes the file when
// the test or table row ends. The tests check both the return code and the output argument, which
// is set to a known value first where it must show whether the getter wrote to it.
struct TempIni {
    std::string path;
    explicit TempIni(const std::string &text) {
        // mkstemp replaces the X characters in place, so the name has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/palIniXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        path = name;
    }
    ~TempIni() { std::remove(path.c_str()); }
};

// One row of the syntax table. A null value means the getter must leave the output buffer as it
// was; code is checked in both situations.
struct StringCase {
    const char *label;
    const char *text;
    const char *section;
    const char *key;
    int32_t code;
    const char *value;  // expected text when found
};

TEST(PalIni, SyntaxTable) {
    const StringCase cases[] = {
        {"plain", "[s]\nk=v\n", "s", "k", 0, "v"},
        {"no final line feed", "[s]\nk=last", "s", "k", 0, "last"},
        {"CR LF lines", "[s]\r\nk = v v \r\nx=1\r\n", "s", "k", 0, "v v"},
        {"indentation and blanks in brackets", "  [  s  ]  rest\n\t k\t=\t v\n", "s", "k", 0, "v"},
        {"remark stays in the value", "[s]\nk=v ; remark\n", "s", "k", 0, "v ; remark"},
        {"value with =", "[s]\nk=a=b\n", "s", "k", 0, "a=b"},
        {"comment lines", "; c\n;c2\n[s]\n; k=no\nk=yes\n", "s", "k", 0, "yes"},
        {"first duplicate section wins", "[s]\nk=1\n[s]\nk=2\n", "s", "k", 0, "1"},
        {"first duplicate key wins", "[s]\nk=1\nk=2\n", "s", "k", 0, "1"},
        {"case-sensitive section", "[S]\nk=v\n", "s", "k", PAL_INI_NOT_FOUND, nullptr},
        {"case-sensitive key", "[s]\nK=v\n", "s", "k", PAL_INI_NOT_FOUND, nullptr},
        {"key before the first header", "k=v\n[s]\n", "s", "k", PAL_INI_NOT_FOUND, nullptr},
        {"bracket line without ] ends the section", "[s]\n[broken\nk=v\n", "s", "k", PAL_INI_NOT_FOUND, nullptr},
        {"empty name is no header", "[]\nk=v\n[s]\nk=w\n", "s", "k", 0, "w"},
        {"key line without value", "[s]\nk=   \n", "s", "k", PAL_INI_NO_VALUE, nullptr},
        {"line starting with = skipped", "[s]\n=x\nk=v\n", "s", "k", 0, "v"},
        {"empty key", "[s]\nk=v\n", "s", "", PAL_INI_NOT_FOUND, nullptr},
        {"empty section", "[s]\nk=v\n", "", "k", PAL_INI_NOT_FOUND, nullptr},
        {"next section ends the search", "[s]\na=1\n[t]\nk=v\n", "s", "k", PAL_INI_NOT_FOUND, nullptr},
    };
    // Each row gets its own file, so no row sees another's text, and the label is attached to a
    // failure through SCOPED_TRACE.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempIni f(c.text);
        // No default is passed below, so a lookup that finds nothing must leave this text
        // standing. That tells an untouched buffer from one set to an empty string.
        char out[64] = "untouched";
        EXPECT_EQ(PalIniFileGetString(f.path.c_str(), c.section, c.key, out, sizeof out, nullptr), c.code);
        EXPECT_STREQ(out, c.value ? c.value : "untouched");
    }
}

TEST(PalIni, IntegersSymbolsAndDefaults) {
    TempIni f("[s]\nflags=FLAG_A | 0x10 | FLAG_B\nhex=0x10\nneg=-5\nempty=\nunknown=NOPE|FLAG_B\n");
    // The getter receives no count, so the entry with the null name marks the end of the list.
    const PalIniSymbol syms[] = {{"FLAG_A", 0x1}, {"FLAG_B", 0x100}, {nullptr, 0}};
    int32_t v = 0;
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "flags", &v, syms, nullptr), 0);
    // The parts are combined bit by bit: 0x1 | 0x10 | 0x100 is 0x111.
    EXPECT_EQ(v, 0x111);
    // Without a symbol list, reading "0x10" as decimal stops at the 'x' and leaves 0, yet the code
    // still reports success. With a list the same text gives 16.
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "hex", &v, nullptr, nullptr), 0);
    EXPECT_EQ(v, 0) << "decimal only without symbols";
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "hex", &v, syms, nullptr), 0);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "neg", &v, nullptr, nullptr), 0);
    EXPECT_EQ(v, -5);
    // A name that is not in the list adds nothing and is no error, so only FLAG_B's 0x100 remains.
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "unknown", &v, syms, nullptr), 0);
    EXPECT_EQ(v, 0x100);
    const int32_t def = 77;
    // The variable is reset to 1 before each of these calls, so 77 proves that the default was
    // written and 1 that nothing was. A default does not turn the code into success: a missing key
    // and an empty value keep their own codes.
    v = 1;
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "missing", &v, nullptr, &def), PAL_INI_NOT_FOUND);
    EXPECT_EQ(v, 77);
    v = 1;
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "empty", &v, nullptr, &def), PAL_INI_NO_VALUE);
    EXPECT_EQ(v, 77);
    v = 1;
    EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "missing", &v, nullptr, nullptr), PAL_INI_NOT_FOUND);
    EXPECT_EQ(v, 1);
}

TEST(PalIni, SymbolTokensFromTwoThreads) {
    TempIni f("[s]\nflags=FLAG_A | FLAG_B | 0x20\n");
    const PalIniSymbol syms[] = {{"FLAG_A", 0x1}, {"FLAG_B", 0x100}, {nullptr, 0}};
    // Both threads split the same value into tokens at once. Any tokenizer state shared between
    // them could lose or mix parts, and the result would differ from 0x1 | 0x100 | 0x20 = 0x121.
    // The lambda refers to locals of the test, so both joins must come before the end of the
    // scope.
    auto run = [&] {
        for (int i = 0; i < 500; ++i) {
            int32_t v = 0;
            EXPECT_EQ(PalIniFileGetInt(f.path.c_str(), "s", "flags", &v, syms, nullptr), 0);
            EXPECT_EQ(v, 0x121);
        }
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
}

TEST(PalIni, StringsCutAllocatedAndFileErrors) {
    TempIni f("[s]\nk=abcdef\n");
    // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc". A cut
    // still returns 0, so the code does not tell the caller that text was lost.
    char out[4];
    EXPECT_EQ(PalIniFileGetString(f.path.c_str(), "s", "k", out, sizeof out, nullptr), 0);
    EXPECT_STREQ(out, "abc");
    char def[16];
    EXPECT_EQ(PalIniFileGetString(f.path.c_str(), "s", "x", def, sizeof def, "fallback"), PAL_INI_NOT_FOUND);
    EXPECT_STREQ(def, "fallback");
    char *p = nullptr;
    EXPECT_EQ(PalIniFileGetStringAlloc(f.path.c_str(), "s", "k", &p), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdef");
    // The allocated string belongs to the caller and goes back through PalFree. The pointer is
    // then cleared so that the failing lookup below can be seen to hand out nothing.
    PalFree(p);
    p = nullptr;
    EXPECT_EQ(PalIniFileGetStringAlloc(f.path.c_str(), "s", "x", &p), PAL_INI_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(PalIniFileSectionExists(f.path.c_str(), "s"), 1);
    EXPECT_EQ(PalIniFileSectionExists(f.path.c_str(), "t"), 0);
    EXPECT_EQ(PalIniFileSectionExists("/nonexistent/x.ini", "s"), 0);

    // A file error is returned without touching any output, defaults included.
    const int32_t d = 5;
    int32_t v = 9;
    // The code for an unreadable file must differ from both success and "not found", and the
    // string getter below must return the same one. PalIniFileSectionExists has no such code and
    // answers 0.
    int32_t err = PalIniFileGetInt("/nonexistent/x.ini", "s", "k", &v, nullptr, &d);
    EXPECT_NE(err, 0);
    EXPECT_NE(err, PAL_INI_NOT_FOUND);
    EXPECT_EQ(v, 9);
    char keep[8] = "keep";
    EXPECT_EQ(PalIniFileGetString("/nonexistent/x.ini", "s", "k", keep, sizeof keep, "def"), err);
    EXPECT_STREQ(keep, "keep");
}

}  // namespace
