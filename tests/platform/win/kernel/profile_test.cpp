/*
 * Checks reading, listing and writing of INI files through the profile calls, against files whose
 * bytes the tests write and read back themselves. The fixture makes a new directory for each test
 * and names it in WINDIR, which is where file names without a path are looked up. Most tests pass
 * the full path of TEST.INI; the last one relies on WINDIR. Results are compared down to line ends
 * and terminators, since programs depend on both.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/winprofXXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("WINDIR", dir_.c_str(), 1);
        ini_ = dir_ + "/TEST.INI";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode in write and read keeps line ends exactly as given, which the CR LF and LF
    // comparisons rely on. An empty path means TEST.INI.
    void write(const std::string& text, const std::string& path = "") {
        std::ofstream(path.empty() ? ini_ : path, std::ios::binary) << text;
    }
    std::string read(const std::string& path = "") {
        std::ifstream in(path.empty() ? ini_ : path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The result is built from the returned count and not from the terminator, so a wrong count
    // shows up as wrong text.
    std::string get(const char* sec, const char* key, const char* def = "dflt", int size = 256) {
        std::vector<char> buf(size + 1, '#');
        int n = GetPrivateProfileString(sec, key, def, buf.data(), size, ini_.c_str());
        return std::string(buf.data(), n);
    }
    // Splits a run of zero-terminated names. n covers the terminator of each name but not the
    // extra zero that closes the list: a and B take 4 bytes.
    static std::vector<std::string> list(const char* buf, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n;) {
            std::string s(buf + i);
            out.push_back(s);
            i += static_cast<int>(s.size()) + 1;
        }
        return out;
    }
    std::string dir_, ini_;
};

TEST_F(Profile, LookupsTable) {
    // The file has a second [main] section, a doubled key, blanks around names and values, and an
    // entry with no key name. The first section and the first key found must win.
    write("; comment\r\n[Main]\r\nName = First \r\nname=Second\r\nQuoted=\"  spaced  \"\r\nEmpty=\r\n"
          "[main]\r\nName=Other section\r\n[Blank]\r\nx=1\r\n = no name \r\n[Other]\r\nCount= 42xyz\r\nNeg=-7\r\nWord=abc\r\n");
    struct Case {
        const char *sec, *key, *want;
    } cases[] = {
        {"Main", "Name", "First"},         // trimmed; first of duplicate keys
        {"MAIN", "NAME", "First"},         // case-insensitive
        {"main", "quoted", "  spaced  "},  // quotes stripped, inner blanks kept
        {"Main", "Empty", ""},             // present but empty: not the default
        {"Main", "Missing", "dflt"},
        {"Nowhere", "Name", "dflt"},
        {"Main", "; comment", "dflt"},
        {"Blank", "", "no name"},          // an entry whose key name is empty
        {"Main", "", "dflt"},
    };
    for (const Case& c : cases) EXPECT_EQ(get(c.sec, c.key), c.want) << c.sec << "/" << c.key;
    // Trailing blanks are cut from the default as well, not only from values in the file.
    EXPECT_EQ(get("Main", "Missing", "default with blanks   "), "default with blanks");
    EXPECT_EQ(get("Main", "Name", "", 4), "Fir");  // cut to size - 1
    // Reading a number stops at the first character that is not a digit, so 42xyz gives 42.
    EXPECT_EQ(GetPrivateProfileInt("Other", "Count", 5, ini_.c_str()), 42u);
    // The return type is unsigned, so a negative value has to be cast back.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("Other", "Neg", 5, ini_.c_str())), -7);
    // The key is there but holds no number, which gives 0; the default is only for a missing key.
    EXPECT_EQ(GetPrivateProfileInt("Other", "Word", 5, ini_.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileInt("Other", "None", 5, ini_.c_str()), 5u);
}

TEST_F(Profile, MissingFileGivesDefaultsAndEmptyLists) {
    EXPECT_EQ(get("Any", "Key"), "dflt");
    char buf[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ini_.c_str()), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(GetPrivateProfileInt("Any", "Key", 9, ini_.c_str()), 9u);
    EXPECT_FALSE(std::filesystem::exists(ini_));
    EXPECT_TRUE(WritePrivateProfileString("Any", "Key", nullptr, ini_.c_str()));  // delete: no file made
    EXPECT_FALSE(std::filesystem::exists(ini_));
}

TEST_F(Profile, SectionAndKeyLists) {
    write("[One]\na=1\n=nameless\nB=2\nA=3\n[Two]\n[one]\nc=4\n");
    char buf[64];
    int n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ini_.c_str());
    // [one] repeats [One] in another case and is listed once.
    EXPECT_EQ(list(buf, n), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(buf[n], 0);
    n = GetPrivateProfileString("ONE", nullptr, "", buf, sizeof buf, ini_.c_str());
    // The entry without a name is left out, A repeats a, and c belongs to the second [one], which
    // is not looked at.
    EXPECT_EQ(list(buf, n), (std::vector<std::string>{"a", "B"}));
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(buf[n - 1], 0);
    // Too small: cut, still double-terminated, answers size - 2.
    n = GetPrivateProfileString(nullptr, nullptr, "", buf, 5, ini_.c_str());
    // Of the 5 bytes, two go to the closing zeros, leaving room for One.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 5), std::string("One\0\0", 5));
}

TEST_F(Profile, WritesKeepOtherLines) {
    const std::string original = "; keep me\r\n[A]\r\nx = 1\r\nkeep=this  line  \r\n\r\n[B]\r\ny=2\r\n";
    write(original);
    EXPECT_TRUE(WritePrivateProfileString("a", "X", "new", ini_.c_str()));
    // The whole line is replaced, using the caller's spelling of the key and no blanks around the
    // equals sign. The other lines, even their trailing blanks, stay as they were.
    EXPECT_EQ(read(), "; keep me\r\n[A]\r\nX=new\r\nkeep=this  line  \r\n\r\n[B]\r\ny=2\r\n");
    EXPECT_TRUE(WritePrivateProfileString("A", "added", "v", ini_.c_str()));
    // A new key goes after the last entry of its section, ahead of the blank line before [B].
    EXPECT_EQ(read(), "; keep me\r\n[A]\r\nX=new\r\nkeep=this  line  \r\nadded=v\r\n\r\n[B]\r\ny=2\r\n");
    EXPECT_TRUE(WritePrivateProfileString("C", "z", "3", ini_.c_str()));
    EXPECT_EQ(get("C", "z"), "3");
    // A null value deletes the key; a null key deletes the whole section.
    EXPECT_TRUE(WritePrivateProfileString("A", "keep", nullptr, ini_.c_str()));
    EXPECT_TRUE(WritePrivateProfileString("B", nullptr, nullptr, ini_.c_str()));
    EXPECT_EQ(read(), "; keep me\r\n[A]\r\nX=new\r\nadded=v\r\n\r\n[C]\r\nz=3\r\n");
    // A line break inside a value would split it into two lines of the file, so the write is
    // refused.
    EXPECT_FALSE(WritePrivateProfileString("A", "bad", "two\r\nlines", ini_.c_str()));
    // LF-only files stay LF-only.
    write("[S]\nk=1\n");
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "2", ini_.c_str()));
    EXPECT_EQ(read(), "[S]\nk=2\n");
}

TEST_F(Profile, BareNamesLieInWindowsDirectory) {
    write("[intl]\nsDecimal=,\niMeasure=0\n", dir_ + "/win.ini");  // found case-insensitively
    char buf[8];
    EXPECT_EQ(GetProfileString("Intl", "sDecimal", ".", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, ",");
    EXPECT_EQ(GetProfileInt("intl", "iMeasure", 1), 0u);
    // The key is missing, so the default is copied, and its length is what is returned.
    EXPECT_EQ(GetProfileString("intl", "sThousand", ",", buf, sizeof buf), 1);
    EXPECT_TRUE(WritePrivateProfileString("KQVVIEWER90", "USERDIR", "C:\\USER", "KQV.INI"));
    // A file newly made by the write gets CR LF line ends.
    EXPECT_EQ(read(dir_ + "/KQV.INI"), "[KQVVIEWER90]\r\nUSERDIR=C:\\USER\r\n");
    char wd[256];
    EXPECT_EQ(GetWindowsDirectory(wd, sizeof wd), dir_.size());
    EXPECT_EQ(wd, dir_);
}

}  // namespace
