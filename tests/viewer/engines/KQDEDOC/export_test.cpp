// The document engine's export writers, clipboard rendering, save as RTF, search, print
// passes and annotations over scripted documents.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dochost.h"
#include "kq/kqvwin.h"

using namespace dochost;

namespace {

// Takes over the global block a render call answered: copies it out, then unlocks and frees it, so
// a handle can be passed here just once. The length comes from the record, not from a terminator,
// because the tagged formats hold zero bytes. A null handle gives an empty string.
std::string take(HGLOBAL h, DWORD length) {
    if (!h) return {};
    const char* p = static_cast<const char*>(GlobalLock(h));
    std::string s(p, length);
    GlobalUnlock(h);
    GlobalFree(h);
    return s;
}

// Renders chunk 0 from `start` to `end` (byte offsets) in one format.
std::string range(Host& h, DWORD format, WORD start, WORD end, DWORD* warning = nullptr) {
    // The end offset is exclusive, so start equal to end asks for an empty range. The record
    // starts zeroed, and a warning of 0 read back afterwards therefore means that nothing was
    // reported.
    VWRENDERRANGEREC r{};
    r.size = sizeof r;
    r.format = format;
    r.start = start;
    r.end = end;
    EXPECT_EQ(h.send(VWM_RENDERRANGE, 0, reinterpret_cast<LPARAM>(&r)), 0);
    if (warning) *warning = r.warning;
    return take(r.data, r.length);
}

// Renders the whole document, selected, in one format through DEM_RENDERFORMAT.
std::string all(Host& h, DWORD format, DWORD* warning = nullptr, LRESULT* result = nullptr) {
    // Replaces whatever selection the test had made, since DEM_RENDERFORMAT works on the
    // selection.
    h.send(VWM_SELECTALL);
    DERENDERREC r{};
    r.size = sizeof r;
    r.format = format;
    // Filled with a value that is no real warning, so a test can tell a warning written by the
    // engine from a field left as it was.
    r.warning = 0xFFFFFFFF;
    LRESULT res = h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r));
    if (result) *result = res;
    if (warning) *warning = r.warning;
    return take(r.data, r.length);
}

// Offset of the first byte of `text` in chunk 0.
WORD at(Host& h, const std::string& text) {
    // The first match counts, so a test needs a string that does not occur earlier in the chunk. A
    // missing string fails the test but does not stop it; the cast then turns npos into 0xFFFF.
    std::vector<BYTE> c = h.file->content(0, 0);
    std::string s(c.begin(), c.end());
    size_t i = s.find(text);
    EXPECT_NE(i, std::string::npos) << text;
    return static_cast<WORD>(i);
}

// Makes control and high bytes visible in failure messages: byte 0x7F becomes <7f>, a carriage
// return a written \r. The loop variable must be unsigned, otherwise 0xE9 would be negative where
// char is signed and print as more than two hexadecimal digits.
std::string printable(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "<%02x>", c);
            o += b;
        } else o += static_cast<char>(c);
    }
    return o;
}

}  // namespace

namespace {

// The fixed front of the RTF results for documents without a font table of their own. Tests add
// the expected body to it or use its length as the place where the body begins.
const std::string kRtfHead =
    "{\\rtf1 \\ansi \\deff0 \r\n{\\fonttbl\\f0\\fnil Arial;\r\n\\f1 \\fnil TmsRmn;\r\n}\r\n"
    "{\\stylesheet{\\s0\\f1 \\fs21\\oi0 Normal;}}";

// A table of `rows` rows of two cells "rNa" and "rNb"; the last row record is marked last.
std::string table(int rows, const std::string& fmt = "") {
    // Without a format of its own, a cell is 1440 twips wide, unshaded, with borders of 15 twips.
    // Both cells of a row share the format. In the plain-text export table(1) reads "r0a", tab,
    // "r0b", tab, line end, because each cell break becomes a tab and the row end a line end.
    std::string cellA = fmt.empty() ? cell(1440, 0, border(15), border(15), border(15), border(15)) : fmt;
    std::string s = "table ; ";
    for (int r = 0; r < rows; ++r) {
        s += "row 0 0 1 60 1 2 ; cellfmt " + cellA + " ; cellfmt " + cellA + " ; ";
        s += "text r" + std::to_string(r) + "a ; cellbreak ; text r" + std::to_string(r) + "b ; cellbreak ; rowend ; ";
    }
    return s + "endtable ; ";
}

// The test's reading of the two tagged formats back to the plain-text export.
std::string decodeTagA(const std::string& in, size_t prefix = 3) {
    // The prefix is the byte 0x01 and the length field: 3 bytes with a 16-bit length, 5 with a
    // 32-bit one. The closing tags are cut off first when present, because their bare ">" lines
    // would otherwise be copied as text.
    std::string out;
    size_t i = prefix;
    const std::string tail = "<:f>\r\n>\r\n>\r\n";
    size_t end = in.size() >= tail.size() && in.compare(in.size() - tail.size(), tail.size(), tail) == 0 ? in.size() - tail.size() : in.size();
    while (i < end) {
        char c = in[i];
        // Only a doubled at sign is an escape. A single one falls through to the plain copy below,
        // as the writer leaves it alone when it does not start a paragraph.
        if (c == '@' && i + 1 < end && in[i + 1] == '@') {
            out += '@';
            i += 2;
            continue;
        }
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        // The fixed sequences must be tried before the general byte escape and the tag skipper.
        // "</`>" would otherwise decode as 0x60 + 0x40 = 0xA0 instead of a space, "<*7>" as 0x37 -
        // 0x20 = 0x17 instead of a hyphen, and "<<" would be skipped as a tag.
        if (in.compare(i, 2, "<<") == 0) { out += '<'; i += 2; continue; }
        if (in.compare(i, 3, "<;>") == 0) { out += '>'; i += 3; continue; }
        if (in.compare(i, 3, "<[>") == 0) { out += '['; i += 3; continue; }
        if (in.compare(i, 4, "</`>") == 0) { out += ' '; i += 4; continue; }  // the non-breaking space
        if (in.compare(i, 4, "<*7>") == 0) { out += '-'; i += 4; continue; }
        // A byte escape carries one printable character and a sign that selects the offset. "<*!>"
        // is 0x21 - 0x20 = 0x01, "</i>" is 0x69 + 0x40 = 0xA9 and "<\i>" is 0x69 + 0x80 = 0xE9.
        if (i + 3 < end && in[i + 3] == '>' && (in[i + 1] == '*' || in[i + 1] == '/' || in[i + 1] == '\\')) {
            BYTE b = static_cast<BYTE>(in[i + 2]);
            out += static_cast<char>(in[i + 1] == '*' ? b - 0x20 : in[i + 1] == '/' ? b + 0x40 : b + 0x80);
            i += 4;
            continue;
        }
        // A paragraph end is written with two line ends but counts as one in the plain text. Left
        // to the tag skipper, "<:f>" would vanish and both line ends would be copied.
        if (in.compare(i, 8, "<:f>\r\n\r\n") == 0) { out += "\r\n"; i += 8; continue; }
        // This tag holds another one. The skipper below stops at the first ">" and would leave the
        // second in the text.
        if (in.compare(i, 8, "<:b<* >>") == 0) { i += 8; continue; }
        // Formatting tags have no counterpart in the plain text and are dropped up to their ">".
        // One that is never closed ends the decoding.
        size_t close = in.find('>', i);
        i = close == std::string::npos ? end : close + 1;
    }
    return out;
}

// Here there is no prefix and no closing block to strip. The escapes again come before the tag
// skipper, or "<BH>" and "<FS2>" would be lost together with the formatting. A double line end is
// a paragraph end and becomes one; a single one, from a line break or a row end, is copied as it
// stands.
std::string decodeTagB(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size();) {
        if (in.compare(i, 2, "<<") == 0) { out += '<'; i += 2; continue; }
        if (in.compare(i, 4, "<BH>") == 0) { out += '-'; i += 4; continue; }
        if (in.compare(i, 5, "<FS2>") == 0) { out += ' '; i += 5; continue; }
        if (in[i] == '<') {
            size_t close = in.find('>', i);
            i = close == std::string::npos ? in.size() : close + 1;
            continue;
        }
        if (in.compare(i, 4, "\r\n\r\n") == 0) { out += "\r\n"; i += 4; continue; }
        out += in[i++];
    }
    return out;
}

// Answers the command's standard output and ignores its exit status. An empty result means either
// no output or a command that could not be started, which is enough for the "command -v" checks
// for installed tools.
std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(Export, PlainText) {
    // Special 6 comes out as a space, 7 as a hyphen, 5 as a line end and 1 as a tab, while 8, 9
    // and 10 leave nothing in the text. That is how the expected second line becomes "x y-z"
    // followed by a line end.
    Host h(table(1) + "text x ; special 6 ; text y ; special 7 ; text z ; special 8 ; special 9 ; special 10 ; "
                      "special 5 ; text q ; special 1 ; text t ; para ; eof\n");
    EXPECT_EQ(all(h, VWCF_TEXT), "r0a\tr0b\t\r\nx y-z\r\nq\tt\r\n");
    EXPECT_EQ(range(h, VWCF_TEXT, at(h, "q"), at(h, "q")), "");
}

TEST(Export, RtfGoldens) {
    // The doubled backslash in the script stands for one backslash in the text. Special 3 is the
    // optional hyphen and special 4 the page break of the third check.
    Host h("text He{l}lo \\\\ \\xe9 ; special 3 ; special 4 ; text w ; para ; text one ; special 5 ; text two ; para ; eof\n");
    WORD e = at(h, "e{l");
    // An empty range: the header, font table and stylesheet, then the closing brace.
    EXPECT_EQ(range(h, VWCF_RTF, e, e), kRtfHead + "}");
    // Inside one paragraph: no paragraph formatting, no \par.
    EXPECT_EQ(range(h, VWCF_RTF, e, e + 3), kRtfHead + "\\pard \\plain \\f0 \\fs20 e\\{l}");
    // Escapes; an optional hyphen writes \-, a page break nothing.
    std::string r = range(h, VWCF_RTF, e, at(h, "w") + 1);
    EXPECT_NE(r.find("\\plain \\f0 \\fs20 e\\{l\\}lo \\\\ \\'e9\\-w}"), std::string::npos) << r;
    // Ending after a line break but before the paragraph's end.
    std::string l = range(h, VWCF_RTF, at(h, "one"), at(h, "two") + 1);
    // The compared tail is exactly 18 characters long: "one", "\line", a space, "t", "\par", a
    // space, the line end and the brace.
    EXPECT_EQ(l.substr(l.size() - 18), "one\\line t\\par \r\n}") << l;
    // Paragraph formatting of the default state in front of a whole paragraph.
    std::string w = all(h, VWCF_RTF);
    EXPECT_EQ(w.find("\\pard \\ql \\li0 \\ri0 \\fi0 \\sl000 \\sb0 \\sa0 \\tx720 \\tx1440 "), kRtfHead.size()) << w;
}

TEST(Export, RtfParagraphKeywords) {
    Host h("text a ; para ; align 3 ; indents 720 360 1440 ; spacing 2 240 120 60 ; tabs ; tab 2 0 45 1000 ; "
           "tab 4 46 46 2000 ; endtabs ; attr 3 1 ; attr 6 1 ; height 24 ; text b ; para ; eof\n");
    std::string r = range(h, VWCF_RTF, at(h, "a"), at(h, "b") + 1);
    for (const char* want : {"\\qc ", "\\li720 \\ri360 \\fi720 ", "\\sl240 \\sb120 \\sa60 ", "\\tqr\\tlhyph\\tx1000 ",
                             "\\tqdec\\tldot\\tx2000 ", "\\i ", "\\scaps ", "\\fs24 b"})
        EXPECT_NE(r.find(want), std::string::npos) << want << " in " << r;
}

TEST(Export, RtfTables) {
    // The four borders take different paths: none on the left, a single one of 60 twips on the
    // right written as thick with \brdrw30, a double one of 90 at the top written with \brdrw30
    // too, and a thin one below. Shade 255 is full shading, which RTF counts as 10000. The \cellx
    // values are right edges and add up: 1440, then 1440 + 1440 = 2880.
    std::string shaded = cell(1440, 255, border(0), border(60), border(90, 2), border(15));
    Host h("text before ; para ; " + table(3, shaded) + "text after ; para ; eof\n");
    std::string r = all(h, VWCF_RTF);
    for (const char* want : {"\\trowd \\trgaph60 \\trql \\trleft0 ", "\\clshdng10000 ", "\\clbrdrt\\brdrdb \\brdrw30 ",
                             "\\clbrdrr\\brdrs \\brdrth \\brdrw30 ", "\\cellx1440 \\", "\\cellx2880 ", "\\intbl r0a\\cell \r\n",
                             "r2b\\cell \r\n\\row \r\n"})
        EXPECT_NE(r.find(want), std::string::npos) << want << " in " << r;
    EXPECT_EQ(r.find("\\clbrdrl"), std::string::npos);  // a zero-width border writes nothing
    // A range that starts in a row's second cell repeats the row and the cell already ended;
    // one that ends inside a row pads it to its cell count.
    std::string mid = range(h, VWCF_RTF, at(h, "r1b"), at(h, "r2b") + 2);
    // The range starts at "r1b", so an empty \cell has to stand where "r1a" was; without it the
    // text would move into the first column. At the other end "r2b" is cut after two characters,
    // and \cell and \row still follow so that the row is complete.
    EXPECT_NE(mid.find("\\trowd "), std::string::npos) << mid;
    EXPECT_NE(mid.find("\\intbl \\cell \r\n\\plain \\f0 \\fs20 r1b"), std::string::npos) << mid;
    EXPECT_EQ(mid.substr(mid.size() - 16), "r2\\cell \\row \r\n}") << mid;
}

TEST(Export, HostileFaceNames) {
    // Face names containing characters that mean something in the output formats. In RTF the
    // braces, the backslash, the semicolon and the bytes 0x01 and 0xFF become \' escapes, so the
    // name can neither end its font table entry nor start a keyword; "A,B>C<D" needs none there.
    Host h("fonttable ; fontentry 7 3 Evil}{\\\\rtf1\\s\\\\par\\x01\\xff ; fontentry 8 0x1050 A,B>C<D ; endfonttable ; "
           "font 7 ; text x ; font 8 ; text y ; para ; eof\n");
    std::string r = all(h, VWCF_RTF);
    EXPECT_NE(r.find("{\\fonttbl\\f0 \\fswiss Evil\\'7d\\'7b\\'5crtf1\\'3b\\'5cpar\\'01\\'ff;\r\n\\f1 \\fswiss A,B>C<D;\r\n"
                     "\\f2 \\fnil TmsRmn;\r\n}"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("x\\f1 y"), std::string::npos) << r;
    // In this format commas separate the fields of the font tag, so the comma of "A,B" is dropped
    // while ">" and "<" are escaped. Byte 0x01 becomes "<*!>" and 0xFF a backslash escape with
    // 0x7F, since 0x7F + 0x80 = 0xFF.
    std::string a = all(h, VWCF_IVRTEXT);
    EXPECT_NE(a.find("<:f200,@Evil}{\\rtf1;\\par<*!><\\\x7f>,>x"), std::string::npos) << printable(a);
    EXPECT_NE(a.find("<:f200,pAB<;>C<<D,>y"), std::string::npos) << printable(a);
    std::string b = all(h, VWCF_WSWIN);
    // Here the comma is harmless and stays, but ">" would end the tag and is left out; "<" is
    // doubled as in the text.
    EXPECT_NE(b.find("<FNA,BC<<D>y"), std::string::npos) << b;
}

TEST(Export, KestrineTaggedText) {
    Host h("text Hi ; para ; text @at @x ; para ; special 1 ; text @t ; para ; text a ; attr 2 1 ; text b ; para ; "
           "special 8 ; text f ; para ; " + table(1) + "eof\n");
    // Empty: prefix, the closing tags, the 0.
    std::string e = range(h, VWCF_IVRTEXT, at(h, "Hi"), at(h, "Hi"));
    // The length field counts the whole result, itself included: 3 bytes of prefix and 12 of
    // closing tags make 15, or 0x0F. With the 32-bit field it is 5 + 12 = 17, or 0x11. The strings
    // are built with an explicit length because they contain zero bytes.
    EXPECT_EQ(e, std::string("\x01\x0f\x00<:f>\r\n>\r\n>\r\n", 15));
    std::string e2 = range(h, VWCF_PROWRITE, at(h, "Hi"), at(h, "Hi"));
    EXPECT_EQ(e2, std::string("\x01\x11\x00\x00\x00<:f>\r\n>\r\n>\r\n", 17));
    std::string hi = range(h, VWCF_IVRTEXT, at(h, "Hi"), at(h, "Hi") + 2);
    EXPECT_EQ(hi.substr(3, 24), "<:I0,0,0,0><:R1,20,1,720");
    EXPECT_NE(hi.find(",><+@><:S+-1><:f200, Arial,>Hi<:f>\r\n>"), std::string::npos) << printable(hi);
    std::string w = all(h, VWCF_IVRTEXT);
    // An at sign is doubled only as the first character of a paragraph: the second one in this
    // text stays single, and so does the one behind a tab in the next check.
    EXPECT_NE(w.find(",>@@at @x<:f>"), std::string::npos);
    EXPECT_NE(w.find(",>\t@t<:f>"), std::string::npos);
    // The script never turns bold off, so the closing "<-!>" comes from the end of the paragraph.
    EXPECT_NE(w.find(",>a<+!>b<-!><:f>\r\n\r\n"), std::string::npos);
    EXPECT_NE(w.find("<:P10,0,><:I0,"), std::string::npos);  // a field comes before the formatting
    EXPECT_EQ(static_cast<BYTE>(w[1]) | static_cast<BYTE>(w[2]) << 8, static_cast<int>(w.size()));
    // Tables: warned of in dialect 0 only.
    DWORD warn = 0;
    all(h, VWCF_IVRTEXT, &warn);
    EXPECT_EQ(warn, static_cast<DWORD>(MAKELONG(63, 1)));
    warn = 0;
    // The value expected here is the one `all` puts into the record before the call, not the 0 set
    // above, which `all` overwrites.
    all(h, VWCF_IVRTEXT2, &warn);
    EXPECT_EQ(warn, 0xFFFFFFFFu);
}

TEST(Export, KestrineLongResultCarriesTheOverflowLength) {
    // 3000 paragraphs of 27 characters are 81000 bytes of text before any tag, more than a 16-bit
    // length can hold. That field then reads 0xFFFF, while the 32-bit one still gives the true
    // size; three of its bytes are enough to compare here.
    Host h("*3000 text abcdefghij klmnopqrstuvwxyz ; para\neof\n");
    std::string w = all(h, VWCF_IVRTEXT);
    ASSERT_GT(w.size(), 65535u);
    EXPECT_EQ(static_cast<BYTE>(w[1]), 0xFF);
    EXPECT_EQ(static_cast<BYTE>(w[2]), 0xFF);
    std::string p = all(h, VWCF_PROWRITE);
    DWORD n = static_cast<BYTE>(p[1]) | static_cast<BYTE>(p[2]) << 8 | static_cast<BYTE>(p[3]) << 16;
    EXPECT_EQ(n, p.size());
    // Far more than the first block: the buffer grew as it went.
    EXPECT_EQ(decodeTagA(w), all(h, VWCF_TEXT));
}

TEST(Export, AngleCodeText) {
    // Byte 0x01 is dropped from the text, "<" is doubled and a cell break outside a table becomes
    // a tab. Bold and underline are still on when the text ends, so their closing codes follow the
    // last paragraph end.
    Host h("text a<b ; attr 2 1 ; text B ; para ; text c\\x01\\xe9 ; cellbreak ; attr 4 1 ; text u ; para ; eof\n");
    std::string z = all(h, VWCF_WSWIN);
    // Attributes stay on across paragraphs until turned off or the range ends.
    EXPECT_EQ(z, "<AL0><FNArial><PT100>a<<b<FW700>B\r\n\r\nc\xe9\t<UL2>u\r\n\r\n<FW-1><UL0>");
    EXPECT_EQ(all(h, VWCF_LEGACY), "<AL0><PT100>a<<b<FW700>B\r\n\r\nc\xe9\t<UL2>u\r\n\r\n<FW-1><UL0>");
    // Bold ending at the range's end is closed.
    EXPECT_EQ(range(h, VWCF_LEGACY, at(h, "B"), at(h, "B") + 1), "<AL0><PT100><FW700>B<FW-1>");
}

TEST(Export, BoldAcrossAChunkBoundaryIsClosedAndReopened) {
    Host h("*400 attr 2 1 ; text abcdefghij ; para\neof\n");
    ASSERT_GT(h.file->info(0, 0).text.used, 0);
    // No line of the script turns bold off, so an off code directly followed by an on code can
    // only come from the writer closing and reopening it between chunks.
    std::string z = all(h, VWCF_LEGACY);
    size_t boundary = z.find("<FW-1><FW700>");
    EXPECT_NE(boundary, std::string::npos);
}

TEST(Export, TaggedFormatsDecodeToThePlainText) {
    // The text is chosen to reach each branch that yields characters in the decoders: angle and
    // square brackets, the at sign, the special space and hyphen, and 0xE9 and 0xA9 for the two
    // upper byte ranges. The expected text is the engine's own plain export, so the formats are
    // checked against each other.
    Host h("text Plain <text> [with] @signs ; para ; text x ; special 6 ; text y ; special 7 ; text z\\xe9\\xa9 ; "
           "attr 2 1 ; text bold ; attr 2 0 ; attr 3 1 ; text it ; para ; special 1 ; text tabbed ; special 5 ; "
           "text broken ; para ; " + table(2) + "text end ; para ; eof\n");
    std::string plain = all(h, VWCF_TEXT);
    for (DWORD f : {VWCF_IVRTEXT, VWCF_IVRTEXT2, VWCF_PROWRITE})
        EXPECT_EQ(decodeTagA(all(h, f), f == VWCF_PROWRITE ? 5 : 3), plain) << f;
    for (DWORD f : {VWCF_WSWIN, VWCF_LEGACY}) EXPECT_EQ(decodeTagB(all(h, f)), plain) << f;
}

TEST(Export, RenderingRequests) {
    Host h("text a ; graphic 010203040506 ; text b ; para ; eof\n");
    DERENDERREC r{};
    r.size = sizeof r;
    r.format = VWCF_TEXT;
    // With nothing selected the request answers 0, the same as the bitmap format that this engine
    // does not render below.
    EXPECT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 0);  // nothing selected
    LRESULT res = 0;
    DWORD warn = 0;
    EXPECT_EQ(all(h, VWCF_BITMAP, &warn, &res), "");
    EXPECT_EQ(res, 0);
    EXPECT_EQ(all(h, VWCF_TEXT, &warn, &res), "ab\r\n");
    EXPECT_EQ(res, 1);
    // The graphic has no place in plain text: "a" and "b" close up and the request still succeeds,
    // but the warning's low word is 62.
    EXPECT_EQ(warn, static_cast<DWORD>(MAKELONG(62, 1)));
    // A graphic before the range is no warning.
    range(h, VWCF_RTF, at(h, "b"), at(h, "b") + 1, &warn);
    EXPECT_EQ(warn, 0u);
    VWRENDERRANGEREC rr{};
    rr.format = 0x80;
    // A refused request answers a nonzero code and leaves the handle null, so there is nothing to
    // free.
    EXPECT_EQ(h.send(VWM_RENDERRANGE, 0, reinterpret_cast<LPARAM>(&rr)), 15);
    EXPECT_EQ(rr.data, nullptr);
}

TEST(Export, SaveAsRtfWritesTheTextOnly) {
    Host h("text Saved ; para ; eof\n");
    std::string path = h.env.script("out.rtf", "");
    EXPECT_EQ(h.send(VWM_SAVEASRTF, 0, reinterpret_cast<LPARAM>(path.c_str())), 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The end offset 4096 lies far behind the short text, so the range covers the whole document.
    // Comparing the last byte as well shows that no terminating zero is written to the file.
    EXPECT_EQ(bytes, range(h, VWCF_RTF, 0, 4096));
    EXPECT_EQ(bytes.back(), '}');
    std::string bad = std::filesystem::path(path).parent_path().string() + "/no/such/dir/x.rtf";
    EXPECT_NE(h.send(VWM_SAVEASRTF, 0, reinterpret_cast<LPARAM>(bad.c_str())), 0);
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST(Export, RtfReadBackByUnrtf) {
    if (shell("command -v unrtf").empty()) GTEST_SKIP() << "unrtf is not installed";
    // The \x20 escapes put the spaces around "then" into the text itself, apart from the blanks
    // that separate the script's commands. The readers must show them again as "Bold then italic".
    Host h("text First paragraph ; para ; attr 2 1 ; text Bold ; attr 2 0 ; text \\x20then\\x20 ; attr 3 1 ; text italic ; "
           "attr 3 0 ; para ; " + table(2) + "text Last ; para ; eof\n");
    std::string path = h.env.script("read.rtf", "");
    ASSERT_EQ(h.send(VWM_SAVEASRTF, 0, reinterpret_cast<LPARAM>(path.c_str())), 0);
    std::string text = shell("unrtf --text '" + path + "' 2>/dev/null");
    for (const char* want : {"First paragraph", "Bold then italic", "r0a", "r0b", "r1a", "r1b", "Last"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
    std::string html = shell("unrtf --html '" + path + "' 2>/dev/null");
    EXPECT_NE(html.find("<b>Bold"), std::string::npos) << html;
    EXPECT_NE(html.find("<i>italic"), std::string::npos) << html;
    EXPECT_NE(html.find("<td"), std::string::npos) << html;
    EXPECT_NE(html.find("r1b"), std::string::npos);
    // The unrtf checks have already run at this point, so a machine without the office program
    // passes instead of being reported as skipped.
    if (shell("command -v soffice").empty()) return;
    std::string dir = std::filesystem::path(path).parent_path().string();
    // The converter writes its result into the current directory, hence the change to the
    // directory of the script files, where read.txt is looked for next.
    shell("cd '" + dir + "' && soffice --headless --convert-to txt read.rtf >/dev/null 2>&1");
    std::ifstream in(dir + "/read.txt");
    std::string lo((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(lo.find("Bold then italic"), std::string::npos) << lo;
}

namespace {

// The record is 16 bytes: its size at 0, the kind of position at 4 and the answer at 12. The
// answer packs the chunk number into the high word and the offset into the low one, so in chunk 0
// it equals the plain byte offset. Kinds 5 and 6 are the selection's anchor and end.
DWORD position(Host& h, DWORD type) {
    BYTE rec[16] = {16, 0};
    std::memcpy(rec + 4, &type, 4);
    h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec));
    DWORD out;
    std::memcpy(&out, rec + 12, 4);
    return out;
}

// Answers 0 for a hit, which becomes the selection, 1 for no hit and -1 for a request that cannot
// run. matchCase 1 compares exactly and 2 folds case; direction 1 goes forward and 2 backward. The
// text is copied unchecked, so it must fit the record's buffer.
LRESULT search(Host& h, const std::string& text, WORD matchCase = 1, WORD direction = 1, WORD start = 1) {
    VWSEARCHREC r{};
    r.size = sizeof r;
    std::memcpy(r.text, text.data(), text.size());
    r.length = static_cast<WORD>(text.size());
    r.matchCase = matchCase;
    r.start = start;
    r.direction = direction;
    return h.send(VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&r));
}

// The selection as (anchor offset, end offset) in chunk 0, or chunk:offset pairs packed.
std::pair<DWORD, DWORD> selection(Host& h) { return {position(h, 5), position(h, 6)}; }

}  // namespace

TEST(Search, OverlappingHitsForwardAndBackward) {
    Host h("text xaaaay ; para ; eof\n");
    WORD a = at(h, "aaaa");
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 1), -1);  // no search ran yet
    EXPECT_EQ(search(h, "aa"), 0);
    EXPECT_EQ(selection(h), std::make_pair(DWORD(a), DWORD(a + 2)));
    // The next search starts at the selection's end.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 0), 0);
    EXPECT_EQ(selection(h), std::make_pair(DWORD(a + 2), DWORD(a + 4)));
    // After the hit at a + 2 only "y" is left, so the search fails. It leaves the selection alone,
    // which the backward search below relies on: it starts from the anchor at a + 2.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 1), 1);
    // Backward from the anchor finds the overlapping hit at a + 1.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 2), 0);
    EXPECT_EQ(selection(h), std::make_pair(DWORD(a + 1), DWORD(a + 3)));
    // 0 and 1 continue forward and 2 goes backward; 3 is no direction and is refused.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 3), -1);
    // From the start backward there is nothing.
    EXPECT_EQ(search(h, "aa", 1, 2, 1), 1);
    VWSEARCHREC empty{};
    EXPECT_EQ(h.send(VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&empty)), -1);
    EXPECT_EQ(h.send(VWM_SEARCH, 0, 0), -1);
}

TEST(Search, CaseLineFeedsAndShortChunks) {
    Host h("text Word one ; para ; text two words ; para ; text a b ; para ; eof\n");
    EXPECT_EQ(search(h, "WORDS", 1), 1);
    EXPECT_EQ(search(h, "WORDS", 2), 0);
    EXPECT_EQ(position(h, 5), at(h, "words"));
    // A paragraph break is found as a line feed only.
    EXPECT_EQ(search(h, "one two", 1), 1);
    EXPECT_EQ(search(h, "one\ntwo", 1), 0);
    EXPECT_EQ(position(h, 5), at(h, "one"));
    // Folding leaves the end of the text alone: a trailing space does not match it.
    EXPECT_EQ(search(h, "a b ", 2), 1);
    // The folded matcher pairs bytes 0x20 apart, so the at sign finds the grave accent.
    Host g("text x`y ; para ; eof\n");
    // The at sign is 0x40 and the grave accent 0x60.
    EXPECT_EQ(search(g, "x@y", 2), 0);
}

TEST(Search, HitsInLaterChunks) {
    Host h("*700 text filler text ; para\ntext needle ; para\n*700 text more filler ; para\ntext needle ; para ; eof\n");
    // The filler must really spread the document over at least three chunks, otherwise the
    // comparisons of chunk numbers below would mean nothing.
    ASSERT_GE(h.file->section(0)->lastChunk, 2);
    EXPECT_EQ(search(h, "needle"), 0);
    DWORD first = position(h, 5);
    EXPECT_GT(HIWORD(first), 0);
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 1), 0);
    DWORD second = position(h, 5);
    EXPECT_GT(HIWORD(second), HIWORD(first));
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 1), 1);
    // The failed search has left the second hit selected, so going backward from it must cross
    // chunks to reach the first one again.
    EXPECT_EQ(h.send(VWM_SEARCHNEXT, 2), 0);
    EXPECT_EQ(position(h, 5), first);
}

namespace {

// Reduces painted runs to their texts for tests that do not care about positions.
std::vector<std::string> words(const std::vector<TextCall>& v) {
    std::vector<std::string> out;
    for (const auto& c : v) out.push_back(c.text);
    return out;
}

}  // namespace

TEST(Print, PagesOfFourLinesAndPageBreaks) {
    std::string body;
    for (int i = 0; i < 10; ++i) body += "text l" + std::to_string(i) + " ; para ; ";
    Host h(body + "text brk ; special 4 ; text after ; para ; text z ; para ; eof\n");
    Pages p = print(h);
    ASSERT_EQ(p.texts.size(), 4u);
    EXPECT_EQ(words(p.texts[0]), (std::vector<std::string>{"l0", "l1", "l2", "l3"}));
    EXPECT_EQ(p.texts[0][0].y, 16);  // the body's top plus the ascent
    EXPECT_EQ(p.texts[0][0].x, 10);  // the body's left
    EXPECT_EQ(p.bottoms[0], 80);
    EXPECT_EQ(words(p.texts[2]), (std::vector<std::string>{"l8", "l9", "brk"}));
    // The page break starts a new page although room was left; that page is not cut short.
    EXPECT_EQ(words(p.texts[3]), (std::vector<std::string>{"after", "z"}));
    EXPECT_EQ(p.bottoms[2], 60);
    // The screen layout is untouched by the pass.
    EXPECT_EQ(h.paintAll().front().y, 16);
}

TEST(Print, SelectionStopsAfterItsLastLine) {
    std::string body;
    for (int i = 0; i < 6; ++i) body += "text l" + std::to_string(i) + " ; para ; ";
    Host h(body + "eof\n");
    // The record is its size, 12, then the start at 4 and the end at 8. Both positions lie one
    // character inside their lines, so the test shows that the lines touched are printed whole.
    // They start at the top of the page and end at 2 * 20 = 40.
    BYTE rec[12] = {12, 0};
    DWORD a = at(h, "l1") + 1, b = at(h, "l2") + 1;
    std::memcpy(rec + 4, &a, 4);
    std::memcpy(rec + 8, &b, 4);
    h.send(VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(rec));
    Pages p = print(h, false);
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_EQ(words(p.texts[0]), (std::vector<std::string>{"l1", "l2"}));
    EXPECT_EQ(p.bottoms[0], 40);
}

TEST(Print, LongDocumentWithTablesOnARecordedPrinterDC) {
    std::string body;
    for (int i = 0; i < 5; ++i) body += "text para" + std::to_string(i) + " ; para ; " + table(3);
    Host h(body + "eof\n");
    Pages p = print(h);
    std::vector<std::string> seen;
    for (size_t i = 0; i < p.texts.size(); ++i) {
        for (const auto& c : p.texts[i]) {
            EXPECT_LT(c.y, 100) << "page " << i;
            seen.push_back(c.text);
        }
        EXPECT_LE(p.bottoms[i], 100);
    }
    // Comparing the texts of all pages in one sequence shows that no line or cell is lost,
    // repeated or moved at a page break. Five paragraphs and fifteen rows are 20 lines, and at
    // four to a page they need at least five pages.
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back("para" + std::to_string(i));
        for (int r = 0; r < 3; ++r)
            for (const char* c : {"a", "b"}) expected.push_back("r" + std::to_string(r) + c);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_GE(p.texts.size(), 5u);
}

namespace {
// The host's side of one annotation: the range it covers, with an exclusive end, and a log of the
// reported events as event, index and position.
struct AnnoHost {
    DWORD start = 0, end = 0;
    std::vector<std::pair<DWORD, std::pair<WORD, DWORD>>> events;
};
// The callbacks are plain functions without a pointer to the test, so they share this one object.
// A test has to set it anew before use, or it sees the range and events of an earlier one.
AnnoHost& anno() {
    static AnnoHost a;
    return a;
}
// Tracking begins outside any annotation, which is what index 0xFFFF stands for. An empty range
// answers 0.
WORD annoStart(DEDISPLAY*, DWORD, LPVOID t) {
    auto* tr = static_cast<VWANNOTRACK*>(t);
    tr->current = tr->next = 0xFFFF;
    return anno().end > anno().start;
}
// Index 0 is the single annotation. The colour is filled in at any position, but hasText is set
// only inside the range.
WORD annoTrack(DEDISPLAY*, DWORD pos, LPVOID t) {
    auto* tr = static_cast<VWANNOTRACK*>(t);
    tr->current = pos >= anno().start && pos < anno().end ? 0 : 0xFFFF;
    tr->hasText = tr->current == 0;
    tr->text = RGB(255, 0, 0);
    return 2;
}
WORD annoEnd(DEDISPLAY*, LPVOID) { return 0; }
WORD annoEvent(DEDISPLAY*, DWORD event, WORD index, DWORD* pos) {
    anno().events.push_back({event, {index, *pos}});
    return 0;
}
}  // namespace

TEST(Annotations, CaretReportsAndClicks) {
    Host h("text plain marked plain ; para ; eof\n");
    h.de->startAnnoTrack = annoStart;
    h.de->trackAnno = annoTrack;
    h.de->endAnnoTrack = annoEnd;
    h.de->annoEvent = annoEvent;
    WORD m = at(h, "marked");
    anno() = AnnoHost{m, static_cast<DWORD>(m + 6), {}};
    VWANNOREC rec{};
    rec.size = sizeof rec;
    rec.start = m;
    rec.end = m + 6;
    h.send(VWM_ADDANNOTATION, 1, reinterpret_cast<LPARAM>(&rec));
    // Moving the caret within plain text reports nothing; onto the annotation event 16.
    h.send(WM_KEYDOWN, VK_RIGHT);
    EXPECT_TRUE(anno().events.empty());
    // The word covers characters 6 to 11 of the line. Together with the first move these seven
    // bring the caret to character 8, inside the word, and the next one to 9 is still inside.
    for (int i = 0; i < 7; ++i) h.send(WM_KEYDOWN, VK_RIGHT);
    ASSERT_FALSE(anno().events.empty());
    EXPECT_EQ(anno().events.back().first, 16u);
    EXPECT_EQ(anno().events.back().second.first, 0);
    size_t n = anno().events.size();
    h.send(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(anno().events.size(), n + 1);  // each move on it reports again
    // A click on the marked word reports event 1 with the position.
    anno().events.clear();
    // The text starts at x = 10 and each character is 10 wide, so x = 95 lies in character 8, the
    // third letter of "marked". That is the m + 2 expected below.
    LPARAM pt = MAKELPARAM(10 + 10 * 8 + 5, 5);
    h.send(WM_LBUTTONDOWN, MK_LBUTTON, pt);
    h.send(WM_LBUTTONUP, 0, pt);
    bool clicked = false;
    for (auto& e : anno().events)
        if (e.first == 1) {
            clicked = true;
            EXPECT_EQ(e.second.first, 0);
            EXPECT_EQ(LOWORD(e.second.second), m + 2);
        }
    EXPECT_TRUE(clicked);
    // The painter colours the annotated text.
    auto v = h.paintAll();
    std::vector<std::string> runs = words(v);
    // The word is drawn as a run of its own because its colour differs from its neighbours'. Only
    // the split is checked here, as the decoded records carry no colour.
    EXPECT_NE(std::find(runs.begin(), runs.end(), "marked"), runs.end());
    // The range in anno() stays set, so the silence after this shows that the engine no longer
    // holds the annotation.
    h.send(VWM_CLEARANNOTATIONS);
    anno().events.clear();
    h.send(WM_KEYDOWN, VK_LEFT);
    EXPECT_TRUE(anno().events.empty());
}

namespace {
// Real fonts for the printer: made at the printer's resolution, measured on its DC.
HDC g_printer = nullptr;
VWFONTINFO* printerFont(DEDISPLAY*, WORD device, VWFONTSPEC* spec) {
    auto* f = new VWFONTINFO{};
    f->device = device;
    f->spec = *spec;
    int dpi = GetDeviceCaps(g_printer, LOGPIXELSY);
    // The size is in half points, hence 144 to the inch: size 20 at 300 dpi gives 20 * 300 / 144 =
    // 41 pixels. The negative height asks for the character height without internal leading. Style
    // bit 4 is bold, 2 italic and 1 underlined.
    f->font = CreateFont(-(spec->size * dpi / 144), 0, 0, 0, (spec->style & 4) ? FW_BOLD : FW_NORMAL, spec->style & 2,
                         spec->style & 1, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(g_printer, f->font);
    TEXTMETRIC tm{};
    GetTextMetrics(g_printer, &tm);
    int w[256] = {};
    GetCharWidth(g_printer, 0, 255, w);
    // The old font goes back before the new one is handed out, since a font still selected into a
    // DC must not be deleted later.
    SelectObject(g_printer, old);
    // The external leading goes above the text, into both the line height and the ascent, so that
    // the height stays the sum of ascent and descent.
    f->lineHeight = static_cast<WORD>(tm.tmHeight + tm.tmExternalLeading);
    f->ascent = static_cast<WORD>(tm.tmAscent + tm.tmExternalLeading);
    f->descent = static_cast<WORD>(tm.tmDescent);
    f->aveWidth = static_cast<WORD>(tm.tmAveCharWidth);
    for (int i = 0; i < 256; ++i) f->widths[i] = static_cast<WORD>(w[i]);
    return f;
}
void printerRelease(DEDISPLAY*, VWFONTINFO* f) {
    DeleteObject(f->font);
    delete f;
}
// Answers the font selected before, which lets the caller put it back.
HFONT printerSelect(DEDISPLAY* de, VWFONTINFO* f) {
    return static_cast<HFONT>(SelectObject(de->drawInfo->outputDC, f->font));
}
}  // namespace

TEST(Print, LongDocumentWithTablesToPdf) {
    std::string body = "height 28 ; attr 2 1 ; text Printed tables ; attr 2 0 ; para ; height 20 ; ";
    std::string thin = border(15), dbl = border(45, 2);
    for (int t = 0; t < 6; ++t) {
        body += "text Table " + std::to_string(t + 1) + " follows, with a double rule under its last row. ; para ; table ; ";
        for (int r = 0; r < 8; ++r) {
            // The heading row is shaded, and only the eighth row gets the double rule at its
            // bottom.
            std::string f = cell(2160, r == 0 ? 64 : 0, thin, thin, thin, r == 7 ? dbl : thin);
            body += "row 0 0 1 60 1 2 ; cellfmt " + f + " ; cellfmt " + f + " ; text Row " + std::to_string(r + 1) +
                    " ; cellbreak ; text value " + std::to_string(t * 8 + r) + " ; cellbreak ; rowend ; ";
        }
        body += "endtable ; text After the table. ; para ; ";
    }
    Host h(body + "eof\n");
    HDC dc = CreateDC("PSCRIPT", "PostScript Printer", "LPT1:", nullptr);
    // Leaves before the font routines are exchanged, so the host closes the document with the ones
    // it was opened with.
    if (!dc) GTEST_SKIP() << "no printer driver";
    g_printer = dc;
    h.de->getFont = printerFont;
    h.de->releaseFont = printerRelease;
    h.de->selectFont = printerSelect;
    std::filesystem::create_directories(KQDEDOC_PICTURES);
    std::string pdf = std::string(KQDEDOC_PICTURES) + "/kqdedoc-print.pdf";
    std::filesystem::remove(pdf);
    DOCINFO info{sizeof(DOCINFO), "tables", pdf.c_str()};
    ASSERT_GT(StartDoc(dc, &info), 0);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    BYTE block[16] = {};
    DEPASSREC rec{};
    rec.whole = 1;
    // Half an inch of margin on each side, in printer pixels.
    rec.bodyTop = dpi / 2;
    rec.bodyLeft = dpi / 2;
    rec.bodyBottom = GetDeviceCaps(dc, VERTRES) - dpi / 2;
    rec.bodyRight = GetDeviceCaps(dc, HORZRES) - dpi / 2;
    rec.dpi = static_cast<DWORD>(dpi);
    rec.passBlock = block;
    h.de->headerFlags |= DEHF_PASS;
    h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec));
    int pages = 0;
    // The page on which the engine reports that nothing follows is counted too. The limit of 20
    // ends the loop if the engine never reports that. The printer DC is set as output only while
    // the page is drawn.
    for (LRESULT more = 1; more && pages < 20; ++pages) {
        StartPage(dc);
        h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec));
        h.draw.outputDC = dc;
        more = h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec));
        h.draw.outputDC = nullptr;
        EndPage(dc);
    }
    h.send(DEM_PASSEND, 0, reinterpret_cast<LPARAM>(&rec));
    h.de->headerFlags &= ~DEHF_PASS;
    EXPECT_GT(EndDoc(dc), 0);
    // The printer's routines must be gone before its DC is deleted, because the host's destructor
    // still sends DEM_CLOSE to the engine after that.
    h.de->getFont = fakeGetFont;
    h.de->releaseFont = fakeReleaseFont;
    h.de->selectFont = fakeSelectFont;
    DeleteDC(dc);
    EXPECT_GE(pages, 2);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // The page images are only for looking at; the test does not check them.
    if (!shell("command -v pdftoppm").empty())
        shell("pdftoppm -r 60 -png '" + pdf + "' '" + std::string(KQDEDOC_PICTURES) + "/kqdedoc-print' 2>/dev/null");
}

TEST(Print, DrawLineTokensArePrintedOnly) {
    Host h("text a ; drawline 2 0 720 0 255 1440 30 ; text b ; para ; eof\n");
    HDC dc = h.paintOnScreen({0, 0, 300, 200});
    // Printing goes into the same window DC that was just painted, so the pixels before and after
    // the pass can be compared directly.
    h.draw.outputDC = dc;
    h.draw.drawCount = 1;
    EXPECT_NE(GetPixel(dc, 50, 48), 0u);  // not on screen
    BYTE block[16] = {};
    DEPASSREC rec{};
    rec.whole = 1;
    rec.bodyLeft = 10;
    rec.bodyBottom = 200;
    rec.bodyRight = 290;
    rec.dpi = 96;
    rec.passBlock = block;
    h.de->headerFlags |= DEHF_PASS;
    h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec));
    EXPECT_EQ(h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec)), 0);
    h.de->headerFlags &= ~DEHF_PASS;
    h.draw.outputDC = nullptr;
    h.draw.drawCount = 0;
    // 720 twips below the page top, 1440 twips wide from the page's left, 2 pixels high.
    EXPECT_EQ(GetPixel(dc, 50, 48), 0u);
    EXPECT_EQ(GetPixel(dc, 104, 49), 0u);
    EXPECT_NE(GetPixel(dc, 50, 50), 0u);
    EXPECT_NE(GetPixel(dc, 50, 47), 0u);
    ReleaseDC(h.display, dc);
}

TEST(Annotations, AddingRepaintsWhatItChanges) {
    std::string body;
    for (int i = 0; i < 30; ++i) body += "text line" + std::to_string(i) + " ; para ; ";
    Host h(body + "text first half of a paragraph ; special 5 ; text second half ; para ; eof\n", 300, 200);
    h.paintAll();
    // Clears the pending repaint, here and after each check, so that GetUpdateRect reports only
    // what the next message invalidates.
    ValidateRect(h.display, nullptr);
    RECT rc{};
    VWANNOREC rec{};
    rec.size = sizeof rec;
    // A highlight of text below the window repaints nothing.
    rec.start = at(h, "line25");
    rec.end = rec.start + 6;
    h.send(VWM_ADDANNOTATION, 1, reinterpret_cast<LPARAM>(&rec));
    EXPECT_FALSE(GetUpdateRect(h.display, &rc, FALSE));
    // A highlight on line 3 repaints that line; a mark repaints from its paragraph to the bottom.
    rec.start = at(h, "line3");
    rec.end = rec.start + 5;
    h.send(VWM_ADDANNOTATION, 1, reinterpret_cast<LPARAM>(&rec));
    ASSERT_TRUE(GetUpdateRect(h.display, &rc, FALSE));
    EXPECT_EQ(rc.top, 60);
    EXPECT_EQ(rc.bottom, 80);
    ValidateRect(h.display, nullptr);
    rec.start = at(h, "line4");
    rec.end = rec.start + 5;
    h.send(VWM_ADDANNOTATION, 2, reinterpret_cast<LPARAM>(&rec));
    ASSERT_TRUE(GetUpdateRect(h.display, &rc, FALSE));
    EXPECT_EQ(rc.top, 80);
    EXPECT_EQ(rc.bottom, 200);
    ValidateRect(h.display, nullptr);
    h.send(VWM_CLEARANNOTATIONS);
    ASSERT_TRUE(GetUpdateRect(h.display, &rc, FALSE));
    EXPECT_EQ(rc.bottom, 200);
}
