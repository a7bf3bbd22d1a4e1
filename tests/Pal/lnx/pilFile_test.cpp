// Tests of the PAL file layer in a private temporary directory.
#include "palFile.h"
#include "pilFileInternal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives each test an empty directory of its own and deletes it afterwards, so a test may assume
// that a name it has not created does not exist. The helpers Put, Get and List go through the PAL
// calls under test rather than through the C library.
class PilFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal. The finished path is then copied into dir_.
        char tmpl[] = "/tmp/pilFileTestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string P(const std::string &name) const { return dir_ + "/" + name; }
    // Widens byte by byte without any locale, which is right for ASCII only. The paths passed in
    // here are ASCII, so the result does not depend on the setlocale calls in the wide tests.
    static std::wstring W(const std::string &s) { return std::wstring(s.begin(), s.end()); }
    // Creates the file or replaces its whole contents, so tests also use it to reset a file. A
    // failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    void Put(const std::string &name, const std::string &bytes) const {
        int64_t h = -1;
        ASSERT_EQ(
            PalFileOpenA(P(name).c_str(), PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_TRUNCATE, &h), 0);
        uint64_t done = 0;
        ASSERT_EQ(PalFileWrite(h, bytes.data(), bytes.size(), &done), 0);
        // The count is checked apart from the result, so a partial write reported as success would
        // still fail here.
        ASSERT_EQ(done, bytes.size());
        ASSERT_EQ(PalFileClose(h), 0);
    }
    // Returns "<missing>" when the file cannot be opened for any reason, which keeps that case
    // distinct from the empty string of an empty file. Reading stops at the first error or at a
    // count of zero, so a read error shows up as shortened contents.
    std::string Get(const std::string &name) const {
        int64_t h = -1;
        if (PalFileOpenA(P(name).c_str(), PAL_FILE_FLAG_READ, &h) != 0) return "<missing>";
        std::string out;
        char buf[1000];
        uint64_t got = 0;
        while (PalFileRead(h, buf, sizeof buf, &got) == 0 && got > 0) out.append(buf, got);
        PalFileClose(h);
        return out;
    }
    // Returns the names in the order the list yields them, and callers compare that order too.
    // Each name is copied into a string before the list is freed.
    std::vector<std::string> List(const char *pattern, int32_t *pErr) const {
        PalFileDirList *list = nullptr;
        *pErr = PalFileDirListA(dir_.c_str(), pattern, &list);
        std::vector<std::string> names;
        if (*pErr != 0) {
            // A failed listing must still write the out pointer, setting it to the sentinel
            // instead of leaving the nullptr given above. EXPECT is used because a fatal ASSERT
            // cannot return from a function that has a result.
            EXPECT_EQ(list, PAL_FILE_DIRLIST_NONE);
            return names;
        }
        while (const char *n = PalFileDirListNextA(list)) names.emplace_back(n);
        PalFileDirListFree(list);
        return names;
    }
    std::string dir_;
};

TEST_F(PilFile, HandlesAndStandardStreams) {
    EXPECT_EQ(PalFileGetInvalid(), -1);
    EXPECT_FALSE(PalFileIsValid(PalFileGetInvalid()));
    // Zero is the descriptor of standard input, so a handle must not be tested for validity by
    // comparing it with zero.
    EXPECT_TRUE(PalFileIsValid(0));
    EXPECT_TRUE(PalFileIsStdin(PalFileGetStdin()));
    EXPECT_TRUE(PalFileIsStdout(PalFileGetStdout()));
    EXPECT_TRUE(PalFileIsStderr(PalFileGetStderr()));
    // 2 is the descriptor of standard error: the test for standard output must look for one exact
    // number, not for any standard stream.
    EXPECT_FALSE(PalFileIsStdout(2));
}

TEST_F(PilFile, ReadWriteSeekSizeTell) {
    Put("a", "0123456789");
    int64_t h = -1;
    ASSERT_EQ(PalFileOpenA(P("a").c_str(), PAL_FILE_FLAG_READWRITE, &h), 0);
    uint64_t size = 0;
    ASSERT_EQ(PalFileSize(h, &size), 0);
    EXPECT_EQ(size, 10u);
    int64_t pos = 0;
    // Ten bytes less three gives position 7, counted from the start of the file.
    ASSERT_EQ(PalFileSeek(h, -3, PAL_FILE_SEEK_END, &pos), 0);
    EXPECT_EQ(pos, 7);
    char buf[8] = {};
    uint64_t got = 0;
    // The buffer asks for 8 bytes but only 3 remain. A short read is a success, and the count
    // alone tells how much of the buffer is filled.
    ASSERT_EQ(PalFileRead(h, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, got), "789");
    ASSERT_EQ(PalFileRead(h, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);  // end of file
    ASSERT_EQ(PalFileSeek(h, 2, PAL_FILE_SEEK_SET, &pos), 0);
    uint64_t put = 0;
    ASSERT_EQ(PalFileWrite(h, "AB", 2, &put), 0);
    // The write moves the shared file position: it started at 2 and put two bytes, so the position
    // is now 4, and the relative seek below goes on from there to 5.
    ASSERT_EQ(PalFileTell(h, &pos), 0);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(PalFileSeek(h, 1, PAL_FILE_SEEK_CUR, &pos), 0);
    EXPECT_EQ(pos, 5);
    errno = 0;
    // 3 is no known origin. The call reports the error in three places at once: the result, errno,
    // and a position of -1 that overwrites the 5 from the seek before.
    EXPECT_EQ(PalFileSeek(h, 0, 3, &pos), 22);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(PalFileFlush(h), 0);
    EXPECT_EQ(PalFileClose(h), 0);
    // Bytes 2 and 3 were overwritten in place: "01", then "AB", then the untouched "456789".
    // Opening with read and write access alone does not cut the file.
    EXPECT_EQ(Get("a"), "01AB456789");
    // The handle was closed above, and Get has since closed the file it opened, so this number
    // names no open descriptor and the second close reports EBADF.
    EXPECT_EQ(PalFileClose(h), EBADF);
}

TEST_F(PilFile, OpenFlagsTable) {
    // One open call per row: whether the file exists beforehand with the contents "old", the
    // flags, the expected result, and what Get must return afterwards. An `after` of "<missing>"
    // means that no file may have been created.
    struct Case {
        const char *label;
        bool exists;
        uint32_t flags;
        int32_t result;
        const char *after;  // contents afterwards
    } cases[] = {
        {"read missing", false, PAL_FILE_FLAG_READ, ENOENT, "<missing>"},
        {"access 0 reads", true, 0, 0, "old"},
        {"write existing keeps", true, PAL_FILE_FLAG_WRITE, 0, "old"},
        {"create missing", false, PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_CREATE, 0, ""},
        {"truncate", true, PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_TRUNCATE, 0, ""},
        {"exclusive existing", true, 0x52, EEXIST, "old"},
        {"0x33 existing", true, 0x33, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets its own file, so the rows cannot affect each other. The label "read
        // missing" becomes "f_read_missing".
        std::string name = std::string("f_") + c.label;
        for (char &ch : name) ch = ch == ' ' ? '_' : ch;
        if (c.exists) Put(name, "old");
        // Set anew for every row, so that the check for -1 after a failure cannot be met or spoilt
        // by the handle of an earlier row.
        int64_t h = -1;
        EXPECT_EQ(PalFileOpenA(P(name).c_str(), c.flags, &h), c.result);
        if (c.result == 0) {
            // Descriptors 0 to 2 belong to the standard streams, and Linux hands out the lowest
            // free number, so a newly opened file gets 3 or more.
            EXPECT_GE(h, 3);
            PalFileClose(h);
        } else {
            EXPECT_EQ(h, -1);  // the handle is written on success only
        }
        EXPECT_EQ(Get(name), c.after);
    }
    // New files get mode 0644 (under the usual umask 022).
    mode_t old = umask(022);
    int64_t h = -1;
    ASSERT_EQ(PalFileOpenA(P("mode").c_str(), 0x12, &h), 0);
    PalFileClose(h);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(P("mode").c_str(), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also carries, leaving only the
    // permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A file created with the private flag gets mode 0600 whatever the umask; the
// flag leaves the mode of an existing file alone.
TEST_F(PilFile, PrivateFlagCreatesOwnerOnlyFiles) {
    // With a umask of 0 nothing is taken away from the requested mode, so the 0600 checked below
    // must come from the open call itself.
    const mode_t old = umask(0);
    int64_t h = -1;
    ASSERT_EQ(
        PalFileOpenA(P("private").c_str(), PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_PRIVATE, &h), 0);
    PalFileClose(h);
    Put("shared", "x");
    // Put ran under the zero umask, so the mode is set explicitly to a known value that differs
    // from 0600. A private open that changed an existing file would then be noticed.
    ASSERT_EQ(chmod(P("shared").c_str(), 0644), 0);
    ASSERT_EQ(PalFileOpenA(P("shared").c_str(), PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_PRIVATE, &h),
              0);
    PalFileClose(h);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(P("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(P("shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Unique private directories: a new name each time, mode 0700, below an
// absolute base only, and the path must fit the caller's buffer.
TEST_F(PilFile, UniqueDirectories) {
    char a[260], b[260];
    const mode_t old = umask(0);
    ASSERT_EQ(pil::FileDirCreateUnique(a, sizeof a, dir_.c_str(), "d."), 0);
    // Two trailing slashes on the base must collapse into one separator, since both results are
    // checked against the same prefix and length below.
    ASSERT_EQ(pil::FileDirCreateUnique(b, sizeof b, (dir_ + "//").c_str(), "d."), 0);
    umask(old);
    EXPECT_STRNE(a, b);
    for (const char *d : {a, b}) {
        std::string path = d;
        EXPECT_EQ(path.rfind(dir_ + "/d.", 0), 0u) << path;
        // Nine characters follow the base: one slash, the two of the prefix "d.", and six that
        // make the name unique.
        EXPECT_EQ(path.size(), dir_.size() + 9) << path;
        struct stat st;
        // lstat does not follow links, so a symbolic link to a directory would fail the check for
        // a real one.
        ASSERT_EQ(lstat(d, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // Failing calls. The result needs the base plus 9 characters and a terminator, so a buffer of
    // the base plus 8 is too small. The 301-character base would fit its 400-byte buffer with 310
    // characters and is still refused, so the length of the base has a limit of its own.
    struct Case {
        const char *label;
        std::string base;
        size_t size;
        int32_t result;
    } cases[] = {
        {"relative base", "relative", 260, 22},
        {"empty base", "", 260, 22},
        {"buffer too small", dir_, dir_.size() + 8, 132},
        {"missing base", dir_ + "/missing", 260, ENOENT},
        {"base too long", "/" + std::string(300, 'x'), 400, 132},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The marker text shows that a failing call leaves the caller's buffer untouched, even
        // where the failure comes late, as with a missing base.
        char out[400] = "unchanged";
        EXPECT_EQ(pil::FileDirCreateUnique(out, c.size, c.base.c_str(), "d."), c.result);
        EXPECT_STREQ(out, "unchanged");
    }
}

TEST_F(PilFile, AppendWritesAtTheEnd) {
    Put("log", "one");
    int64_t h = -1;
    ASSERT_EQ(PalFileOpenA(P("log").c_str(), PAL_FILE_FLAG_WRITE | PAL_FILE_FLAG_APPEND, &h), 0);
    uint64_t put = 0;
    // No seek comes before the write. A plain write open starts at position 0 and would turn "one"
    // into "two"; the append flag moves the write to the end.
    ASSERT_EQ(PalFileWrite(h, "two", 3, &put), 0);
    PalFileClose(h);
    EXPECT_EQ(Get("log"), "onetwo");
}

TEST_F(PilFile, DeleteAfterOpenLeavesAWorkingNamelessFile) {
    int64_t h = -1;
    ASSERT_EQ(PalFileOpenA(P("gone").c_str(), 0x33 | PAL_FILE_FLAG_DELETE, &h), 0);
    // The name is gone as soon as the open returns. Linux keeps the file itself until its last
    // descriptor is closed, so the calls below still work through h.
    EXPECT_FALSE(PalFileIsRegularA(P("gone").c_str()));
    uint64_t n = 0;
    ASSERT_EQ(PalFileWrite(h, "hello", 5, &n), 0);
    int64_t pos = 0;
    // The write left the position at 5, the end of the file, where a read would return nothing.
    ASSERT_EQ(PalFileSeek(h, 0, PAL_FILE_SEEK_SET, &pos), 0);
    char buf[8] = {};
    ASSERT_EQ(PalFileRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hello");
    PalFileClose(h);
}

TEST_F(PilFile, NoFollowRefusesASymlinkButOpensARegularFile) {
    Put("target", "secret");
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    // The same flags would empty or create a file if the link were followed, so the checks on the
    // target's contents and on "nowhere" prove that the refusal comes before any change.
    const uint32_t flags = 0x33 | PAL_FILE_FLAG_NOFOLLOW;
    int64_t h = -1;
    EXPECT_EQ(PalFileOpenA(P("link").c_str(), flags, &h), ELOOP);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Get("target"), "secret");  // not truncated through the link
    // A dangling link is refused too instead of creating its target.
    ASSERT_EQ(symlink(P("nowhere").c_str(), P("dangling").c_str()), 0);
    EXPECT_EQ(PalFileOpenA(P("dangling").c_str(), flags, &h), ELOOP);
    EXPECT_FALSE(PalFileIsRegularA(P("nowhere").c_str()));
    // A regular file is replaced as without the flag; a missing one is created.
    ASSERT_EQ(PalFileOpenA(P("target").c_str(), flags, &h), 0);
    PalFileClose(h);
    EXPECT_EQ(Get("target"), "");
    ASSERT_EQ(PalFileOpenA(P("fresh").c_str(), flags, &h), 0);
    PalFileClose(h);
    EXPECT_TRUE(PalFileIsRegularA(P("fresh").c_str()));
    // Without the flag the link is followed.
    Put("target", "x");
    ASSERT_EQ(PalFileOpenA(P("link").c_str(), PAL_FILE_FLAG_READ, &h), 0);
    PalFileClose(h);
}

TEST_F(PilFile, WideFormsConvertOrGive31) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // This first path is plain ASCII and converts in either locale; that is why it can still be
    // deleted further down, after the switch to the "C" locale.
    std::wstring wpath = W(P("wide"));
    int64_t h = -1;
    ASSERT_EQ(PalFileOpenW(wpath.c_str(), 0x33, &h), 0);
    PalFileClose(h);
    EXPECT_EQ(PalFileIsRegularW(wpath.c_str()), 1);
    // A character the locale cannot represent.
    std::setlocale(LC_ALL, "C");
    std::wstring bad = wpath + L"\x4E2D";
    EXPECT_EQ(PalFileOpenW(bad.c_str(), 0x33, &h), 31);
    EXPECT_EQ(PalFileDeleteW(bad.c_str()), 31);
    // The name test has no error result: a path that cannot be converted simply counts as not
    // being a regular file.
    EXPECT_EQ(PalFileIsRegularW(bad.c_str()), 0);
    // A path of 260 bytes or more does not fit a W form.
    std::wstring longPath = L"/" + std::wstring(259, L'a');
    // The path is one slash and 259 letters, exactly 260 characters, so this checks the shortest
    // length that is refused.
    EXPECT_EQ(PalFileOpenW(longPath.c_str(), 1, &h), 31);
    EXPECT_EQ(PalFileDeleteW(wpath.c_str()), 0);
    EXPECT_EQ(PalFileIsRegularW(wpath.c_str()), 0);
}

TEST_F(PilFile, DeleteMoveAndNameTests) {
    Put("a", "A");
    Put("b", "B");
    EXPECT_EQ(PalFileMoveA(P("a").c_str(), P("c").c_str(), 0), 0);
    EXPECT_EQ(Get("c"), "A");
    EXPECT_EQ(PalFileMoveA(P("a").c_str(), P("d").c_str(), 0), ENOENT);
    // Both names exist here. With the replace flag the old "B" is lost and the name b then holds
    // the "A" that began as file a.
    EXPECT_EQ(PalFileMoveA(P("c").c_str(), P("b").c_str(), PAL_FILE_MOVE_REPLACE), 0);
    EXPECT_EQ(Get("b"), "A");
    EXPECT_EQ(PalFileDeleteA(P("b").c_str()), 0);
    EXPECT_EQ(PalFileDeleteA(P("b").c_str()), ENOENT);

    EXPECT_EQ(PalFileDirCreateA(P("sub").c_str()), 0);
    EXPECT_EQ(PalFileDirCreateA(P("sub").c_str()), 0);  // exists already
    EXPECT_EQ(PalFileIsDirA(P("sub").c_str()), 1);
    EXPECT_EQ(PalFileIsRegularA(P("sub").c_str()), 0);
    Put("plain", "x");
    EXPECT_EQ(PalFileDirCreateA(P("plain").c_str()), 2);  // a file is no directory
    // A missing parent gives the same 2 as a plain file in the way, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(PalFileDirCreateA(P("no/such").c_str()), 2);
    Put("sub/f", "x");
    EXPECT_EQ(PalFileDirDeleteA(P("sub").c_str()), 17);  // not empty
    EXPECT_EQ(PalFileDeleteA(P("sub/f").c_str()), 0);
    EXPECT_EQ(PalFileDirDeleteA(P("sub").c_str()), 0);
    // Deleting a directory that no longer exists gives 17, the same result as for one that is not
    // empty.
    EXPECT_EQ(PalFileDirDeleteA(P("sub").c_str()), 17);

    EXPECT_EQ(PalFileIsDirA(P("missing").c_str()), 0);
    EXPECT_EQ(PalFileIsRegularA(P("plain").c_str()), 1);
    EXPECT_TRUE(PalFilePathIsAbsoluteA("/x"));
    // Only a leading slash makes a path absolute; one at the end does not count.
    EXPECT_FALSE(PalFilePathIsAbsoluteA("x/"));
    EXPECT_TRUE(PalFilePathIsAbsoluteW(L"/x"));
    EXPECT_FALSE(PalFilePathIsAbsoluteW(L"x"));
}

TEST_F(PilFile, IsNewerComparesWholeSeconds) {
    Put("old", "o");
    Put("new", "n");
    // Element 0 is the access time and element 1 the modification time. Only element 1 is changed
    // below, so it is the modification time that decides the comparison.
    struct timespec t[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P("old").c_str(), t, 0), 0);
    t[1].tv_nsec = 900000000;  // same second, later fraction: not newer
    ASSERT_EQ(utimensat(AT_FDCWD, P("new").c_str(), t, 0), 0);
    EXPECT_EQ(PalFileIsNewerA(P("new").c_str(), P("old").c_str()), 0);
    t[1] = {1001, 0};
    ASSERT_EQ(utimensat(AT_FDCWD, P("new").c_str(), t, 0), 0);
    EXPECT_EQ(PalFileIsNewerA(P("new").c_str(), P("old").c_str()), 1);
    EXPECT_EQ(PalFileIsNewerA(P("old").c_str(), P("new").c_str()), 0);
    // When either file is missing the answer is 0, whichever side it is on, so 0 does not prove
    // that both files exist.
    EXPECT_EQ(PalFileIsNewerA(P("new").c_str(), P("missing").c_str()), 0);
    EXPECT_EQ(PalFileIsNewerA(P("missing").c_str(), P("old").c_str()), 0);
}

TEST_F(PilFile, DirListPatterns) {
    for (const char *n : {"a.c", "a.c.c", "b.c", "ab.txt", "abc.txt", "abtxt", "abc*", "README"}) Put(n, "");
    // The expected order is by byte value: capitals before small letters, and '*' before '.', so
    // "abc*" precedes "abc.txt". "ab.txt" comes before both because '.' is less than 'c'. The
    // directory's own entries "." and ".." are listed as well.
    const std::vector<std::string> all = {".",      "..",   "README",  "a.c",   "a.c.c",
                                          "ab.txt", "abc*", "abc.txt", "abtxt", "b.c"};
    // The first star splits a pattern into a front the name must start with and a back whose first
    // occurrence must end the name. For "ab*abtxt" the back "abtxt" is found at position 0 of
    // "abtxt" and reaches its end, so it matches although front and back together are longer than
    // the name. Without a star the whole name must be equal; a null or empty pattern takes
    // everything.
    struct Case {
        const char *pattern;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, all},
        {"*", all},
        {"", all},
        {"*.c", {"a.c", "b.c"}},  // the first ".c" of "a.c.c" does not end the name
        {"a*", {"a.c", "a.c.c", "ab.txt", "abc*", "abc.txt", "abtxt"}},
        {"ab*.txt", {"ab.txt", "abc.txt"}},
        {"abc.txt", {"abc.txt"}},
        {"*.txt", {"ab.txt", "abc.txt"}},
        {"a*c*", {"abc*"}},       // a second star is an ordinary character: back = "c*"
        {"ab*abtxt", {"abtxt"}},  // back may overlap front
        {"abc*abc*", {"abc*"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "(null)");
        // Starts at a value that is not success, so the check for 0 passes only when the listing
        // call has set it.
        int32_t err = -1;
        EXPECT_EQ(List(c.pattern, &err), c.names);
        EXPECT_EQ(err, 0);
    }
    int32_t err = 0;
    EXPECT_TRUE(List("zzz*", &err).empty());
    // A pattern that matches nothing is reported as error 2 and not as a successful empty list.
    EXPECT_EQ(err, 2);
    PalFileDirList *list = nullptr;
    EXPECT_EQ(PalFileDirListA(P("missing").c_str(), "*", &list), 2);
    EXPECT_EQ(list, PAL_FILE_DIRLIST_NONE);
    // The text before a star has a length limit too; going over it is an argument error, 22, and
    // not merely a pattern without matches.
    std::string longFront(260, 'a');
    EXPECT_EQ(PalFileDirListA(dir_.c_str(), longFront.c_str(), &list), 22);
    EXPECT_EQ(list, PAL_FILE_DIRLIST_NONE);
    // Both values that can stand for "no list" must be accepted, so a caller may free the result
    // of a failed listing without a test.
    PalFileDirListFree(nullptr);
    PalFileDirListFree(PAL_FILE_DIRLIST_NONE);
}

TEST_F(PilFile, DirListWide) {
    Put("one.txt", "");
    Put("two.c", "");
    std::wstring wdir = W(dir_);
    PalFileDirList *list = nullptr;
    EXPECT_EQ(PalFileDirListW(nullptr, L"*", &list), 22);
    ASSERT_EQ(PalFileDirListW(wdir.c_str(), nullptr, &list), 0);
    std::vector<std::wstring> names;
    while (const wchar_t *n = PalFileDirListNextW(list)) names.emplace_back(n);
    EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"one.txt", L"two.c"}));
    // Asking again after the end gives null again; the list neither restarts nor fails.
    EXPECT_EQ(PalFileDirListNextW(list), nullptr);
    PalFileDirListFree(list);
    ASSERT_EQ(PalFileDirListW(wdir.c_str(), L"*.c", &list), 0);
    EXPECT_STREQ(PalFileDirListNextW(list), L"two.c");
    PalFileDirListFree(list);
}

TEST_F(PilFile, CopyRules) {
    // 20003 bytes with a tail of their own, so a copy that stops early or loses the last part does
    // not compare equal.
    Put("src", std::string(20000, 'q') + "end");
    // Flag 1: create, failing when the destination exists.
    EXPECT_EQ(PalFileCopyA(P("src").c_str(), P("dst").c_str(), PAL_FILE_COPY_CREATE), 0);
    EXPECT_EQ(Get("dst"), Get("src"));
    Put("dst", "keep");
    EXPECT_EQ(PalFileCopyA(P("src").c_str(), P("dst").c_str(), PAL_FILE_COPY_CREATE), EEXIST);
    EXPECT_EQ(Get("dst"), "keep");
    // Flag 0: the destination must exist; it is replaced completely.
    EXPECT_EQ(PalFileCopyA(P("src").c_str(), P("none").c_str(), 0), ENOENT);
    EXPECT_FALSE(PalFileIsRegularA(P("none").c_str()));
    Put("short", "abc");
    Put("long", "0123456789");
    // The shorter source shows that the destination is cut: merely writing over it would leave
    // "abc3456789".
    EXPECT_EQ(PalFileCopyA(P("short").c_str(), P("long").c_str(), 0), 0);
    EXPECT_EQ(Get("long"), "abc");
    // A missing source leaves an existing destination alone.
    EXPECT_EQ(PalFileCopyA(P("nosrc").c_str(), P("long").c_str(), 0), ENOENT);
    EXPECT_EQ(Get("long"), "abc");
    EXPECT_EQ(PalFileCopyA(P("nosrc").c_str(), P("new").c_str(), PAL_FILE_COPY_CREATE), ENOENT);
    EXPECT_FALSE(PalFileIsRegularA(P("new").c_str()));
    // A read error part-way (the source is a directory) deletes the destination.
    ASSERT_EQ(PalFileDirCreateA(P("dir").c_str()), 0);
    // On Linux a directory can be opened for reading, and only the read fails with EISDIR. By then
    // the copy has created its destination, which is why it has to remove it again.
    EXPECT_EQ(PalFileCopyA(P("dir").c_str(), P("new").c_str(), PAL_FILE_COPY_CREATE), EISDIR);
    EXPECT_FALSE(PalFileIsRegularA(P("new").c_str()));
    std::wstring ws = W(P("src")), wd = W(P("wcopy"));
    EXPECT_EQ(PalFileCopyW(ws.c_str(), wd.c_str(), 1), 0);
    EXPECT_EQ(Get("wcopy"), Get("src"));
}

// Copying a file onto itself keeps it whole, whatever path names the destination.
TEST_F(PilFile, CopyOntoItselfKeepsTheContents) {
    const std::string bytes = "contents that must survive";
    Put("self", bytes);
    // A hard link is a second name for the same file, so comparing path strings would not reveal
    // that source and destination are one.
    ASSERT_EQ(link(P("self").c_str(), P("hard").c_str()), 0);
    ASSERT_EQ(PalFileDirCreateA(P("d").c_str()), 0);
    struct Case {
        const char *label;
        std::string to;
    } cases[] = {
        {"same name", P("self")},
        {"hard link", P("hard")},
        {"other path", P("d/../self")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // With flag 0 the destination is normally replaced. If that were done here the source
        // would be emptied before it was read, so the copy has to recognise the same file and
        // still report success.
        EXPECT_EQ(PalFileCopyA(P("self").c_str(), c.to.c_str(), 0), 0);
        EXPECT_EQ(Get("self"), bytes);
    }
    // With the create flag the existing name is refused and kept.
    EXPECT_EQ(PalFileCopyA(P("self").c_str(), P("self").c_str(), PAL_FILE_COPY_CREATE), EEXIST);
    EXPECT_EQ(Get("self"), bytes);
}

// A destination that is not a regular file is written to, never cut or removed.
TEST_F(PilFile, CopyToADeviceOrPipeNeverRemovesIt) {
    Put("src", "some bytes");
    EXPECT_EQ(PalFileCopyA(P("src").c_str(), "/dev/null", 0), 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    int reader = open(P("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // so that the copy's open does not wait
    ASSERT_GE(reader, 0);
    ASSERT_EQ(PalFileDirCreateA(P("dir").c_str()), 0);
    // The same read error deletes a regular destination, as the copy rules test shows; here the
    // pipe must survive it.
    EXPECT_EQ(PalFileCopyA(P("dir").c_str(), P("fifo").c_str(), 0), EISDIR);  // read error part-way
    ASSERT_EQ(lstat(P("fifo").c_str(), &st), 0) << "the pipe was removed";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(PalFileCopyA(P("src").c_str(), P("fifo").c_str(), 0), 0);
    char buf[32] = {};
    // The ten bytes stay in the pipe after the copy has closed its end, because the reader has
    // been open all along. The zeroed buffer supplies the terminator for the string comparison.
    EXPECT_EQ(read(reader, buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "some bytes");
    close(reader);
}

TEST_F(PilFile, MappingIsPrivate) {
    Put("m", "mapped bytes");
    PalFileMapping *map = nullptr;
    // A size of 0 asks for the whole file, here 12 bytes; the mapping further down asks for 6 and
    // gets only that part.
    ASSERT_EQ(PalFileMapA(P("m").c_str(), PAL_FILE_FLAG_READWRITE, 0, &map), 0);
    ASSERT_EQ(PalFileMapSize(map), 12u);
    auto *data = static_cast<char *>(PalFileMapData(map));
    EXPECT_EQ(std::string(data, 12), "mapped bytes");
    data[0] = 'M';  // private: the file keeps its contents
    PalFileUnmap(map);
    EXPECT_EQ(Get("m"), "mapped bytes");
    ASSERT_EQ(PalFileMapA(P("m").c_str(), PAL_FILE_FLAG_READ, 6, &map), 0);
    EXPECT_EQ(PalFileMapSize(map), 6u);
    EXPECT_EQ(std::memcmp(PalFileMapData(map), "mapped", 6), 0);
    PalFileUnmap(map);
    // Cleared so that the check after the three failing calls shows that none of them stored a
    // mapping.
    map = nullptr;
    errno = 0;
    EXPECT_EQ(PalFileMapA(P("m").c_str(), PAL_FILE_FLAG_READ | PAL_FILE_FLAG_APPEND, 0, &map), 22);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(PalFileMapA(P("missing").c_str(), PAL_FILE_FLAG_READ, 0, &map), ENOENT);
    Put("empty", "");
    // Linux cannot map a length of zero, so an empty file gives an error and not a mapping of size
    // 0.
    EXPECT_EQ(PalFileMapA(P("empty").c_str(), PAL_FILE_FLAG_READ, 0, &map), EINVAL);
    EXPECT_EQ(map, nullptr);
    PalFileUnmap(nullptr);
}

TEST_F(PilFile, FullPathTempNameSearchPath) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char buf[4096];
    ASSERT_EQ(PalFileGetFullPathA(buf, sizeof buf, "x"), 0);
    EXPECT_EQ(std::string(buf), std::string(cwd) + "x");  // no separator
    // The result needs the directory, one character for "x" and a terminator, so this size is one
    // byte short. The next call has no name to add and is again short by just the terminator.
    EXPECT_EQ(PalFileGetFullPathA(buf, std::strlen(cwd) + 1, "x"), 132);
    EXPECT_EQ(PalFileGetFullPathA(buf, std::strlen(cwd), nullptr), 132);
    wchar_t wbuf[300];
    if (std::strlen(cwd) < 250) {
        ASSERT_EQ(PalFileGetFullPathW(wbuf, 300, L"y"), 0);
        EXPECT_EQ(std::wstring(wbuf), std::wstring(cwd, cwd + std::strlen(cwd)) + L"y");
    }

    // Sends the temporary names into the test's own directory. The environment belongs to the
    // whole process, so the variable is removed again once the names are checked.
    setenv("TMPDIR", dir_.c_str(), 1);
    char name[300];
    ASSERT_EQ(PalFileTempNameA(name, sizeof name, "kvmtest"), 0);
    std::string s(name);
    EXPECT_EQ(s.rfind(dir_ + "/kvmte", 0), 0u) << s;  // the prefix is cut to five characters
    EXPECT_EQ(s.size(), dir_.size() + 1 + 5 + 6);
    // Only a name is produced; no file of that name is left behind, and creating it is up to the
    // caller.
    EXPECT_FALSE(PalFileIsRegularA(name));
    char name2[300];
    ASSERT_EQ(PalFileTempNameA(name2, sizeof name2, "kvmtest"), 0);
    EXPECT_STRNE(name, name2);
    errno = 0;
    EXPECT_EQ(PalFileTempNameA(name, 5, "p"), 132);
    EXPECT_EQ(errno, 132);
    wchar_t wname[300];
    ASSERT_EQ(PalFileTempNameW(wname, 300, L"w"), 0);
    EXPECT_EQ(std::wstring(wname).rfind(W(dir_) + L"/w", 0), 0u);
    unsetenv("TMPDIR");

    ASSERT_EQ(PalFileDirCreateA(P("one").c_str()), 0);
    ASSERT_EQ(PalFileDirCreateA(P("two").c_str()), 0);
    Put("two/res.dat", "");
    // A decoy in the directory searched first: its name begins with the wanted one, and the search
    // must not accept it.
    Put("one/res.dat.d", "");
    ASSERT_EQ(PalFileDirCreateA(P("one/dir.dat").c_str()), 0);
    // Elements are separated by semicolons and tried in order. The first does not exist and is
    // passed over, the second holds only decoys, and the slash ending the third must not be
    // doubled in the result.
    std::string pathList = P("missing") + ";" + P("one") + ";" + P("two") + "/";
    char found[300];
    ASSERT_EQ(PalFileSearchPathA(pathList.c_str(), "res.dat", sizeof found, found), 0);
    EXPECT_EQ(std::string(found), P("two/res.dat"));
    EXPECT_EQ(PalFileSearchPathA(pathList.c_str(), "dir.dat", sizeof found, found), 2);  // a directory
    EXPECT_EQ(PalFileSearchPathA(pathList.c_str(), "res.dat", 5, found), 132);
    EXPECT_EQ(PalFileSearchPathA(nullptr, "res.dat", sizeof found, found), 22);
    EXPECT_EQ(PalFileSearchPathA(pathList.c_str(), "res.dat", 0, found), 22);
    // An element that is too long ends the search with 132, even though the next one holds the
    // file.
    std::string longElem = std::string(260, 'a') + ";" + P("two");
    EXPECT_EQ(PalFileSearchPathA(longElem.c_str(), "res.dat", sizeof found, found), 132);
    // Empty elements are passed over and do not end the search.
    std::string withEmpty = ";;" + P("two");
    EXPECT_EQ(PalFileSearchPathA(withEmpty.c_str(), "res.dat", sizeof found, found), 0);
    std::wstring wlist = W(pathList);
    wchar_t wfound[300];
    ASSERT_EQ(PalFileSearchPathW(wlist.c_str(), L"res.dat", 300, wfound), 0);
    EXPECT_EQ(std::wstring(wfound), W(P("two/res.dat")));
}

TEST_F(PilFile, FatDateTimeMatchesLocalTime) {
    uint16_t t1 = 0, d1 = 0;
    // Read before the call and converted to local time, the zone the packed values use too.
    time_t before = time(nullptr);
    ASSERT_EQ(PalFileGetFatDateTime(&t1, &d1), 0);
    struct tm lt;
    localtime_r(&before, &lt);
    // The date word holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day
    // in the low five. Year 1990, month 3, day 5 packs to 10 * 512 + 3 * 32 + 5 = 5221.
    EXPECT_EQ(d1 >> 9, lt.tm_year + 1900 - 1980);
    EXPECT_EQ((d1 >> 5) & 15, lt.tm_mon + 1);
    EXPECT_EQ(d1 & 31, lt.tm_mday);
    // The time word holds the hour from bit 11 up and the minute in bits 5 to 10: 13:45 gives 13 *
    // 2048 + 45 * 32 = 28064. The low five bits, which hold the seconds, are not compared.
    EXPECT_EQ(t1 >> 11, lt.tm_hour);
    EXPECT_EQ((t1 >> 5) & 63, lt.tm_min);
}

}  // namespace
