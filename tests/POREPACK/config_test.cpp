#include "config.h"

#include <gtest/gtest.h>

#include "tempdir.h"

using namespace porepack;
using porepack_test::EnvVar;
using porepack_test::TempDir;

namespace {

// Loads `text` as PELLORA.INI of a fresh program directory, QVCONFIG unset.
class ConfigTest : public ::testing::Test {
protected:
    void load(const std::string& text) {
        dir_.write("PELLORA.INI", text);
        std::string found;
        ASSERT_EQ(cfg_open(dir_.dir(), found), CFG_LOADED);
        EXPECT_EQ(found, dir_.dir() + "PELLORA.INI");
    }
    void TearDown() override { cfg_close(); }

    TempDir dir_;
    EnvVar no_qvconfig_{"QVCONFIG", nullptr};
};

}  // namespace

TEST_F(ConfigTest, LookupTable) {
    load("; comment\r\n"
         "[Other]\r\nKEY=other\r\n"
         "[POREPACK]\r\n"
         "CMD = -BATCH \r\n"
         "  Indented=no\r\n"
         "\n"
         "; KEY=commented\r\n"
         "Tabbed\t=\t\tvalue\r\n"
         "Empty=\r\n"
         "Cut=ab\xBE" "cd\r\n"
         "NoEquals line\r\n"
         "After=yes\r\n"
         "[porepack]\r\nLATER=never\r\n"
         "[Next]\r\nOnlyHere=1\r\n");
    struct Case { const char* section; const char* key; const char* want; } cases[] = {
        {"POREPACK", "cmd", "-BATCH "},     // leading blanks go, the trailing blank stays
        {"porepack", "CMD", "-BATCH "},     // sections and keys ignore case
        {"POREPACK", "Indented", "dflt"},   // an indented key does not match
        {"POREPACK", "  Indented", "no"},
        {"POREPACK", "KEY", "dflt"},        // commented out; Other's KEY is not searched
        {"Other", "KEY", "other"},
        {"POREPACK", "TABBED", "value"},
        {"POREPACK", "Empty", ""},          // empty value, not the default
        {"POREPACK", "Cut", "ab"},          // 0xBE ends a value
        {"POREPACK", "After", "yes"},       // a line without = is passed over
        {"POREPACK", "LATER", "dflt"},      // the repeated section is never searched
        {"POREPACK", "OnlyHere", "dflt"},
        {"Next", "OnlyHere", "1"},
        {"Missing", "CMD", "dflt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfg_get(c.section, c.key, "dflt", 256), c.want) << c.section << "/" << c.key;
}

TEST_F(ConfigTest, ValueLengthsAndTextEnd) {
    load("[S]\nLong=" + std::string(300, 'x') + "\nNul=ab\n" + std::string(1, '\0') +
         "Hidden=1\n");
    EXPECT_EQ(cfg_get("S", "Long", "", 1000).size(), 256u);
    EXPECT_EQ(cfg_get("S", "Long", "", 80).size(), 80u);
    EXPECT_EQ(cfg_get("S", "Nul", "", 256), "ab");
    EXPECT_EQ(cfg_get("S", "Hidden", "d", 256), "d");  // after the NUL the text has ended
    EXPECT_EQ(cfg_get("S", "Nothing", "default", 3), "def");
}

TEST_F(ConfigTest, MalformedHeadersGiveTheDefault) {
    // An unclosed header collects on through the line ends: it reads as "[S" here, swallowing
    // the next header, and the lookup finds the [S] after it.
    load("[S\nK=1\n[S]\nK=3\n[S]\nK=4\n");
    EXPECT_EQ(cfg_get("S", "K", "d", 256), "4");
    cfg_close();
    load("[" + std::string(300, 'n') + "]\n[S]\nK=1\n");
    EXPECT_EQ(cfg_get("S", "K", "d", 256), "d");  // a header above 256 ends the lookup
    cfg_close();
    load("[S]\nK");
    EXPECT_EQ(cfg_get("S", "K", "d", 256), "d");  // the text ends before the =
}

TEST_F(ConfigTest, Expansion) {
    EnvVar a("PP_A", std::string("alpha"));
    EnvVar x("PP_X", std::string("x"));
    EnvVar pct("PP_PCT", std::string("%PP_A%"));
    EnvVar unset("PP_UNSET", nullptr);
    EnvVar long_value("PP_LONG", std::string("0123456789"));
    struct Case { const char* in; const char* want; size_t size; } cases[] = {
        {"100%%", "100%", 256},
        {"%pp_a%/dir", "alpha/dir", 256},             // names are upper-cased
        {"%PP_UNSET%", "%PP_UNSET%", 256},            // unset: left as written
        {"%PP_UNSET%PP_A%", "%PP_UNSET%PP_A%", 256},  // the closing % opens nothing
        {"%PP_A%%PP_A%", "alphaalpha", 256},
        {"%PP_LONGNAME_UNSET%%PP_X%%PP_X%", "%PP_LONGNAME_UNSET%xx", 256},
        {"%PP_X%%PP_A%", "xalpha", 256},              // a short value does not skip text
        {"%PP_PCT%", "%PP_A%", 256},                  // a value is not expanded again
        {"%PP_LONG%", "012345678", 9},                // cut to the caller's size
        {"50% of", "50% of", 256},
    };
    for (const Case& c : cases) EXPECT_EQ(cfg_expand(c.in, c.size), c.want) << c.in;

    load("[Common Parameters]\nAdmin Resource=%PP_A%\\ADMIN.RI\n");
    EXPECT_EQ(cfg_get_expanded("Common Parameters", "Admin Resource", "", 80), "alpha\\ADMIN.RI");
}

TEST_F(ConfigTest, SectionWalk) {
    load("[A]\nk1 = v1\n;c\nk2=v2\n[B]\nk3=v3\n");
    EXPECT_EQ(cfg_next_entry(256), "");  // no walk started
    EXPECT_EQ(cfg_first_entry("a", 256), "k1=v1");
    EXPECT_EQ(cfg_next_entry(256), "k2=v2");
    EXPECT_EQ(cfg_next_entry(256), "");
    EXPECT_EQ(cfg_first_entry("B", 3), "k3=");
    EXPECT_EQ(cfg_first_entry("None", 256), "");
}

TEST(ConfigOpen, FindingTheFile) {
    TempDir prog, other;
    prog.write("PELLORA.INI", "[S]\nK=program\n");
    other.write("MY.INI", "[S]\nK=qvconfig\n");
    other.write("A1.INI", "x");
    other.write("A2.INI", "x");
    std::filesystem::create_directory(other.file("SUB.INI"));
    struct Case { const char* qvconfig; std::string want; } cases[] = {
        {nullptr, "program"},
        {"MY.INI", "qvconfig"},
        {"SUB.INI", "program"},   // a directory is not a file
        {"A?.INI", "program"},    // two matches: not used
        {"NONE.INI", "program"},
    };
    for (const Case& c : cases) {
        std::string value = c.qvconfig ? other.file(c.qvconfig) : "";
        EnvVar env("QVCONFIG", c.qvconfig ? &value : nullptr);
        std::string found;
        ASSERT_EQ(cfg_open(prog.dir(), found), CFG_LOADED) << (c.qvconfig ? c.qvconfig : "-");
        EXPECT_EQ(cfg_get("S", "K", "", 256), c.want);
        cfg_close();
    }
}

TEST(ConfigOpen, FailuresLeaveNothingLoaded) {
    EnvVar env("QVCONFIG", nullptr);
    TempDir prog;
    std::string found = "stale";
    EXPECT_EQ(cfg_open(prog.dir(), found), CFG_NOT_FOUND);
    EXPECT_EQ(found, "");
    prog.write("PELLORA.INI", "");  // size 0 counts as missing
    EXPECT_EQ(cfg_open(prog.dir(), found), CFG_NOT_FOUND);
    EXPECT_FALSE(cfg_loaded());
    EXPECT_EQ(cfg_get("S", "K", "d", 256), "d");

    prog.write("PELLORA.INI", "[S]\nK=first\n");
    ASSERT_EQ(cfg_open(prog.dir(), found), CFG_LOADED);
    prog.write("PELLORA.INI", "[S]\nK=second\n");
    EXPECT_EQ(cfg_open(prog.dir(), found), CFG_ALREADY_OPEN);
    EXPECT_EQ(found, "");
    EXPECT_EQ(cfg_get("S", "K", "", 256), "first");  // the first text stays
    cfg_close();
    cfg_close();  // nothing loaded: no effect
}
