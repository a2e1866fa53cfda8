// KQVSSMD: identification, the field table, the record chain, restarts.
#include <gtest/gtest.h>

#include <algorithm>

#include "SmartDataBase/smdwriter.h"
#include "chunkrun.h"
#include "kq/fiformat.h"

using namespace std::string_literals;
namespace {

// The id that _FIIDFILE must report for this kind of file. The same value is passed to every open,
// and kqdump prints it as "format 1200".
constexpr WORD kId = 1200;
// Stored with the low byte first, 0x3FF0000000000000 being 1.0 as a double. The log prints the
// bytes in stored order, which is why tests expect "value 000000000000F03F".
const uint8_t kOne[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0

// The base file that most tests alter. The body carries one value per field in the order of the
// field table, so a test that adds a field with a known kind must also append a value for it. The
// ~ in the name is read back as a space, hence "value Ann Lee" in the expected logs.
smd::Writer people() {
    smd::Writer w;
    w.fields = {{1, 10, "Name"}, {3, 8, "Age"}, {2, 200, "Notes"}};
    smd::Record r;
    r.body = smd::Writer::text("Ann~Lee", 10) + smd::Writer::value(kOne) + smd::Writer::text("short", 200);
    w.records.push_back(r);
    return w;
}

// Opens the bytes, announces the section and reads to the end, in that order, since the values
// follow the header in the log. The checks are EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value.
std::vector<std::string> run(const smd::Writer& w, SHORT expectOpen = 0) {
    FilterHost h("KQVSSMD");
    EXPECT_TRUE(h.loaded());
    EXPECT_EQ(h.openBytes(w.data(), kId), expectOpen);
    // After an open that is meant to fail there is no section to read, so the log is left out and
    // only the error code counts.
    if (expectOpen != 0) return {};
    h.section();
    h.readAll();
    return h.log;
}

// The log after the section's header (from the first value on).
std::vector<std::string> records(const std::vector<std::string>& log) {
    // rfind with position 0 looks at the start of the line only, so this is a prefix test. The
    // "datebase" line is the last one section() logs, so the values begin right after it.
    auto it = std::find_if(log.begin(), log.end(), [](auto& l) { return l.rfind("datebase", 0) == 0; });
    return it == log.end() ? log : std::vector<std::string>(it + 1, log.end());
}

// n records of people(), every 7th deleted, every 5th with fields without values.
smd::Writer manyPeople(int n) {
    auto w = people();
    // The copy is taken before the list is cleared, as every record below starts from it.
    smd::Record base = w.records[0];
    w.records.clear();
    for (int i = 0; i < n; ++i) {
        smd::Record r = base;
        // Each record has its own name and a note of 0 to 149 characters, so records differ in
        // length and a restart that lands on the wrong one gives a different log.
        r.body = smd::Writer::text("N" + std::to_string(i), 10) + smd::Writer::value(kOne) +
                 smd::Writer::text(std::string(size_t(i % 150), 'z'), 200);
        // Starts with record 0, so the very first link of the chain is already a skipped one.
        if (i % 7 == 0) r.flags = 0x80;
        // One status byte per field, where a value other than 0 means the field has no value. Here
        // the name and the note read as "value none" while the number is kept.
        if (i % 5 == 0) r.status = {9, 0, 3};
        w.records.push_back(r);
    }
    return w;
}

TEST(Open, InformationIdentificationAndFieldTable) {
    auto w = people();
    w.fields.push_back({5, 6, "Born"});
    w.fields.push_back({6, 4, "Time"});
    w.fields.push_back({4, 8, "Money"});
    // One value for each of the three fields added above. Without them the body would end before
    // the field table does.
    w.records[0].body += smd::Writer::value(kOne) + smd::Writer::value(kOne) + smd::Writer::value(kOne);
    TempFile f(w.data(), "PEOPLE.DB");
    WORD id = 0;
    ASSERT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.path.c_str()), IOF_READ, &id), 0);
    EXPECT_EQ(id, kId);
    FilterHost h("KQVSSMD");
    ASSERT_EQ(h.openPath(f.path, kId), 0);
    EXPECT_EQ(h.openInfo().fileKind, 122);
    EXPECT_EQ(h.openInfo().charSet, SOCHARSET_OEM);
    EXPECT_STREQ(h.openInfo().formatName, "Smart DataBase");
    h.section();
    // The complete output of section(). For the text fields the number after l is the stored size,
    // 10 and 200, while the first number can differ from it, as the 73 of Notes shows.
    std::vector<std::string> expected = {
        "section 2",
        "fieldinfo",
        "field 10 Name t11 000000000000 l10 a0",
        "field 8 Age t4 000000000000 l2 a1",
        "field 73 Notes t11 000000000000 l200 a0",
        "field 10 Born t4 060000C12000 l1672 a1",
        "field 8 Time t4 070000000400 l4096 a1",
        "field 8 Money t4 000000000000 l2 a1",
        "endfieldinfo",
        "datebase 2415020 0",
    };
    EXPECT_EQ(h.log, expected);
    // Emptied so that the next comparison sees the calls of readAll() alone: six values, the
    // record break and the end-of-file break.
    h.log.clear();
    h.readAll();
    EXPECT_EQ(h.log, (std::vector<std::string>{"value Ann Lee", "value 000000000000F03F", "value short",
                                               "value 000000000000F03F", "value 000000000000F03F",
                                               "value 000000000000F03F", "break 5", "break 2"}));
}

TEST(Read, Chain) {
    // Skipped records anywhere in the chain, several in a row, give nothing.
    auto w = people();
    smd::Record gone = w.records[0];
    gone.flags = 0x80;
    smd::Record hidden = w.records[0];
    // A second flag, 0x40, that makes the reader skip a record just as 0x80 does.
    hidden.flags = 0x40;
    smd::Record second = w.records[0];
    second.status = {9, 3, 0};
    // Fields without a value still take up room in the body: one zero byte for the text and eight
    // bytes for the number. The reader has to step over both to reach "n", and none of the x bytes
    // may show up.
    second.body = std::string(1, '\0') + std::string(8, 'x') + smd::Writer::text("n", 200);
    w.records = {gone, w.records[0], hidden, gone, second, gone};
    auto v = records(run(w));
    EXPECT_EQ(v, (std::vector<std::string>{"value Ann Lee", "value 000000000000F03F", "value short", "break 5",
                                           "value none", "value none", "value n", "break 5", "break 2"}));

    // The record count ends the reading even when more records follow.
    auto counted = people();
    counted.records.push_back(counted.records[0]);
    // The file holds two records but announces one, so a single "break 5" is expected.
    counted.recordCount = 1;
    auto c = records(run(counted));
    EXPECT_EQ(std::count(c.begin(), c.end(), "break 5"), 1);

    // A file ending right after the last body: the end-of-file break in place of its record break.
    auto cut = people();
    cut.cutLast = true;
    auto e = records(run(cut));
    EXPECT_EQ(e.back(), "break 2");
    EXPECT_EQ(std::count(e.begin(), e.end(), "break 5"), 0);

    // A text exactly as long as its field, not of fixed width: one byte more is passed over.
    smd::Writer full;
    full.fields = {{1, 3, "A"}, {1, 3, "B"}};
    smd::Record r;
    // The s suffix keeps the zero byte in the string. "abc" fills field A without a terminator,
    // the ? is the byte passed over, and "de" is ended by the zero.
    r.body = "abc?de\0"s;
    full.records = {r};
    EXPECT_EQ(records(run(full)), (std::vector<std::string>{"value abc", "value de", "break 5", "break 2"}));
}

TEST(Read, FixedWidth) {
    smd::Writer w;
    // Texts for such a file are written with true as the last argument. One is shorter than its
    // field, "ab" in 6 bytes, and one fills it, "wxyz" in 4.
    w.fixedWidth = true;
    w.fields = {{1, 6, "A"}, {3, 8, "B"}, {1, 4, "C"}};
    smd::Record r;
    r.body = smd::Writer::text("ab", 6, true) + smd::Writer::value(kOne) + smd::Writer::text("wxyz", 4, true);
    w.records = {r, r};
    EXPECT_EQ(records(run(w)), (std::vector<std::string>{"value ab", "value 000000000000F03F", "value wxyz", "break 5",
                                                         "value ab", "value 000000000000F03F", "value wxyz", "break 5",
                                                         "break 2"}));
}

TEST(Open, NothingToRead) {
    auto w = people();
    w.records.clear();
    w.cutLast = true;
    run(w, VWERR_NODATA);
    auto many = people();
    // Keeps the three fields of people() and adds 297 more. A table of 300 fields has to be
    // refused at open, before any section exists.
    many.fields.resize(300, {1, 4, "F"});
    run(many, VWERR_BADFILE);
}

TEST(Read, DirectRecordAfterStreamRead) {
    auto w = people();
    FilterHost h("KQVSSMD");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    h.section();
    h.readAll();
    h.log.clear();
    // Offset of the first record's body: 2104 + 84 + 4 = 2192. The factor 3 matches the three
    // fields of people(), so a change to that table moves this offset.
    DWORD body = 0x838 + 28 * 3 + 4;
    // The stream is already at its end here. A direct read must find the record by its offset
    // alone and gives its record break, but no end-of-file break.
    h.readRecord(body);
    EXPECT_EQ(h.log, (std::vector<std::string>{"value Ann Lee", "value 000000000000F03F", "value short", "break 5"}));
}

TEST(Hostile, FieldOfUnknownKindKeepsTheFieldsInStep) {
    // Announced in the field table, so it gets a value (empty): the numeric field after it
    // is not taken for the text field before it.
    smd::Writer w;
    w.fields = {{1, 4000, "Long"}, {9, 4, "Odd"}, {3, 8, "Num"}};
    smd::Record r;
    // The body has nothing for the field of kind 9. The log must therefore run "abc", none, 1.0,
    // with the number still third.
    r.body = smd::Writer::text("abc", 4000) + smd::Writer::value(kOne);
    w.records = {r};
    EXPECT_EQ(records(run(w)), (std::vector<std::string>{"value abc", "value none", "value 000000000000F03F",
                                                         "break 5", "break 2"}));
    ChunkEnv env(w.data(), "ODD.DB");
    std::string dump = env.tool("kqdump");
    // The empty value takes index 1, so the number is found at index 2 in the dump as well.
    EXPECT_TRUE(inOrder(dump, {"3 fields", "[2] value at"})) << dump;
    EXPECT_TRUE(inOrder(env.tool("kqtext"), {"abc"}));
}

TEST(Hostile, ChainThatRunsBackward) {
    auto w = people();
    w.records.push_back(w.records[0]);
    w.records[1].lengthDelta = -200;  // its next record lies before it
    // Far more than the two records present, so the count cannot be what stops the reading in
    // time.
    w.recordCount = 100;
    auto v = records(run(w));
    EXPECT_EQ(v.back(), "break 2");
    // An upper bound, since the point is that reading ends and no record is given over and over.
    EXPECT_LE(std::count(v.begin(), v.end(), "break 5"), 2);
}

TEST(Restart, EveryRecordRebuildsAsTheFirstPass) {
    auto w = manyPeople(300);
    FilterHost h("KQVSSMD");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    // Of the records 0 to 299, those divisible by 7 are deleted: 0, 7 and so on to 294, which
    // makes 43. The other 257 are left to restart from.
    expectRestartsMatch(h, 300u - 43u);
}

}  // namespace

namespace {

TEST(Chunker, TextAndChunks) {
    ChunkEnv env(people().data(), "PEOPLE.DB");
    std::string text = env.tool("kqtext");
    EXPECT_TRUE(inOrder(text, {"Ann Lee", "short"})) << text;
    std::string dump = env.tool("kqdump");
    EXPECT_TRUE(inOrder(dump, {"format 1200", "database", "3 fields, date base 2415020", "records 0-0",
                               "[0] value at 0: 416E6E204C656500", "[1] value at 10: 000000000000F03F"}))
        << dump;
}

TEST(Chunker, ToolsOpenNamesBeyondAscii) {
    // The escape \xA9 ends at the dot, which is no hex digit. A name going on with a letter from a
    // to f would need the literal split there.
    ChunkEnv env(people().data(), "caf\xC3\xA9.db");  // "café.db" in UTF-8
    EXPECT_TRUE(inOrder(env.tool("kqid"), {"\t1200\tSmart DataBase"}));
    EXPECT_TRUE(inOrder(env.tool("kqtext"), {"Ann Lee"}));
    EXPECT_TRUE(inOrder(env.tool("kqdump"), {"format 1200", "database"}));
}

TEST(Chunker, EveryChunkRebuildsAsTheFirstPass) {
    auto w = manyPeople(3000);
    ChunkEnv env(w.data(), "LONG.DB");
    ChunkRun c(env.path, kId);
    ASSERT_TRUE(c.ready);
    // The first pass has to come before the rebuild check, which compares against it. The 3000
    // records are there to spread the text over more than 20 chunks.
    EXPECT_GT(c.readAll(), 20u);
    c.expectRebuildsEqual();
}

}  // namespace
