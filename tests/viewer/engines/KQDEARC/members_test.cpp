// Member records, field texts, sort orders and the plain-name rule of the archive engine.
#include <gtest/gtest.h>

#include <cstring>

#include "members.h"

using namespace arc;

namespace {

// Builds the settings that the text functions take. `order` picks the date layout: 0 is
// month-day-year, 1 day-month-year and 2 year-month-day. With `am` and `pm` both left empty, times
// come out on the 24-hour clock.
VWINTL intl(char dateSep, WORD order, const char* am = "", const char* pm = "") {
    VWINTL i{'.', ',', dateSep, ':', "$", "", "", 0, order};
    std::strncpy(i.am, am, 7);
    std::strncpy(i.pm, pm, 7);
    return i;
}

// Packs year since 1980, month and day from the high bits down: 2000-01-05 gives 20 << 9 | 1 << 5
// | 5 = 0x2825.
WORD dosDate(int y, int m, int d) { return WORD((y - 1980) << 9 | m << 5 | d); }
// Seconds are stored halved, so an odd second would not come back; the cases below use even ones.
// 16:00:00 gives 16 << 11 = 0x8000, the literal used in several tests.
WORD dosTime(int h, int m, int s) { return WORD(h << 11 | m << 5 | s / 2); }

// An archive chunk: the members' field runs from 0, slots down from 4094.
std::vector<BYTE> chunk(const std::vector<std::vector<std::pair<WORD, std::string>>>& members) {
    std::vector<BYTE> c(4096, 0);
    size_t at = 0;
    for (size_t k = 0; k < members.size(); ++k) {
        // The slot holds the member's start offset, low byte first: member 0 at 4094, member 1 at
        // 4092. Nothing here stops the fields from growing into the slots, so the test data must
        // stay small.
        c[4094 - 2 * k] = BYTE(at);
        c[4095 - 2 * k] = BYTE(at >> 8);
        for (const auto& [id, data] : members[k]) {
            c[at] = BYTE(id);
            c[at + 1] = BYTE(id >> 8);
            c[at + 2] = BYTE(data.size());
            c[at + 3] = BYTE(data.size() >> 8);
            std::memcpy(&c[at + 4], data.data(), data.size());
            at += 4 + data.size();
        }
        // The id 0xFFFF ends a member's fields; it has no length or data.
        c[at] = c[at + 1] = 0xFF;
        at += 2;
    }
    return c;
}

// Low byte first, as in the chunk. The brace list keeps zero bytes, so w16(5) is two characters
// long.
std::string w16(WORD v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string w32(DWORD v) { return w16(WORD(v)) + w16(WORD(v >> 16)); }

}  // namespace

TEST(Texts, DatesInEachOrder) {
    struct Case {
        WORD date;
        char sep;
        WORD order;
        const char* text;
    } cases[] = {
        {dosDate(2000, 1, 5), '/', 0, "01/05/00"},
        {dosDate(1999, 12, 31), '/', 0, "12/31/99"},
        {dosDate(2001, 2, 3), '.', 1, "03.02.01"},
        {dosDate(2026, 12, 27), '-', 2, "26-12-27"},
        {dosDate(1980, 1, 1), '/', 0, "01/01/80"},
    };
    for (const auto& c : cases) EXPECT_EQ(dateText(c.date, intl(c.sep, c.order)), c.text) << c.text;
}

// One non-empty suffix is enough for the 12-hour clock, as the last case shows. On that clock hour
// 0 and hour 12 both print as 12. The 24-hour text keeps its trailing space.
TEST(Texts, TimesWithAndWithoutAmPm) {
    struct Case {
        WORD time;
        const char *am, *pm, *text;
    } cases[] = {
        {0x8000, "AM", "PM", "04:00:00 PM"},
        {0x8000, "", "", "16:00:00 "},
        {dosTime(0, 5, 10), "AM", "PM", "12:05:10 AM"},
        {dosTime(0, 5, 10), "", "", "00:05:10 "},
        {dosTime(12, 0, 0), "AM", "PM", "12:00:00 PM"},
        {dosTime(9, 30, 58), "AM", "PM", "09:30:58 AM"},
        {dosTime(23, 59, 58), "", "PM", "11:59:58 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeText(c.time, intl('/', 0, c.am, c.pm)), c.text) << c.text;
}

TEST(Texts, SizesAndMethods) {
    EXPECT_EQ(sizeText(0), "0 Bytes");
    EXPECT_EQ(sizeText(4000000000u), "4000000000 Bytes");
    const char* methods[] = {"Stored (no compression)", "Shrunk", "Reduced", "Imploded", "Tokenized", "Deflated",
                             "Unknown"};
    for (WORD m = 0; m <= 6; ++m) EXPECT_EQ(methodText(m), methods[m]);
    // A method number beyond the named ones must also give a text.
    EXPECT_EQ(methodText(9), "Unknown");
    EXPECT_EQ(backslashed("a/b/c"), "a\\b\\c");
}

// The repeated id 1 must not replace the first name, and id 15 must not disturb the fields around
// it. The size 3000000000 would turn negative if it passed through a signed 32-bit value.
TEST(Chunk, FieldsFirstOfEachIdAndBoundedRecords) {
    auto c = chunk({
        {{1, "A.TXT"}, {4, "dir/sub"}, {5, w16(5)}, {6, "note"}, {7, w16(dosDate(2000, 1, 5))}, {8, w16(0x8000)},
         {9, w32(3000000000u)}, {15, "FFFF"}, {1, "second name ignored"}},
        {{1, std::string("NUL\0tail", 8)}},
    });
    std::vector<Member> out;
    readChunk(c.data(), c.size(), 2, 10, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].number, 10u);
    EXPECT_EQ(out[0].name, "A.TXT");
    EXPECT_EQ(out[0].path, "dir/sub");
    EXPECT_EQ(out[0].method, 5);
    EXPECT_EQ(out[0].text, "note");
    EXPECT_EQ(out[0].size, 3000000000u);
    EXPECT_EQ(out[0].time, 0x8000);
    EXPECT_EQ(out[1].name, "NUL");  // text ends at its first 0
    // A field whose length runs past its member is not read.
    c[0 + 2] = 0xF0;
    // The length becomes 0x0FF0 = 4080, so the data would end at 4084, still below the slots at
    // 4092. Only the start of the next member can rule it out. Member 1 is found through its own
    // slot and still reads.
    c[0 + 3] = 0x0F;
    out.clear();
    readChunk(c.data(), c.size(), 2, 0, out);
    EXPECT_EQ(out[0].name, "");
    EXPECT_EQ(out[1].name, "NUL");
    // Slots pointing into the slot table or a count too large for the chunk read nothing.
    out.clear();
    c[4094] = 0xF0;
    c[4095] = 0x0F;
    readChunk(c.data(), c.size(), 2, 0, out);
    EXPECT_EQ(out[0].name, "");
    out.clear();
    // 3000 slots would take 6000 of the 4096 bytes, so no record at all comes out, whereas a
    // damaged member still yields one with empty fields.
    readChunk(c.data(), c.size(), 3000, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(Sort, OrdersAndTies) {
    Member a, b;
    a.number = 1, b.number = 2;
    a.name = "alpha", b.name = "Beta";
    a.size = 0x90000000u, b.size = 5;  // sizes compare unsigned
    a.date = b.date = dosDate(2000, 1, 5);
    a.time = dosTime(16, 0, 0), b.time = dosTime(15, 0, 0);
    EXPECT_EQ(compare(a, b, 1), -1);
    // The expected sign comes from lstrcmp itself because its ordering depends on the locale.
    EXPECT_EQ(compare(a, b, 2), lstrcmp("alpha", "Beta") < 0 ? -1 : 1);
    EXPECT_EQ(compare(a, b, 3), 1);
    EXPECT_EQ(compare(a, b, 4), 1);  // 16:00 after 15:00 on the same day
    // The date outranks the time: `b` is now later although its clock time is earlier.
    b.date = dosDate(2001, 1, 1);
    EXPECT_EQ(compare(a, b, 4), -1);
    // An order number that is not known makes members equal.
    EXPECT_EQ(compare(a, b, 7), 0);
    std::vector<Member> ms(4);
    for (DWORD i = 0; i < 4; ++i) ms[i].number = i;
    ms[0].size = 7, ms[1].size = 7, ms[2].size = 0xFFFFFFFFu, ms[3].size = 1;
    std::vector<DWORD> order;
    sortMembers(ms, 3, order);
    EXPECT_EQ(order, (std::vector<DWORD>{3, 0, 1, 2}));  // equal sizes keep archive order
}

// Device names are refused in any case, with an extension and in any part of the path; com10
// passes because only one digit counts. Empty parts are dropped, but a leading separator, a colon,
// a control character and the parts "." and ".." make the whole path fail.
TEST(Targets, PlainNamesAndPaths) {
    struct Case {
        const char* path;
        bool ok;
    } paths[] = {
        {"", true}, {"a/b", true}, {"a\\b", true}, {"a//b/", true}, {"..", false}, {"a/../b", false},
        {"/etc", false}, {"\\abs", false}, {"C:/x", false}, {"c:", false}, {"a/CON/b", false},
        {"lpt1.txt", false}, {"com9", false}, {"com10", true}, {"aux.dat/x", false}, {"clock$", false},
        {"x\x01y", false}, {"./a", false}, {"normal.dir/sub", true},
    };
    for (const auto& c : paths) {
        std::vector<std::string> parts;
        EXPECT_EQ(splitPath(c.path, parts), c.ok) << c.path;
    }
    std::vector<std::string> parts;
    ASSERT_TRUE(splitPath("a//b\\c/", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(plainName("REPORT.DOC"));
    EXPECT_FALSE(plainName("nul.txt"));
    EXPECT_FALSE(plainName(std::string(256, 'a')));
    // A plain name is a single part, so the separator that splitPath accepts is refused here.
    EXPECT_FALSE(plainName("a/b"));
}

TEST(Clip, LineFieldsAndPath) {
    Member m;
    m.name = "A.TXT";
    m.date = dosDate(2000, 1, 5);
    m.time = 0x8000;
    m.size = 12;
    m.method = 5;
    EXPECT_EQ(clipLine(m, intl('/', 0, "AM", "PM")), "A.TXT\t01/05/00\t04:00:00 PM\t12 Bytes\tDeflated");
    m.path = "a/b";
    // The path adds a last column, with backslashes, only when it is not empty.
    EXPECT_EQ(clipLine(m, intl('/', 0)), "A.TXT\t01/05/00\t16:00:00 \t12 Bytes\tDeflated\ta\\b");
}

TEST(Clip, LongFurtherTextIsCutWhenTheBlockIsTooSmall) {
    Member a, b, c;
    a.name = "a", b.name = "b", c.name = "c";
    a.text = std::string(1000, 'x');
    b.text = "short";
    // 890 stays just under the 894 limit, so only the text of `a` is shortened.
    c.text = std::string(890, 'y');
    DWORD size = 0;
    std::string text = clipText({&a, &b, &c}, intl('/', 0), &size);
    // The expected lines come from clipLine, so this test checks only the further text, the
    // joining and the block size; the line format itself is pinned by the test above.
    std::string la = clipLine(a, intl('/', 0)), lb = clipLine(b, intl('/', 0)), lc = clipLine(c, intl('/', 0));
    // a: too long for the first 1024 bytes, over 894 characters: cut to 768; c fits whole
    // into the grown block.
    std::string want = la + "\t" + std::string(768, 'x') + "\r\n" + lb + "\tshort\r\n" + lc + "\t" + c.text + "\r\n";
    EXPECT_EQ(text, want);
    // The block keeps at least 128 bytes beyond the text and grows in steps of 1024. The further
    // texts alone take 768 + 5 + 890 = 1663 characters, so it must reach at least 2048.
    EXPECT_GE(size, DWORD(text.size() + 128));
    EXPECT_EQ(size % 1024, 0u);
}
