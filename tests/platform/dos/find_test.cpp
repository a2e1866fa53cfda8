// Find first/next: DOS wildcard rules over the 11-character name, attribute filter, case,
// sorting, the DTA layout, and several searches in flight in their own DTAs.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "dos_support.h"

namespace dostest {
namespace {

using namespace dos;

// Fills drive M: with names that probe the matching rules, searches it with 4Eh and 4Fh, and reads
// each hit out of the DTA. SetUp makes dta_ the current DTA and find() reads hits only from there,
// so a test that has moved the DTA with set_dta must not call find() until it has set dta_ again.
// After find() returns, tests still read the last hit's fields in dta_.
class Find : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // Each file holds its own name as content. The lower-case names must come back in upper
        // case, while longfilename.text and two.dots.x do not fit 8.3 and are expected in no
        // result.
        for (const char* f : {"ZUNTDATA", "HXDERROR.LOG", "hxdcheck", "#00001.MSG", "#00002.msg", "USR00001",
                              "USR0001A", "readme", "A.B", "longfilename.text", "two.dots.x"})
            write_file(f, f);
        mkdir(linux_path("SUB").c_str(), 0755);
        mkdir(linux_path("sub2.dir").c_str(), 0755);
        set_dta(dta_);
    }

    void set_dta(BYTE* d) {
        Regs in;
        in.dsdx = d;
        int21(0x1A00, in);
    }

    // Names found for the pattern, or the error of find first.
    std::vector<std::string> find(const char* pattern, WORD attr = 0, WORD* error = nullptr) {
        std::vector<std::string> names;
        Regs in;
        in.cx = attr;
        in.dsdx = const_cast<char*>(pattern);
        Call c = int21(0x4E00, in);
        if (error) *error = c.error();
        while (c.ok()) {
            names.emplace_back(reinterpret_cast<char*>(dta_ + DTA_NAME));
            // Bounds a search that never ends. The break leaves c successful, so its error is 0
            // and the check after the loop fails the test.
            if (names.size() > 50) break;
            c = int21(0x4F00);
        }
        if (!names.empty()) {
            EXPECT_EQ(ERROR_NO_MORE_FILES, c.error());
        }
        return names;
    }

    BYTE dta_[DTA_SIZE + 1] = {};
};

using Names = std::vector<std::string>;

TEST_F(Find, WildcardTable) {
    struct Case {
        const char* pattern;
        Names names;
    } cases[] = {
        {"M:\\*.*", {"#00001.MSG", "#00002.MSG", "A.B", "HXDCHECK", "HXDERROR.LOG", "README", "USR00001",
                     "USR0001A", "ZUNTDATA"}},
        {"M:\\*", {"HXDCHECK", "README", "USR00001", "USR0001A", "ZUNTDATA"}},  // blank extension only
        {"M:\\*.", {"HXDCHECK", "README", "USR00001", "USR0001A", "ZUNTDATA"}},
        {"M:\\#*.*", {"#00001.MSG", "#00002.MSG"}},
        {"m:/#0000?.msg", {"#00001.MSG", "#00002.MSG"}},
        {"M:\\USR0000?", {"USR00001"}},
        {"M:\\USR000??", {"USR00001", "USR0001A"}},
        {"M:\\README??", {"README"}},  // '?' at the end also matches no character
        {"M:\\READ?", {}},             // ... but a name is not longer than its pattern
        {"M:\\ZUNTDAT?.*", {"ZUNTDATA"}},
        {"M:\\zuntdata", {"ZUNTDATA"}},
        {"M:\\HXD*", {"HXDCHECK"}},
        {"M:\\HXD*.*", {"HXDCHECK", "HXDERROR.LOG"}},
        {"M:\\*.LOG", {"HXDERROR.LOG"}},
        {"M:\\*.?", {"A.B", "HXDCHECK", "README", "USR00001", "USR0001A", "ZUNTDATA"}},
        {"M:\\?.*", {"A.B"}},
        {"M:\\HXDERRORXYZ.LOGGED", {"HXDERROR.LOG"}},  // parts cut to 8.3 as DOS does
        {"M:\\*A*.*", {"#00001.MSG", "#00002.MSG", "A.B", "HXDCHECK", "HXDERROR.LOG", "README", "USR00001",
                       "USR0001A", "ZUNTDATA"}},  // '*' fills the rest of its part
    };
    for (const Case& c : cases) {
        WORD err = 0;
        Names got = find(c.pattern, 0, &err);
        EXPECT_EQ(c.names, got) << c.pattern;
        if (c.names.empty()) {
            EXPECT_EQ(ERROR_NO_MORE_FILES, err) << c.pattern;
        }
    }
}

TEST_F(Find, AttributeFilterAndErrors) {
    EXPECT_EQ((Names{"SUB", "SUB2.DIR"}), find("M:\\S*.*", ATTR_DIRECTORY));
    EXPECT_EQ((Names{}), find("M:\\S*.*", 0));
    EXPECT_EQ((Names{"SUB"}), find("M:\\sub", ATTR_DIRECTORY | ATTR_HIDDEN));
    EXPECT_EQ((Names{}), find("M:\\*.*", ATTR_VOLUME));
    WORD err = 0;
    // NOPE is a directory part here, so the path fails. In NOPE*.* below it is part of the
    // pattern, the root exists, and the search merely finds nothing.
    find("M:\\NOPE\\*.*", 0, &err);
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, err);
    find("M:\\NOPE*.*", 0, &err);
    EXPECT_EQ(ERROR_NO_MORE_FILES, err);
    find("Q:\\*.*", 0, &err);
    EXPECT_EQ(ERROR_INVALID_DRIVE, err);
    EXPECT_EQ((Names{"ZUNTDATA"}), find("M:\\SUB\\..\\ZUNT*"));
    // 4Fh without a search in the DTA.
    BYTE fresh[DTA_SIZE] = {};
    set_dta(fresh);
    EXPECT_EQ(ERROR_NO_MORE_FILES, int21(0x4F00).error());
}

TEST_F(Find, DtaLayoutAndIndependentSearches) {
    write_file("USR00001", std::string(1234, 'x'));
    chmod(linux_path("USR00001").c_str(), 0444);
    ASSERT_EQ((Names{"USR00001"}), find("M:\\USR00001"));
    EXPECT_EQ(ATTR_ARCHIVE | ATTR_READONLY, dta_[DTA_ATTR]);
    // The size is stored low byte first: 1234 is 04D2h, so the bytes are D2h, 04h, 00h. Three of
    // them are enough for this file.
    DWORD size = dta_[DTA_SIZE_FIELD] | dta_[DTA_SIZE_FIELD + 1] << 8 | dta_[DTA_SIZE_FIELD + 2] << 16;
    EXPECT_EQ(1234u, size);
    WORD date = static_cast<WORD>(dta_[DTA_DATE] | dta_[DTA_DATE + 1] << 8);
    EXPECT_GE(date >> 9, 2020 - 1980);
    EXPECT_GE((date >> 5) & 15, 1);
    // USR00001 takes 8 characters and has no extension, so the terminator follows at once, with no
    // dot.
    EXPECT_EQ(0, dta_[DTA_NAME + 8]);

    Regs get;
    EXPECT_EQ(dta_, int21(0x2F00, get).out.esdi);

    // Two searches, each in its own DTA, interleaved.
    BYTE a[DTA_SIZE], b[DTA_SIZE];
    Regs in;
    set_dta(a);
    in.dsdx = const_cast<char*>("M:\\#*.*");
    ASSERT_TRUE(int21(0x4E00, in).ok());
    set_dta(b);
    in.dsdx = const_cast<char*>("M:\\USR*");
    ASSERT_TRUE(int21(0x4E00, in).ok());
    // 4Fh is given no pattern, so it must continue from the state in the current DTA. Back in a,
    // the search goes on to the second # name although the USR* search was started later.
    set_dta(a);
    ASSERT_TRUE(int21(0x4F00).ok());
    EXPECT_STREQ("#00002.MSG", reinterpret_cast<char*>(a + DTA_NAME));
    EXPECT_EQ(ERROR_NO_MORE_FILES, int21(0x4F00).error());
    set_dta(b);
    ASSERT_TRUE(int21(0x4F00).ok());
    EXPECT_STREQ("USR0001A", reinterpret_cast<char*>(b + DTA_NAME));
}

}  // namespace
}  // namespace dostest
