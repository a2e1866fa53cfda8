// kqsamples DIR: writes the viewer's bundled samples into DIR with the project's fixture
// writers: SALES.WB1, a Quattro Pro for Windows notebook of two sheets; LETTER.FTD, a
// FulText document of a few paragraphs; STYLES.FTD, FulText with styles, tabs, indents and
// alignment; NOTES.SPR, a Sprint document; MEMO.SMT, a SmartWare II document with fonts,
// header, footer and a note; PEOPLE.DB, a Smart DataBase file of a few records; WIDE.WB1, a
// notebook of 60 narrow columns and 120 rows that prints on several pages across and down.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ftdwriter.h"
#include "qpwwriter.h"
#include "smdwriter.h"
#include "smtwriter.h"
#include "sptwriter.h"

namespace {

// The stream's state answers for opening and writing alike: if the open failed, the write does
// nothing and the result is false. An existing file is replaced.
bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The leading apostrophe in a label is the spreadsheet's left-align prefix, not part of the
// visible text.
std::vector<uint8_t> notebook() {
    using namespace qpwtest;
    Notebook nb;
    FillSales(nb.sheet(0));
    Sheet& b = nb.sheet(1);
    b.name = "Notes";
    b.label(0, 0, "'Figures are in thousands.");
    return nb.build();
}

// A notebook with one graph of every kind the reader draws: bars, 3-D bars with and without a
// legend, stacked, 3-D stacked, pie, 3-D pie, area, line and markers.
std::vector<uint8_t> graphs() {
    using namespace qpwtest;
    Notebook nb;
    const struct { const char* name; uint16_t type; } kinds[] = {
        {"Bars", 7},   {"Bars3D", 11}, {"Bars3DLegend", 18}, {"Stacked", 6}, {"Stacked3D", 24},
        {"Pie", 2},    {"Pie3D", 15},  {"Area", 3},          {"Line", 5},    {"Markers", 0}};
    for (const auto& k : kinds) {
        Graph g;
        g.name = k.name;
        // These ranges must match the cells filled below: the two series are columns 1 and 2 and
        // the labels column 0, all over rows 1 to 4. Row 0 is left for the headings.
        g.series = {{1, 0, 1, 1, 4}, {2, 0, 2, 1, 4}};
        g.xLabels = Range{0, 0, 0, 1, 4};
        // Each graph starts from a fresh default description and changes just the 16-bit type at
        // offset 2, so the ten graphs share their data and differ in name and kind.
        Bytes d = DefaultDescription();
        Put16(d, 2, k.type);
        g.description = d;
        nb.graph(g);
    }
    Sheet& s = nb.sheet(0);
    s.name = "Data";
    s.label(1, 0, "'North").label(2, 0, "'South");
    const char* quarters[] = {"'Q1", "'Q2", "'Q3", "'Q4"};
    for (uint16_t r = 1; r <= 4; ++r) {
        s.label(0, r, quarters[r - 1]);
        // This column rises from 35 in row 1 to 80 in row 4, the next from 20.5 to 58, so the
        // graphs get both integer and real cells.
        s.integer(1, r, static_cast<int16_t>(20 + 15 * r));
        s.real(2, r, 12.5 * r + 8);
    }
    return nb.build();
}

std::vector<uint8_t> wideNotebook() {
    using namespace qpwtest;
    Notebook nb;
    Sheet& a = nb.sheet(0);
    a.name = "Wide";
    for (uint8_t c = 0; c < 60; ++c) {
        a.widths.push_back({c, 480});  // four characters
        // The remainder keeps values to two digits at most, which fit the narrow columns: row 119
        // of column 59 holds 178 % 100 = 78.
        for (uint16_t r = 0; r < 120; ++r) a.integer(c, r, static_cast<int16_t>((r + c) % 100));
    }
    return nb.build();
}

// The eight bytes of the double are copied in the host's byte order and passed on as a raw field
// value.
std::string real8(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    return smd::Writer::value(b);
}

std::vector<uint8_t> database() {
    smd::Writer w;
    // The second number is the field's size. The record body below must follow the same order and
    // sizes, 12, 8, 8 and 40, so a change to a field has to be made in both places.
    w.fields = {{1, 12, "Name"}, {3, 8, "Age"}, {4, 8, "Salary"}, {2, 40, "Notes"}};
    struct { const char* name; double age, salary; const char* notes; } people[] = {
        {"Ann Lee", 34, 41250.5, "joined in spring"},
        {"Bob Stone", 51, 58900, "team lead"},
        {"Cleo Park", 28, 36120.75, "part time"},
        {"Dan Wu", 45, 49999.99, ""},
    };
    for (const auto& p : people) {
        smd::Record r;
        r.body = smd::Writer::text(p.name, 12) + real8(p.age) + real8(p.salary) + smd::Writer::text(p.notes, 40);
        w.records.push_back(r);
    }
    return w.data();
}

// One para() ends a line and a second one leaves an empty line. The calls on the writer are
// chained, so their order is the order of the text in the file.
std::vector<uint8_t> document() {
    ftd::Writer w;
    w.text("Dear reader,").para().para();
    w.text("This letter was written by the project's FulText fixture writer. It has a few ");
    w.text("paragraphs of plain text so that the view window has something to show.").para().para();
    for (int i = 1; i <= 12; ++i) w.text("Line " + std::to_string(i) + " of the sample letter.").para();
    w.para().text("Yours faithfully,").para().text("The viewer").para();
    return w.data();
}

std::vector<uint8_t> styledDocument() {
    ftd::Writer w;
    // Each attribute set with "m" is followed by "0" with "m" after the words it covers, so that
    // it does not run on into the following text.
    w.seq("240", "C").seq("1", "m").text("Styles and tabs").seq("0", "m").para().seq("120", "C").para();
    w.text("Plain, ").seq("1", "m").text("bold").seq("0", "m").text(", ").seq("3", "m").text("italic").seq("0", "m");
    w.text(", ").seq("4", "m").text("underlined").seq("0", "m").text(" and ").seq("9", "m").text("struck out");
    w.seq("0", "m").text(" words in one paragraph that is long enough to wrap at the right edge of the window.").para();
    // Each stop is a position and a kind. Read against the headings in the next line, 0 is left, 2
    // right, 1 centre and 3 decimal. The rows below start with a tab, so their first word lands on
    // the stop at 720.
    w.para().seq("720:0;2160:2;2880:1;3600:3", "N");
    w.text("\tLeft\tRight\tCentre\tDecimal").para();
    w.text("\tapples\t12\tred\t3.25").para();
    w.text("\tpears\t1250\tgreen\t120.5").para();
    w.text("\tplums\t7\tpurple\t0.125").para().seq("", "N").para();
    w.seq("720", "$@").seq("360", "$F").text("An indented paragraph: its first line starts further in, the ");
    w.text("lines after it keep the left indent of one inch all the way down.").para();
    // Both indents go back to 0 before the alignment changes, so the centred and right-set lines
    // are not shifted by the paragraph above. The codes for "F" are 6 for centred, 7 for right and
    // 1 for left, which the last line restores.
    w.seq("0", "$@").seq("0", "$F").seq("6", "F").text("A centred line").para();
    w.seq("7", "F").text("A line set to the right").para();
    w.seq("1", "F").text("And back to the left.").para();
    return w.data();
}

std::vector<uint8_t> sprintDocument() {
    spt::Writer w;
    w.text("Sprint notes").para().para();
    // Bold, italic and underline each have their own start byte but share kEnd, so each one is
    // closed before the next begins.
    w.text("Text with ").byte(spt::kBold).text("bold").byte(spt::kEnd).text(", ").byte(spt::kItalic).text("italic");
    w.byte(spt::kEnd).text(" and ").byte(spt::kUnder).text("underlined").byte(spt::kEnd);
    w.text(" words, and a long sentence that runs on so that the line has to be wrapped by the viewer.").para();
    w.para().text("Item").byte(spt::kTab).text("Count").byte(spt::kTab).text("Note").para();
    w.text("Ink").byte(spt::kTab).text("12").byte(spt::kTab).text("black").para();
    w.text("Paper").byte(spt::kTab).text("500").byte(spt::kTab).text("white").para();
    return w.data();
}

// SmartWare II text: 0xE4 is the ordinary space (0x20 is a hard space).
std::string swText(std::string t) {
    // The text comes in by value, so the caller's string is untouched. Hard spaces would give the
    // viewer no place to wrap, which the long sentence of the memo needs.
    for (char& c : t)
        if (c == ' ') c = '\xE4';
    return t;
}

std::vector<uint8_t> smartwareDocument() {
    smt::Writer w;
    w.font(1, 100, 0, 0, "Arial").font(2, 110, 0, 0, "Times New Roman").font(3, 160, 0, 0, "Arial");
    w.headerFooter({"Memo header"}, {"Memo footer"});
    // 0xF1 takes the byte after it as the new text style: 0x21 comes before the bold word, 0x41
    // before the underlined one, and 0x01 returns to plain. 0xEF closes each paragraph. Single
    // words go in directly because they have no spaces for swText to replace.
    w.format(0, 1440, 9360, 1, 0).byte(0xF1).byte(0x22).add("Memo").byte(0xF1).byte(0x01).byte(0xEF);
    w.add(swText("To all staff: this memo shows ")).byte(0xF1).byte(0x21).add("bold").byte(0xF1).byte(0x01);
    w.add(swText(" and ")).byte(0xF1).byte(0x41).add("underlined").byte(0xF1).byte(0x01);
    w.add(swText(" text in a SmartWare II document, long enough to be wrapped by the viewer.")).byte(0xEF);
    w.note({"A note on the memo."}).add(swText("After the note.")).byte(0xEF);
    return w.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqsamples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::error_code ec;
    // The error_code forms report trouble without throwing, so a path that cannot be examined also
    // ends in this message. The directory is never created here.
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "kqsamples: %s %s\n", argv[1],
                     std::filesystem::exists(dir, ec) ? "is not a directory" : "does not exist (make it first)");
        return 1;
    }
    // Cleared so that the message below reports a cause from the saves and not an older one; if it
    // is still 0, the plain "write failed" is used.
    errno = 0;
    // The chain stops at the first save that fails: later samples are not built, and files already
    // written stay in DIR.
    if (!save(dir + "/SALES.WB1", notebook()) || !save(dir + "/GRAPHS.WB1", graphs()) || !save(dir + "/LETTER.FTD", document()) ||
        !save(dir + "/STYLES.FTD", styledDocument()) || !save(dir + "/NOTES.SPR", sprintDocument()) ||
        !save(dir + "/MEMO.SMT", smartwareDocument()) || !save(dir + "/PEOPLE.DB", database()) ||
        !save(dir + "/WIDE.WB1", wideNotebook())) {
        std::fprintf(stderr, "kqsamples: %s cannot be written: %s\n", argv[1], errno ? std::strerror(errno) : "write failed");
        return 1;
    }
    return 0;
}
