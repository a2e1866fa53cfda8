// The grid's copy writers byte for byte (tab text, RTF in its three layouts, the tagged frame
// and line forms, angle-code text), rendering a range of positions, selecting one, saving a
// sheet as RTF (read back by unrtf) and searching text cells.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kq/kqvwin.h"
#include "sshost.h"

using namespace sshost;

namespace {

// Options the copy writers read, set per test.
struct Opts {
    // Served for options 10504 and 10604 alike. With 0 the writers give the RTF table and the
    // tagged frame; 1 and 2 give the tab and line layouts, where 1 drops empty cells and 2 keeps a
    // tab for them.
    DWORD copyMode = 0;
    DWORD fieldNames = 0;
    const char* clipFace = "Arial";
    // In half points: 20 comes out as fs20 in RTF and as PT100, tenths of a point, in the angle
    // codes.
    WORD clipSize = 20;
};
// The callback is a plain function with no captured state, so tests and callback meet in this one
// static. It outlives a single test; a value set by one test stays until the next CopyHost resets
// it.
Opts& opts() {
    static Opts o;
    return o;
}
// The switch looks at the low word of the option alone, and the caller's buffer must fit what that
// option writes: a DWORD for 10504 and 10604, a WORD for 10605, a VWFONTSPEC for 10702. Numbers
// not listed go on to the host's fake with their arguments unchanged.
WORD getOption(DEDISPLAY* de, DWORD option, DWORD flags, LPVOID value) {
    switch (LOWORD(option)) {
    case 10504: case 10604: *static_cast<DWORD*>(value) = opts().copyMode; return 1;
    case 10605: *static_cast<WORD*>(value) = WORD(opts().fieldNames); return 1;
    case 10702: {
        // Zeroed before filling, so fields not set here and the tail of the face name reach the
        // caller as zeros.
        VWFONTSPEC s{};
        std::strcpy(s.face, opts().clipFace);
        s.size = opts().clipSize;
        std::memcpy(value, &s, sizeof s);
        return 1;
    }
    default: return dochost::fakeGetOption(de, option, flags, value);
    }
}

struct CopyHost : Host {
    explicit CopyHost(const std::string& s, int w = 400, int h = 300) : Host(s, w, h) {
        // Both steps run after the Host constructor, so options asked for while the host is being
        // built are not answered from opts(). A test must therefore set its options after creating
        // the CopyHost, or they are wiped here.
        opts() = Opts{};
        de->getOption = getOption;
    }
    std::string render(DWORD format) {
        DERENDERREC r{sizeof(DERENDERREC), format, nullptr, 0, 0xFFFFFFFF};
        if (!send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)) || !r.data) return "<none>";
        std::string s(static_cast<const char*>(GlobalLock(r.data)), r.length);
        EXPECT_EQ(GlobalSize(r.data), r.length + 1);
        GlobalUnlock(r.data);
        GlobalFree(r.data);
        return s;
    }
    // Builds the query record by hand: its size at offset 0, the query type at 4, the starting
    // position at 8 and the answer at 12. The tests use type 1 for the first cell, 4 for the cell
    // after from, and 5 for the current cell. The record starts zeroed, so a refused query reads
    // back as 0 besides failing the expectation.
    DWORD position(DWORD type, DWORD from = 0) {
        BYTE rec[16] = {16, 0};
        std::memcpy(rec + 4, &type, 4);
        std::memcpy(rec + 8, &from, 4);
        EXPECT_EQ(send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec)), 0);
        DWORD out;
        std::memcpy(&out, rec + 12, 4);
        return out;
    }
    // The position of (row, column), walked with next-cell queries from the first cell.
    DWORD cellAt(int row, int column, int columns) {
        DWORD p = position(1);
        // Cells follow one another row by row, so columns must be the sheet's real column count.
        // For (2, 1) in two columns this makes 2 * 2 + 1 = 5 steps and ends on the sixth cell.
        for (int i = 0; i < row * columns + column; ++i) p = position(4, p);
        return p;
    }
};

// Script text for a number cell with storage 4. The eight zero bytes leave kind, flags and
// decimals at 0, the alignment byte and three more zeros follow, and the value ends the record as
// eight little-endian bytes in hex: 000000000000f03f is 1.0 and 0000000000000440 is 2.5.
std::string number(const char* real8, int align = 1) {
    char head[64];
    std::snprintf(head, sizeof head, "datacell 4 0000000000000000%02x000000", align);
    return head + std::string(real8);
}

// Two columns (10 and 7 characters: 2250 and 1576 twips), three rows; the script's text
// cells carry bold and underline and an alignment code outside 0-3.
const std::string kSheet =
    "type 1\ncellinfo\ncolumn 10 Name\ncolumn 7 Value\nbody\n"
    "textcell North ; cellend ; " + number("000000000000f03f") + " ; cellend ; "
    "textcell {a}\\\\b\\xe9 ; cellend ; " + number("0000000000000440", 2) + " ; cellend ; "
    "textcell @x<y> ; cellend ; " + number("00000000000014c0", 0) + " ; cellend\neof\n";


}  // namespace

// Text goes out raw: braces, backslash, angle brackets and the byte e9 need no escape here, unlike
// in the RTF and tagged forms below.
TEST(Copy, TabTextStartsEveryCellWithATab) {
    CopyHost h(kSheet);
    h.send(VWM_SELECTALL);
    EXPECT_EQ(h.render(VWCF_TEXT), "\tNorth\t1\r\n\t{a}\\b\xe9\t2.5\r\n\t@x<y>\t-5\r\n");
}

TEST(Copy, RtfTableLayout) {
    CopyHost h(kSheet);
    // The arrow keys widen the selection from the first cell, so one Down and one Right cover two
    // rows of two columns, and the third row must be absent from the result.
    h.send(WM_KEYDOWN, VK_DOWN, 1);
    h.send(WM_KEYDOWN, VK_RIGHT, 1);
    // The cellx values are running right edges, 2250 and then 2250 + 1576 = 3826, written once
    // ahead of both rows. Alignment 1 gives qr, 2 gives qc, and the text cells get neither. Braces
    // and backslash are escaped with a backslash, and e9 becomes a hex escape.
    EXPECT_EQ(h.render(VWCF_RTF),
              "{\\rtf1\\ansi \\deff0 \r\n{\\fonttbl\\f0\\fnil Arial;}\r\n"
              "\\trowd \\trgaph108 \\trleft-108 \r\n\\cellx2250 \\cellx3826 \r\n\\pard \\intbl \r\n"
              "\\plain\\f0\\fs20 \\b \\ul North\\cell \\pard \\intbl \r\n"
              "\\plain\\f0\\fs20 \\qr 1\\cell \\pard \\intbl \r\n\\row \\pard \\intbl \r\n"
              "\\plain\\f0\\fs20 \\b \\ul \\{a\\}\\\\b\\'e9\\cell \\pard \\intbl \r\n"
              "\\plain\\f0\\fs20 \\qc 2.5\\cell \\pard \\intbl \r\n\\row \\pard \\intbl \r\n"
              "\\pard\\plain}");
}

TEST(Copy, RtfTabLayoutsLeaveOutOrKeepEmptyCells) {
    // two like rows: left 1, nothing, right 3; columns of 450 twips
    std::string row = number("000000000000f03f", 0) + " ; cellend ; datacell 9 ; cellend ; " + number("0000000000000840") + " ; cellend ; ";
    // Column edges lie at 450, 900 and 1350. Stops move out by 180 for each column up to and
    // including their own: left cells count from the left edge, 0 + 180 = 180 and 450 + 360 = 810,
    // and the right-aligned third cell from its right edge, 1350 + 540 = 1890.
    CopyHost h("type 1\ncellinfo\ncolumn 2 A\ncolumn 2 B\ncolumn 2 C\nbody\n" + row + row + "eof\n");
    h.send(VWM_SELECTALL);
    std::string head = "{\\rtf1\\ansi \\deff0 \r\n{\\fonttbl\\f0\\fnil Arial;}\r\n\\par \r\n";
    opts().copyMode = 1;
    // In mode 1 the empty middle cell leaves neither a tab in the row nor a stop at 810, so the
    // second tab lands on the right stop at 1890.
    std::string line1 = "\\plain\\f0\\fs20 \\tab 1\\plain\\f0\\fs20 \\tab 3\\par \r\n";
    EXPECT_EQ(h.render(VWCF_RTF), head + "\\pard \\tx180\\tqr\\tx1890{}" + line1 + line1 + "\\pard\\plain}");
    opts().copyMode = 2;
    // In mode 2 the empty cell adds a bare tab without a font run of its own, and its stop at 810
    // has to appear in the header, or the 3 would move to the wrong column.
    std::string line2 = "\\plain\\f0\\fs20 \\tab 1\\tab \\plain\\f0\\fs20 \\tab 3\\par \r\n";
    EXPECT_EQ(h.render(VWCF_RTF), head + "\\pard \\tx180\\tx810\\tqr\\tx1890{}" + line2 + line2 + "\\pard\\plain}");
    // the line form: left stops for everything but right and centred cells
    opts().copyMode = 1;
    std::string tags = h.render(VWCF_IVRTEXT);
    // The number after R1 counts the stops, and pairs of kind and position follow, with 1 for left
    // and 3 for right. Two stops here become three in mode 2, at the same positions as in RTF.
    EXPECT_NE(tags.find("<:R1,2,1,180,3,1890,><:f200, Arial,0,0,0>\t1\t3<:f>\r\n\r\n"), std::string::npos);
    opts().copyMode = 2;
    tags = h.render(VWCF_IVRTEXT);
    EXPECT_NE(tags.find("<:R1,3,1,180,1,810,3,1890,><:f200, Arial,0,0,0>\t1\t\t3<:f>\r\n\r\n"), std::string::npos);
}

// The same row in the three tagged containers. They differ in the header and in where its size
// field sits; the two line forms share one body.
TEST(Copy, TaggedFrameAndLineForms) {
    CopyHost h(kSheet);
    h.send(WM_KEYDOWN, VK_RIGHT, 1);  // row 0: North and 1
    std::string frame = h.render(VWCF_IVRTEXT);
    ASSERT_GE(frame.size(), 4u);
    EXPECT_EQ(frame.substr(0, 2), std::string("\x07\x04", 2));
    // The size is a 16-bit little-endian number that counts the four header bytes too.
    EXPECT_EQ(BYTE(frame[2]) | BYTE(frame[3]) << 8, int(frame.size()));
    // n 1, c 2, s 20: H = 200 + 1440; W = 3826
    EXPECT_EQ(frame.substr(4),
              "[frm]\r\n\t1\r\n\t1048772\r\n\t1440\r\n\t1440\r\n\t5266\r\n\t3209\r\n"
              "\t1\r\n\t1\r\n\t1\r\n\t1 0 0 0 0 0 0\r\n\t0\r\n\t16777215\r\n\t0\r\n\t[frmlay]\r\n\t\t1640\r\n\t\t3826\r\n"
              "\t\t1\r\n\t\t0\r\n\t\t0\r\n\t\t1\r\n\t\t1440\r\n\t\t0\r\n\t\t0\r\n"
              "\t\t2\r\n\t\t0\r\n\t\t0\r\n\t\t0\r\n\t\t0\r\n\t\t1\r\n\t\t1584\r\n\t\t10656\r\n\t\t0\r\n"
              "\t[tbl]\r\n\t\t 1 2 200 86 1805 86 1 43 43\r\n\t\t[w]\r\n\t\t\t0 2250 86 6 0\r\n\t\t\t1 1576 86 6 0\r\n"
              "\t\t[e]\r\n\t\t[data]\r\n"
              "\t\t\t 0 0 0 0 0 0 0 1 0 0 0 0\r\n<:f200, Arial,0,0,0><+!><+#>North<-!><-#><:f>\r\n\r\n>\r\n"
              "\t\t\t 0 1 16 0 0 0 0 1 0 0 0 0\r\n<+A><:f200, Arial,0,0,0>1<:f>\r\n\r\n>\r\n"
              "\t\t[e]\r\n\t[tble]\r\n\r\n>\r\n>\r\n");
    std::string lines = h.render(VWCF_IVRTEXT2);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], '\x01');
    EXPECT_EQ(BYTE(lines[1]) | BYTE(lines[2]) << 8, int(lines.size()));
    // The right stop 4186 is the row's right edge 3826 plus 180 for each of the two columns. Bold
    // and underline open before the tab here, while the frame has them directly before the text.
    EXPECT_EQ(lines.substr(3), "<+@><:I0,0,0,0><:R1,2,1,180,3,4186,><:f200, Arial,0,0,0>"
                               "<+!><+#>\tNorth<-!><-#>\t1<:f>\r\n\r\n\r\n>\r\n>\r\n");
    std::string wide = h.render(VWCF_PROWRITE);
    ASSERT_GE(wide.size(), 5u);
    // This header has one byte and then a 32-bit size, so the body starts at 5 instead of 3.
    EXPECT_EQ(BYTE(wide[1]) | BYTE(wide[2]) << 8 | BYTE(wide[3]) << 16 | BYTE(wide[4]) << 24, int(wide.size()));
    EXPECT_EQ(wide.substr(5), lines.substr(3));
}

// In the tagged forms an opening angle bracket is doubled and a closing one becomes <;>. The
// angle-code text doubles the opening one as well but leaves the closing one alone.
TEST(Copy, TaggedEscapesAndAngleCodes) {
    CopyHost h(kSheet);
    h.send(WM_KEYDOWN, VK_DOWN, 1);
    h.send(WM_KEYDOWN, VK_DOWN, 1);  // column 0, rows 0-2
    std::string frame = h.render(VWCF_IVRTEXT);
    EXPECT_NE(frame.find("@@x<<y<;><-!>"), std::string::npos);  // a leading at sign doubled
    // A nonzero mode turns the same format from the frame into the line form, which the first byte
    // shows: 01 instead of 07.
    opts().copyMode = 2;
    std::string lines = h.render(VWCF_IVRTEXT);
    EXPECT_EQ(lines[0], '\x01');
    EXPECT_NE(lines.find("\t@x<<y<;>"), std::string::npos);  // not doubled in the line form
    // Weight and underline codes stand once at the head, although three cells with those
    // attributes are copied.
    EXPECT_EQ(h.render(VWCF_WSWIN),
              "<AL0><FNArial><PT100><FW700><UL2>\tNorth\r\n\r\n\t{a}\\b\xe9\r\n\r\n\t@x<<y>\r\n\r\n");
    EXPECT_EQ(h.render(VWCF_LEGACY), h.render(VWCF_WSWIN));
    EXPECT_EQ(h.render(VWCF_BITMAP), "<none>");
}

TEST(Copy, DatabaseFieldNamesHeadTheCopy) {
    std::string s = "type 2\nfieldinfo\nfielddef 11 6 Code\nfielddef 4 0 Amount\nbody\n"
                    "field 414243 ; field 0000000000000440 ; recordend\neof\n";
    CopyHost h(s);
    h.send(VWM_SELECTALL);
    // Set after the host exists and after the selection, since the option has to count at the time
    // of rendering. The names then form an extra first row that the selection itself does not
    // contain.
    opts().fieldNames = 1;
    EXPECT_EQ(h.render(VWCF_TEXT), "\tCode\tAmount\r\n\tABC\t2.5\r\n");
    opts().copyMode = 0;
    std::string rtf = h.render(VWCF_RTF);
    // Both headings are centred, the one over the number field too, and end with a row mark of
    // their own.
    EXPECT_NE(rtf.find("\\qc Code\\cell \\pard \\intbl \r\n\\plain\\f0\\fs20 \\qc Amount\\cell \\pard \\intbl \r\n"
                       "\\row \\pard \\intbl \r\n"),
              std::string::npos);
    EXPECT_EQ(h.render(VWCF_WSWIN), "<AL0><FNArial><PT100>\tCode\tAmount\r\n\r\n\tABC\t2.5\r\n\r\n");
}

TEST(Copy, RowSelectionCopiesTheSelectedRowsInOrder) {
    std::string s = "type 1\ncellinfo\ncolumn 4 A\nbody\n";
    for (int r = 0; r < 9; ++r) s += "textcell r" + std::to_string(r) + " ; cellend ; ";
    s += "eof\n";
    CopyHost h(s, 300, 400);
    // A heading of 24 pixels and rows of 24, with 5 more to land inside the row: row 7 is at 24 +
    // 168 + 5 = 197, well within the window height of 400, so nothing has to scroll.
    auto rowY = [](int r) { return 24 + r * 24 + 5; };
    auto click = [&](int y, WPARAM keys) {
        h.send(WM_LBUTTONDOWN, keys, MAKELONG(10, y));
        h.send(WM_LBUTTONUP, 0, MAKELONG(10, y));
    };
    click(rowY(2), MK_LBUTTON);
    // With Ctrl a click adds its row and keeps the earlier ones. Rows 4 to 6 stay out, so the copy
    // has to follow separate pieces and not one span from 2 to 7.
    click(rowY(3), MK_LBUTTON | MK_CONTROL);
    click(rowY(7), MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(h.render(VWCF_TEXT), "\tr2\r\n\tr3\r\n\tr7\r\n");
    EXPECT_EQ(h.render(VWCF_WSWIN), "<AL0><FNArial><PT100><FW700><UL2>\tr2\r\n\r\n\tr3\r\n\r\n\tr7\r\n\r\n");
}

TEST(Copy, LargeBlocksGrowAndKeepTheirText) {
    std::string s = "type 1\ncellinfo\ncolumn 40 A\nbody\n";
    for (int r = 0; r < 800; ++r) s += "textcell line " + std::to_string(r) + " of the sheet ; cellend\n";
    s += "eof\n";
    CopyHost h(s);
    h.send(VWM_SELECTALL);
    std::string t = h.render(VWCF_TEXT);
    EXPECT_GT(t.size(), 8192u);
    // A tab, 21 characters and the line end make 24 bytes. Comparing the tail shows that the last
    // row survived the growth of the block and that no filler follows it.
    EXPECT_EQ(t.substr(t.size() - 24), "\tline 799 of the sheet\r\n");
    std::string frame = h.render(VWCF_IVRTEXT);
    ASSERT_GT(frame.size(), 65536u);
    // The size field has 16 bits, so a frame above 65535 bytes reports the largest value instead
    // of a wrapped one. The true length is still in the render record.
    EXPECT_EQ(BYTE(frame[2]) | BYTE(frame[3]) << 8, 0xFFFF);
    // 800 rows of 200 tenths: H is capped
    EXPECT_NE(frame.find("[frmlay]\r\n\t\t12960\r\n"), std::string::npos);
}

TEST(RenderRange, PositionsToEveryFormat) {
    CopyHost h(kSheet);
    // Length and warning start at 9, so the later checks for 24 and 0 can pass only if the call
    // writes both fields.
    VWRENDERRANGEREC r{sizeof(VWRENDERRANGEREC), 0, 0, VWCF_TEXT, h.cellAt(1, 0, 2), h.cellAt(2, 1, 2), nullptr, 9, 9};
    ASSERT_EQ(h.send(VWM_RENDERRANGE, 0, reinterpret_cast<LPARAM>(&r)), 0);
    ASSERT_TRUE(r.data);
    // Built without a length, so this also relies on the zero byte behind the text. The rows count
    // 13 and 11 bytes, which gives the 24 below.
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(r.data))), "\t{a}\\b\xe9\t2.5\r\n\t@x<y>\t-5\r\n");
    EXPECT_EQ(r.length, 24u);
    EXPECT_EQ(r.warning, 0u);
    GlobalUnlock(r.data);
    GlobalFree(r.data);
    for (DWORD f : {VWCF_RTF, VWCF_IVRTEXT, VWCF_IVRTEXT2, VWCF_PROWRITE, VWCF_WSWIN, VWCF_LEGACY}) {
        r.format = f;
        // The record is used again and still holds the handle just freed; clearing it makes the
        // check below speak for the new call.
        r.data = nullptr;
        ASSERT_EQ(h.send(VWM_RENDERRANGE, 0, reinterpret_cast<LPARAM>(&r)), 0) << f;
        EXPECT_TRUE(r.data) << f;
        GlobalFree(r.data);
    }
    for (DWORD f : {DWORD(VWCF_BITMAP), DWORD(3), DWORD(0x10001)}) {
        r.format = f;
        EXPECT_EQ(h.send(VWM_RENDERRANGE, 0, reinterpret_cast<LPARAM>(&r)), 15) << f;
    }
    // Back to a format that worked above, so the refusal can come from the start position alone.
    r.format = VWCF_TEXT;
    r.start = 0xFFFF0000;  // no such chunk
    EXPECT_EQ(h.send(VWM_RENDERRANGE, 0, reinterpret_cast<LPARAM>(&r)), 15);
}

TEST(SelectRange, PositionsSelectTheirCells) {
    CopyHost h(kSheet);
    // The start lies after the end on purpose: the range still covers the same two rows, and they
    // are copied from top to bottom.
    VWRANGEREC r{sizeof(VWRANGEREC), 0, h.cellAt(2, 1, 2), h.cellAt(1, 0, 2)};
    ASSERT_EQ(h.send(VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(&r)), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\t{a}\\b\xe9\t2.5\r\n\t@x<y>\t-5\r\n");
    EXPECT_EQ(h.position(5), h.cellAt(2, 1, 2));  // the start is the current cell
    r.start = 0xFFFFFFFF;
    EXPECT_EQ(h.send(VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(&r)), 15);
    EXPECT_EQ(h.position(5), h.cellAt(2, 1, 2));  // unchanged
}

TEST(SelectRange, BelowTheBasePositionIsRefused) {
    CopyHost h(kSheet);
    // a display whose section begins at the view's chunk 2
    h.de->getBasePosition = [](DEDISPLAY*, DWORD* out) -> WORD {
        *out = MAKELONG(0, 2);
        return 1;
    };
    // Closing and opening again makes the display start over with the new callback in place.
    h.send(DEM_CLOSE);
    h.send(DEM_OPEN);
    // The start is one chunk below the base while the end is right at it, so a check of the end
    // alone would let this through.
    VWRANGEREC r{sizeof(VWRANGEREC), 0, MAKELONG(0, 1), MAKELONG(0, 2)};
    EXPECT_EQ(h.send(VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(&r)), 15);
    DWORD first = h.position(1);
    EXPECT_EQ(HIWORD(first), 2);
    // A range of one cell is valid, and the display accepts the position it handed out itself.
    r.start = r.end = first;
    EXPECT_EQ(h.send(VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(&r)), 0);
}

TEST(SaveAsRtf, WritesTheWholeSheetAndUnrtfReadsIt) {
    std::string s = "type 1\ncellinfo\ncolumn 12 Name\ncolumn 7 Value\nbody\n";
    for (int r = 0; r < 400; ++r)
        s += "textcell Row " + std::to_string(r) + " ; cellend ; " + number("0000000000000440") + " ; cellend\n";
    s += "eof\n";
    CopyHost h(s);
    // A writable array, because mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/kqdessrtfXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/sheet.rtf";
    ASSERT_EQ(h.send(VWM_SAVEASRTF, 0, reinterpret_cast<LPARAM>(path.c_str())), 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_GT(bytes.size(), 10240u * 2);  // written in several pieces
    EXPECT_EQ(bytes.substr(0, 6), "{\\rtf1");
    EXPECT_EQ(bytes.back(), '}');          // the text only, no zeros behind it
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    // an outside reader finds every row
    std::string cmd = "unrtf --text " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    // The shell's exit status arrives here, so a missing unrtf fails with this hint and not with
    // puzzling text mismatches.
    ASSERT_EQ(pclose(p), 0) << "unrtf missing?";
    EXPECT_NE(text.find("Row 0"), std::string::npos);
    EXPECT_NE(text.find("Row 399"), std::string::npos);
    EXPECT_NE(text.find("2.5"), std::string::npos);
    // a path that cannot be created is a failure, and leaves nothing behind
    std::string bad = std::string(dir) + "/missing/sheet.rtf";
    // The parent directory does not exist, so the file cannot be created.
    EXPECT_NE(h.send(VWM_SAVEASRTF, 0, reinterpret_cast<LPARAM>(bad.c_str())), 0);
    // The file goes first, since rmdir removes empty directories only.
    std::remove(path.c_str());
    rmdir(dir);
}

namespace {
// Searches onward from the current cell. In matchCase 0 compares exactly and 2 ignores case;
// direction is 1 for forward and 2 for backward. The answer is 0 when found, 1 when not and -1 for
// a bad request. The length travels separately from the text.
LRESULT find(Host& h, const char* text, WORD matchCase = 0, WORD direction = 1) {
    VWSEARCHREC r{sizeof(VWSEARCHREC), 0, {}, WORD(std::strlen(text)), matchCase, 0, direction};
    std::strncpy(r.text, text, sizeof r.text);
    return h.send(VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&r));
}
}  // namespace

TEST(Search, TextCellsForwardBackwardAndCase) {
    std::string s = "type 1\ncellinfo\ncolumn 8 A\ncolumn 8 B\nbody\n"
                    "textcell apple ; cellend ; textcell pear ; cellend ; "
                    "textcell PEAR tree ; cellend ; " + number("000000000000f03f") + " ; cellend ; "
                    "textcell plum ; cellend ; textcell 1 ; cellend\neof\n";
    CopyHost h(s);
    EXPECT_EQ(find(h, "pear"), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\tpear\r\n");
    // Parameter 0 repeats in the kept direction, 1 and 2 force forward or backward, and 3 is
    // refused below.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 0), 1);  // exact case: the upper-case one is not found
    // The search starts behind the selected cell, otherwise it would find "pear" again. The miss
    // before it left the selection where it was.
    EXPECT_EQ(find(h, "pear", 2), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\tPEAR tree\r\n");
    EXPECT_EQ(find(h, "1"), 0);  // the number cell holding 1 is passed over
    EXPECT_EQ(h.render(VWCF_TEXT), "\t1\r\n");
    // No wrap to the top: the miss leaves the last cell current, and the backward search starts
    // from there.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 1), 1);  // forward from the last cell
    EXPECT_EQ(find(h, "p", 0, 2), 0);           // backward: plum
    EXPECT_EQ(h.render(VWCF_TEXT), "\tplum\r\n");
    // On the way up from plum, "PEAR tree" is passed over, since it has no lower-case p.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 2), 0);    // pear
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 0), 0);    // apple, by the kept direction
    EXPECT_EQ(h.render(VWCF_TEXT), "\tapple\r\n");
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 0), 1);
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 3), LRESULT(-1));
    EXPECT_EQ(find(h, ""), LRESULT(-1));
    EXPECT_EQ(h.send(VWM_SEARCH, 0, 0), LRESULT(-1));
}

TEST(Search, DatabaseTextFieldsOnly) {
    std::string s = "type 2\nfieldinfo\nfielddef 11 6 Code\nfielddef 4 0 Amount\nbody\n"
                    "field 414243 ; field 4142430000000440 ; recordend ; "
                    "field 58595a ; field 00000000000014c0 ; recordend\neof\n";
    CopyHost h(s);
    EXPECT_EQ(find(h, "XYZ"), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\tXYZ\r\n");
    // Backward from the second record this ends on the first field, so the forward search below
    // has to cross the number field next to it.
    EXPECT_EQ(find(h, "ABC", 0, 2), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\tABC\r\n");
    EXPECT_EQ(find(h, "ABC"), 1);  // the number field's bytes spell it but are no text
}

TEST(Search, AcrossChunksBothWays) {
    std::string s = "type 1\ncellinfo\ncolumn 8 A\ncolumn 8 B\nbody\n";
    for (int r = 0; r < 3000; ++r)
        s += "textcell row" + std::to_string(r) + " ; cellend\n" + number("000000000000f03f") + " ; cellend\n";
    CopyHost h(s + "eof\n");
    EXPECT_EQ(find(h, "row2999"), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\trow2999\r\n");
    // From row 2999 upward, names such as row2799 do not contain "row7", because the 7 must follow
    // the word directly. The first hit is therefore 799.
    EXPECT_EQ(find(h, "row7", 0, 2), 0);  // backward: the nearest above is row 799
    EXPECT_EQ(h.render(VWCF_TEXT), "\trow799\r\n");
    // Continuing up from 799, rows 1200 to 1299 are already behind, which leaves 129 as the
    // nearest match.
    EXPECT_EQ(find(h, "ROW12", 2, 2), 0);
    EXPECT_EQ(h.render(VWCF_TEXT), "\trow129\r\n");
    EXPECT_EQ(find(h, "row3000"), 1);
}
