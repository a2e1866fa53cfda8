/*
 * Checks resource files from both ends: ricomp turns numbered strings into bytes, and the res_
 * functions find, load and look up the result. The reader tests write built bytes into a temporary
 * directory, open them and query by id; what res_open loads is shared state that res_string reads
 * until res_close. The locate tests compare the whole list of paths tried as well as the path
 * found, so a change in search order shows even when the same file wins. Configuration is also
 * shared state, so each cfg_open is paired with a cfg_close.
 */
#include "resource.h"

#include <gtest/gtest.h>

#include "config.h"
#include "riformat.h"
#include "tempdir.h"

using namespace porepack;
using porepack_test::EnvVar;
using porepack_test::TempDir;

namespace {

// An id splits into group id / 256 and index id % 256, so 2816 is group 11, index 0, and 2830 is
// index 14. String 0 is the version stamp; it contains zero bytes, hence the explicit length of 4.
ricomp::Strings basic_strings() {
    return {{0, std::string("\x05\x00\x00\x01", 4)}, {2, "Edition"}, {48, "HELP"},
            {2816, "BATCH"}, {2828, "Usage: %s"}, {2830, "third"}};
}

std::string bytes_of(const ricomp::Strings& s, unsigned min_groups = 0) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ricomp::build(s, out, error)) << error;
    (void)min_groups;
    return std::string(out.begin(), out.end());
}

}  // namespace

// Numbers are 16-bit, low byte first. Group 0 starts with three offsets, 6 bytes, so "AB" lies at
// 6, "C" at 9 and the shared empty string at 11, which makes 12 bytes in all. Id 256 is index 0 of
// group 1: one offset of 2, then "D" and its zero, 4 bytes.
TEST(ResourceFormat, GoldenBytes) {
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(ricomp::build({{0, "AB"}, {2, "C"}, {256, "D"}}, out, error));
    const std::vector<uint8_t> want = {
        0x9C, 0xAD, 1, 0, 1, 0, 2, 0,  // magic, 1, 1, two groups
        12, 0, 4, 0,                   // group sizes
        6, 0, 11, 0, 9, 0,             // group 0: offsets of strings 0, 1 (missing), 2
        'A', 'B', 0, 'C', 0, 0,        // "AB", "C", the shared empty string
        2, 0, 'D', 0,                  // group 1
    };
    EXPECT_EQ(out, want);
}

TEST(ResourceFormat, SourceParsing) {
    ricomp::Strings s;
    std::string error;
    // The space before the line end after id 7 belongs to the text, and \s gives the leading one.
    // An id alone on its line, like 8, is a valid empty string.
    ASSERT_TRUE(ricomp::parse_source("# c\n\n0 \\x05\\x00\\x00\\x01\n7 \\sa\\tb\\\\ \n8\n", s, error));
    EXPECT_EQ(s[0], std::string("\x05\x00\x00\x01", 4));
    EXPECT_EQ(s[7], " a\tb\\ ");
    EXPECT_EQ(s[8], "");
    // In order: an id that is no number, a repeated id, an unknown escape, a hex escape with one
    // digit, an id above 65535, and letters stuck to the id. The error text must mention the line.
    for (const char* bad : {"x text\n", "1 a\n1 b\n", "1 \\q\n", "1 \\x4\n", "70000 a\n", "12a b\n"}) {
        ricomp::Strings t;
        EXPECT_FALSE(ricomp::parse_source(bad, t, error)) << bad;
        EXPECT_NE(error.find("line"), std::string::npos);
    }
}

TEST(ResourceReader, LoadsAndLooksUp) {
    TempDir d;
    ricomp::Strings s = basic_strings();
    // 3000 is index 184 of group 11, so the group's table ends there. Id 3001 asks for index 185,
    // one past the end, while 2829 is inside the table but has no string.
    s[3000] = "beyond";  // group 11 holds ids 2816..3071
    d.write("ADMIN.RI", bytes_of(s));
    ASSERT_EQ(res_open(d.file("ADMIN.RI"), RES_PROGRAM_POREPACK), RES_OK);
    EXPECT_STREQ(res_string(2), "Edition");
    EXPECT_STREQ(res_string(48), "HELP");
    EXPECT_STREQ(res_string(2816), "BATCH");
    EXPECT_STREQ(res_string(2828), "Usage: %s");
    EXPECT_STREQ(res_string(2829), "");     // missing index inside the table
    EXPECT_STREQ(res_string(3000), "beyond");
    EXPECT_STREQ(res_string(3001), "");     // past the group's table: bounded
    EXPECT_STREQ(res_string(100), "");
    EXPECT_STREQ(res_string(512), "");      // a group that is not loaded
    const uint16_t ids[] = {48, 2816};
    std::vector<std::string> names;
    res_load_names(names, ids, 2);
    EXPECT_EQ(names, (std::vector<std::string>{"HELP", "BATCH"}));
    res_close();
    EXPECT_STREQ(res_string(48), "");
}

TEST(ResourceReader, BadFiles) {
    TempDir d;
    const std::string good = bytes_of(basic_strings());
    ricomp::Strings few = basic_strings();
    few.erase(2816), few.erase(2828), few.erase(2830);
    ricomp::Strings old_version = basic_strings();
    old_version[0] = std::string("\x04\x00\x00\x01", 4);

    // The sizes of groups 0 to 11 take 2 * 12 bytes after the 8-byte header, so group 0 begins at
    // byte 32. The two bytes patched there make the offset 0x7FF0.
    std::string bad_offset = good;  // group 0's first offset points past the group
    bad_offset[8 + 2 * 12] = '\xF0';
    bad_offset[8 + 2 * 12 + 1] = '\x7F';

    // Damage to the structure and a wrong stamp give different codes. A stamp that cannot be
    // reached counts as a wrong version, not as damage.
    struct Case { const char* what; std::string bytes; int want; } cases[] = {
        {"eleven groups", bytes_of(few), RES_DAMAGED},
        {"truncated", good.substr(0, good.size() - 3), RES_DAMAGED},
        {"header only", good.substr(0, 10), RES_DAMAGED},
        {"wrong magic", "\x9D" + good.substr(1), RES_DAMAGED},
        {"old version stamp", bytes_of(old_version), RES_BAD_VERSION},
        {"stamp offset out of the group", bad_offset, RES_BAD_VERSION},
        {"empty", "", RES_DAMAGED},
    };
    for (const Case& c : cases) {
        d.write("X.RI", c.bytes);
        EXPECT_EQ(res_open(d.file("X.RI"), RES_PROGRAM_POREPACK), c.want) << c.what;
        EXPECT_STREQ(res_string(48), "") << c.what;  // nothing stays loaded
    }
    EXPECT_EQ(res_open(d.file("MISSING.RI"), RES_PROGRAM_POREPACK), RES_NOT_FOUND);
    EXPECT_EQ(res_error_text(RES_BAD_VERSION), "R0003  Resource file version incorrect.");
    EXPECT_EQ(res_error_text(RES_DAMAGED), "R0004  Resource file corrupted.");
    EXPECT_EQ(res_error_text(RES_NOT_FOUND), "R0002  Resource file not found.");
    EXPECT_EQ(res_error_text(RES_NO_MEMORY), "R0001  Insufficient memory to load resource file.");
    EXPECT_EQ(res_error_text(1), "");
}

TEST(ResourceLocate, LookupOrder) {
    EnvVar no_qv("QVCONFIG", nullptr);
    TempDir prog, res;
    const std::string ri = bytes_of(basic_strings());

    // The search ends at the first file accepted, so tried lists the paths up to and including the
    // hit, or all candidates when found is -1.
    struct Case {
        const char* what;
        std::string ini;                         // Common Parameters lines
        std::vector<std::string> files;          // which candidates exist (as valid files)
        std::vector<std::string> tried;          // candidates, in order
        int found;                               // index into tried, -1 none
    };
    const std::string R = res.dir(), P = prog.dir();
    // A named file is looked for with its extension replaced by RI: in its own directory, then in
    // the program directory. After that the default ADMIN.RI is tried in the same two places. In
    // the fourth case R + "ADMIN.RI" exists too, but P + "OTHER.RI" comes first and wins at index
    // 1.
    const Case cases[] = {
        {"no setting", "", {P + "ADMIN.RI"}, {P + "ADMIN.RI"}, 0},
        {"other name, its own file", "Admin Resource=" + R + "OTHER.XYZ\n", {R + "OTHER.RI"},
         {R + "OTHER.RI"}, 0},
        {"other name, falls to the default in the program directory",
         "Admin Resource=" + R + "OTHER.XYZ\n", {P + "ADMIN.RI"},
         {R + "OTHER.RI", P + "OTHER.RI", R + "ADMIN.RI", P + "ADMIN.RI"}, 3},
        {"other name in the program directory", "Admin Resource=" + R + "OTHER.XYZ\n",
         {P + "OTHER.RI", R + "ADMIN.RI"}, {R + "OTHER.RI", P + "OTHER.RI"}, 1},
        {"help key: its directory with the default name", "Admin Help=" + R + "HELP.HLP\n",
         {R + "ADMIN.RI"}, {R + "ADMIN.RI"}, 0},
        {"resource key without a directory is dropped", "Resource=JUSTNAME.RI\n",
         {P + "ADMIN.RI"}, {P + "ADMIN.RI"}, 0},
        {"nothing anywhere", "Admin Resource=" + R + "NONE.RI\n", {},
         {R + "NONE.RI", P + "NONE.RI", R + "ADMIN.RI", P + "ADMIN.RI"}, -1},
    };
    // Both directories are emptied, or files and the PELLORA.INI of an earlier case would satisfy
    // this one.
    for (const Case& c : cases) {
        std::filesystem::remove_all(prog.path()), std::filesystem::create_directory(prog.path());
        std::filesystem::remove_all(res.path()), std::filesystem::create_directory(res.path());
        for (const std::string& f : c.files) std::ofstream(f, std::ios::binary) << ri;
        if (!c.ini.empty()) {
            prog.write("PELLORA.INI", "[Common Parameters]\n" + c.ini);
            std::string cfg;
            ASSERT_EQ(cfg_open(P, cfg), CFG_LOADED);
        }
        std::string found;
        std::vector<std::string> tried;
        // Cases without settings get here with no configuration opened, and the lookup must still
        // work.
        const int r = res_locate(found, P, RES_KIND_RESOURCE, &tried);
        cfg_close();
        EXPECT_EQ(tried, c.tried) << c.what;
        EXPECT_EQ(r, c.found >= 0 ? RES_OK : RES_NOT_FOUND) << c.what;
        EXPECT_EQ(found, c.found >= 0 ? c.tried[static_cast<size_t>(c.found)] : "") << c.what;
    }
}

TEST(ResourceLocate, WrongMagicIsNeverAccepted) {
    EnvVar no_qv("QVCONFIG", nullptr);
    TempDir prog;
    std::string bytes = bytes_of(basic_strings());
    // Spoils one byte of the magic in a file that otherwise loads. It is passed over like a
    // missing one, so the result is not found rather than damaged.
    bytes[0] = 0x00;
    prog.write("ADMIN.RI", bytes);
    std::string found;
    EXPECT_EQ(res_locate(found, prog.dir(), RES_KIND_RESOURCE), RES_NOT_FOUND);
    EXPECT_EQ(found, "");
}

TEST(ResourceLocate, HelpAndPrinterFiles) {
    EnvVar no_qv("QVCONFIG", nullptr);
    TempDir prog, res;
    const std::string R = res.dir(), P = prog.dir();
    prog.write("PELLORA.INI", "[Common Parameters]\nResource=" + R + "FOO.RI\n");
    std::string cfg;
    ASSERT_EQ(cfg_open(P, cfg), CFG_LOADED);
    // The printer search takes FOO from the setting, swaps the extension and tries both
    // directories before the default name. It ends at the third path because that file exists.
    struct Case { int kind; std::string present; std::vector<std::string> tried; } cases[] = {
        // A later key keeps only its directory for help files...
        {RES_KIND_HELP, "ADMIN.HLP", {R + "ADMIN.HLP"}},
        // ...and is used as it stands for the printer database; any file that opens will do.
        {RES_KIND_PRINTER_DB, "GRAVO.PDB", {R + "FOO.PDB", P + "FOO.PDB", R + "GRAVO.PDB"}},
    };
    for (const Case& c : cases) {
        res.write(c.present, "not a resource file");
        std::string found;
        std::vector<std::string> tried;
        EXPECT_EQ(res_locate(found, P, c.kind, &tried), RES_OK) << c.kind;
        EXPECT_EQ(tried, c.tried) << c.kind;
        EXPECT_EQ(found, c.tried.back());
    }
    cfg_close();
}
