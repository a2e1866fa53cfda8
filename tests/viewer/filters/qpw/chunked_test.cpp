// Notebooks through the real filter loading, chunker, text access and kqdump.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "chunkedfile.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "qpwhost.h"
#include "qpwwriter.h"
#include "sandbox.h"
#include "win/windows.h"

using namespace qpwtest;

namespace {

// Writes notebooks to a sandbox directory and reads them back through the chunker, the text access
// calls and the kqdump program, all with filters from the directory that PELLORA_BIN names, or the
// current one. Chunked opens such a file and keeps a copy of each finished chunk from the first
// pass. The tests decode those bytes, compare them with chunks rebuilt after a flush, or set them
// against the cells that a Driver logs when it reads the same notebook without the chunker.
std::string Bin() {
    const char* b = std::getenv("PELLORA_BIN");
    return b ? b : ".";
}

// A user directory of the test's own; filters from the build's bin directory.
struct Environment : ViewerSandbox {
    // The temporary string lives only until the base constructor returns, so the pointer is good
    // for that call alone.
    Environment() : ViewerSandbox(Bin().c_str()) {}
};

struct Chunked : ChunkedFile {
    // Keyed by section, then chunk. The map's order matters to the flush test, which walks it
    // backwards.
    std::map<std::pair<WORD, WORD>, std::vector<BYTE>> firstPass;

    explicit Chunked(const std::string& path, WORD format = 1420) : ChunkedFile(path, format) {}
    CHSECTIONINFO* section(WORD s) { return _CHLOCKSECTIONINFO(fa, s); }
    CHCHUNKINFO info(WORD s, WORD c) {
        CHSECTIONINFO* si = section(s);
        // The entry is copied while the table is locked, so the result stays good after the
        // unlock.
        CHCHUNKINFO e = static_cast<const CHCHUNKINFO*>(GlobalLock(si->chunkTable))[c];
        GlobalUnlock(si->chunkTable);
        return e;
    }
    std::vector<BYTE> content(WORD s, WORD c) {
        HGLOBAL h = _CHGETCHUNK(s, c, fa);
        CHCHUNKINFO e = info(s, c);
        // A chunk with no size of its own is taken as 4096 bytes, the length the cell tests
        // expect.
        return bytes(h, e.size ? e.size : 4096);
    }
    void readAll() {
        WORD s = 0, first = 0;
        // s and first carry the position from one call to the next. The step limit ends the loop
        // even if the read never reports its end.
        for (int steps = 0; steps < 100000 && _CHREADAHEAD(fa, &s, &first); ++steps)
            for (WORD sec = 0; sec < CHSectionCount(fa); ++sec) {
                // All sections are looked at after each step, and lastChunk is an index, so it is
                // included. A chunk is copied once, when first seen complete, so later content
                // can't replace the first pass.
                CHSECTIONINFO* si = section(sec);
                for (WORD c = 0; c <= si->lastChunk; ++c)
                    if ((info(sec, c).flags & CHCF_COMPLETE) && !firstPass.count({sec, c}))
                        firstPass[{sec, c}] = content(sec, c);
            }
    }
};

// Low byte first. The caller must make sure that at + 1 lies inside the buffer.
WORD W(const std::vector<BYTE>& b, size_t at) { return WORD(b[at] | b[at + 1] << 8); }

Notebook Sample() {
    Notebook nb;
    // Cells name styles from 1, so this one is the 1 passed to real() below.
    nb.style(0x32);  // currency, 2 decimals
    Graph g;
    g.name = "Sales";
    g.series = {{1, 0, 1, 1, 3}};
    g.xLabels = Range{0, 0, 0, 1, 3};
    Bytes d = DefaultDescription();
    // The word at offset 2 is the graph's type; the test of all kinds sets it the same way.
    Put16(d, 2, 1);
    PutText(d, 1054 + 16, "Yearly sales");
    g.description = d;
    nb.graph(g);
    Sheet& a = nb.sheet(0);
    a.name = "Budget";
    // The first character of a label is its alignment mark and isn't part of the stored text:
    // "'Quarter" is stored as "Quarter".
    a.label(0, 0, "'Quarter").label(1, 0, "^Amount");
    for (int r = 1; r <= 3; ++r) a.label(0, uint16_t(r), "'Q" + std::to_string(r)).real(1, uint16_t(r), 100.5 * r, 1);
    Sheet& b = nb.sheet(1);
    // This sheet gets no name, so its section is expected to be called "B" after its position.
    b.integer(0, 0, 7).formulaText(1, 0, "'done");
    return nb;
}

TEST(Chunker, SheetsAndGraphAsSections) {
    Environment env;
    std::string path = env.root.write("SAMPLE.WB1", Sample().build());
    Chunked c(path);
    ASSERT_TRUE(c.ready) << c.error << " " << c.openResult;
    c.readAll();
    ASSERT_EQ(CHSectionCount(c.fa), 3);
    CHSECTIONINFO* s0 = c.section(0);
    EXPECT_EQ(s0->type, SOSECTION_SPREADSHEET);
    EXPECT_STREQ(s0->name, "Budget");
    EXPECT_EQ(s0->grid.count, 2);
    EXPECT_EQ(s0->grid.dateBase, 0x24D9ABu);
    CHSECTIONINFO* s1 = c.section(1);
    EXPECT_EQ(s1->type, SOSECTION_SPREADSHEET);
    EXPECT_STREQ(s1->name, "B");
    CHSECTIONINFO* s2 = c.section(2);
    EXPECT_EQ(s2->type, SOSECTION_VECTOR);
    EXPECT_STREQ(s2->name, "Sales");
    EXPECT_EQ(s2->vector.paletteCount, 16);
    EXPECT_EQ(W(std::vector<BYTE>(s2->vector.header, s2->vector.header + 20), 6), 3000);

    // the first sheet's chunk: 8 cells, slots growing down from 4094
    std::vector<BYTE> cells = c.content(0, 0);
    ASSERT_EQ(cells.size(), 4096u);
    // The slot of cell 0 is at CHSLOTBASE, and it holds the offset of the cell's record in the
    // chunk.
    WORD quarter = W(cells, CHSLOTBASE);
    EXPECT_EQ(W(cells, quarter), 10);  // text cell record
    EXPECT_EQ(std::string(cells.begin() + quarter + 10, cells.begin() + quarter + 17), "Quarter");
    // Cells run row by row over two columns, so row 1, column B is cell 1 * 2 + 1 = 3, and its
    // slot lies 3 * 2 bytes below the first.
    WORD amount = W(cells, CHSLOTBASE - 2 * 3);  // row 1, column B
    EXPECT_EQ(W(cells, amount), 11);             // data cell record
    // The value starts 18 bytes into the record and takes 8, which makes 26.
    EXPECT_EQ(W(cells, amount + 2), 26);
    EXPECT_EQ(W(cells, amount + 4), 4);          // a double
    EXPECT_EQ(W(cells, amount + 6), 1);          // currency
    double v;
    // Copied because a record may start at an offset that isn't aligned for a double.
    std::memcpy(&v, &cells[amount + 18], 8);
    EXPECT_EQ(v, 100.5);

    // the graph's records: a font first
    std::vector<BYTE> vec = c.content(2, 0);
    ASSERT_GT(vec.size(), 8u);
    EXPECT_EQ(W(vec, 0), 256);
    EXPECT_EQ(W(vec, 2), 50);
}

TEST(Chunker, ChunksRebuiltAfterAFlushEqualTheFirstPass) {
    Environment env;
    // The sample's two sheets come first, so the tall one is section 2 and the graph moves to
    // section 3.
    Notebook nb = Sample();
    Sheet& tall = nb.sheet(2);
    for (int r = 0; r < 3000; ++r)
        for (int col = 0; col < 6; ++col) {
            if (col == 2) tall.label(uint8_t(col), uint16_t(r), "'row " + std::to_string(r));
            else tall.real(uint8_t(col), uint16_t(r), r + col / 10.0, uint16_t(col == 3));
        }
    std::string path = env.root.write("TALL.WB1", nb.build());
    Chunked c(path);
    ASSERT_TRUE(c.ready);
    c.readAll();
    ASSERT_EQ(CHSectionCount(c.fa), 4);
    ASSERT_GT(c.section(2)->lastChunk, 50);  // more chunks than the cache holds
    // Without the flush, chunks still in the cache would be compared with themselves.
    for (WORD s = 0; s < CHSectionCount(c.fa); ++s) _CHFLUSHCHUNKS(s, 0xFFFF, c.fa);
    // deep in the tall sheet first, then everything backwards
    std::vector<std::pair<WORD, WORD>> order;
    // Backwards in key order: the graph, then the tall sheet from its last chunk to its first,
    // then the two small sheets. No chunk is asked for right after the one before it, so each must
    // be rebuilt from its own saved state.
    for (auto it = c.firstPass.rbegin(); it != c.firstPass.rend(); ++it) order.push_back(it->first);
    ASSERT_GT(order.size(), 60u);
    for (auto [s, k] : order) ASSERT_EQ(c.content(s, k), c.firstPass.at({s, k})) << s << "/" << k;
}

TEST(Chunker, TextAccessAndDump) {
    Environment env;
    std::string path = env.root.write("SAMPLE.WB1", Sample().build());
    TXINIT();
    HTEXT h = nullptr;
    ASSERT_EQ(KQVOPENFILEFORTEXT(&h, IOTYPE_ANSIPATH, path.data(), 0), 0);
    std::string text;
    std::vector<BYTE> buf(4096);
    SHORT r = 0;
    for (int i = 0; r == 0 && i < 1000; ++i) {
        DWORD n = 0;
        // The block is appended before the loop looks at r, so the text that comes with
        // TXERR_LASTBLOCK is kept. Any other end, or 1000 blocks without one, fails the check
        // below.
        r = i == 0 ? KQVREADFIRSTBLOCK(h, buf.data(), DWORD(buf.size()), &n)
                   : KQVREADNEXTBLOCK(h, buf.data(), DWORD(buf.size()), &n);
        text.append(buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(r, TXERR_LASTBLOCK);
    KQVCLOSEFILEFORTEXT(h);
    TXDEINIT();
    for (const char* s : {"Quarter", "Amount", "Q3", "done", "Yearly sales"})
        EXPECT_NE(text.find(s), std::string::npos) << s << " in " << text;

    // The shell splits this line at blanks, so neither directory may contain one. WINDIR is set
    // for the child process only.
    std::string cmd = "WINDIR=" + env.root.path + " " + Bin() + "/kqdump --filters " + Bin() + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    // A longer line arrives in several pieces, which are joined again in out.
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(out.find("format 1420"), std::string::npos) << out;
    EXPECT_NE(out.find("section 0: spreadsheet \"Budget\""), std::string::npos) << out;
    EXPECT_NE(out.find("section 1: spreadsheet \"B\""), std::string::npos);
    EXPECT_NE(out.find("section 2: vector \"Sales\""), std::string::npos);
    EXPECT_NE(out.find("text attrs 060002000000 \"Amount\""), std::string::npos) << out;
}

// The cells of a sheet section as the chunker stored them, one line each as the driver
// logs them (texts without their piece counts).
std::vector<std::string> ChunkCells(Chunked& c, WORD section) {
    std::vector<std::string> out;
    CHSECTIONINFO* si = c.section(section);
    WORD last = si->lastChunk;
    for (WORD k = 0; k <= last; ++k) {
        CHCHUNKINFO e = c.info(section, k);
        // An unfinished chunk has no reliable cell range yet.
        if (!(e.flags & CHCF_COMPLETE)) continue;
        std::vector<BYTE> b = c.content(section, k);
        // Both ends count: cells 0 to 7 are 8.
        DWORD n = e.cell.lastCell - e.cell.firstCell + 1;
        for (DWORD i = 0; i < n; ++i) {
            // Slots are numbered within the chunk, so i starts from 0 whatever firstCell is.
            WORD at = W(b, CHSLOTBASE - 2 * i);
            char line[400];
            // Must be tested first, since this value is a mark and not an offset to read from.
            if (at == CHEMPTYSLOT) {
                out.push_back("empty");
            } else if (W(b, at) == 10) {
                WORD len = W(b, at + 8);
                // The length limits the output, so the stored text needs no closing zero.
                std::snprintf(line, sizeof line, "text a=%u at=%u [%.*s]", W(b, at + 4), W(b, at + 6), int(len),
                              reinterpret_cast<const char*>(&b[at + 10]));
                out.push_back(line);
            } else {
                // d starts 2 bytes into the record, so d + 16 is the value at offset 18.
                const BYTE* d = &b[at + 2];
                WORD type = W(b, at + 4);
                std::string v;
                // Type 0 is a 32-bit integer, low byte first. The conversion to LONG brings the
                // sign back: FD FF FF FF is -3.
                if (type == 0) v = std::to_string(LONG(d[16] | d[17] << 8 | d[18] << 16 | DWORD(d[19]) << 24));
                else {
                    double x;
                    std::memcpy(&x, d + 16, 8);
                    char num[40];
                    // 17 digits tell any two doubles apart, so equal texts mean equal values.
                    std::snprintf(num, sizeof num, "%.17g", x);
                    v = num;
                }
                std::snprintf(line, sizeof line, "data %u %s k=%u f=0x%X d=0x%X a=%u at=%u", type, v.c_str(), W(b, at + 6),
                              unsigned(W(b, at + 8) | DWORD(W(b, at + 10)) << 16), W(b, at + 12), W(b, at + 14),
                              W(b, at + 16));
                out.push_back(line);
            }
        }
    }
    return out;
}

std::vector<std::string> DriverCells(const Driver& d, int section) {
    std::vector<std::string> out;
    // Starts at -1 so that the first section line makes it 0.
    int n = -1;
    for (const auto& l : d.log) {
        if (l.rfind("section ", 0) == 0) ++n;
        if (n != section) continue;
        if (l.rfind("data", 0) == 0 || l == "empty") out.push_back(l);
        // Cuts after the last bracket, so a "]" within the text survives and only the piece count
        // goes.
        if (l.rfind("text", 0) == 0) out.push_back(l.substr(0, l.rfind(']') + 1));
    }
    return out;
}

// Values, formats, labels and several sheets: what the chunker stores is what the filter
// handed over, cell for cell.
TEST(Chunker, CellChunksHoldTheFilterCells) {
    Environment env;
    Notebook nb;
    nb.font(0x00);
    nb.font(0x21);
    nb.userFormat(2, "Td.m.yy");
    nb.userFormat(4, "Thh:mm AMPM");
    // 0x72 and 0x74 pick the user formats 2 and 4 given above; 0x79 asks for number 9, which has
    // no text.
    const BYTE formats[] = {0x12, 0x23, 0x32, 0x41, 0x52, 0x05, 0x06, 0x07, 0x08, 0x09,
                            0x0A, 0x0B, 0x0C, 0x0D, 0x72, 0x74, 0x79, 0x00, 0x0F, 0x60};
    for (BYTE f : formats) nb.style(f, BYTE(f % 4), 2);
    Sheet& a = nb.sheet(0);
    a.name = "Formats";
    for (size_t i = 0; i < sizeof formats; ++i) {
        // The fraction matters to time formats and the whole part to dates, and .625 is exact in
        // binary.
        a.real(0, uint16_t(i), 35000.625 + double(i), uint16_t(i + 1));
        a.integer(1, uint16_t(i), int16_t(-3 * int(i)), uint16_t(i + 1));
        // The three alignment marks take turns. Odd rows use the row's own style, even rows style
        // 0.
        a.label(2, uint16_t(i), (i % 3 == 0 ? "^" : i % 3 == 1 ? "'" : "\"") + std::string("lbl") + std::to_string(i),
                uint16_t(i % 2 ? i + 1 : 0));
    }
    Sheet& b = nb.sheet(1);
    b.formula(0, 0, 1.5).formulaText(0, 1, "'result").formulaCode(0, 2, -4, 4).blank(1, 3);
    Sheet& c = nb.sheet(5);
    // One filled cell in each row, moving through seven columns, leaves many empty slots to
    // compare. Sheets 2 to 4 have no cells and give no section, so this is section 2.
    for (int r = 0; r < 300; ++r) c.integer(uint8_t(r % 7), uint16_t(r), int16_t(r));
    Bytes book = nb.build();
    std::string path = env.root.write("FORMATS.WB1", book);
    Driver d;
    ASSERT_EQ(d.open(book), 0);
    ASSERT_EQ(d.readAll(), 3);
    Chunked ch(path);
    ASSERT_TRUE(ch.ready);
    ch.readAll();
    ASSERT_EQ(CHSectionCount(ch.fa), 3);
    for (WORD s = 0; s < 3; ++s) {
        std::vector<std::string> stored = ChunkCells(ch, s), handed = DriverCells(d, s);
        // Two empty lists would be equal, so the comparison alone could pass without any cells.
        EXPECT_FALSE(stored.empty());
        EXPECT_EQ(stored, handed) << "section " << s;
    }
}

// Every kind of graph through the chunker: the vector chunk holds the drawing as records.
TEST(Chunker, GraphsOfEveryKindAsVectorRecords) {
    Environment env;
    struct Kind {
        WORD type;
        WORD mustHave;  // a record type the drawing of this kind needs
    };
    const Kind kinds[] = {{1, 777}, {6, 777}, {18, 775}, {24, 775}, {5, 773}, {0, 773}, {3, 775},
                          {2, 790}, {20, 790}, {22, 778}, {15, 781}, {12, 773}, {63, 773}};
    Notebook nb;
    for (const Kind& k : kinds) {
        Graph g;
        g.name = "Kind " + std::to_string(k.type);
        g.series = {{1, 0, 1, 1, 4}, {2, 0, 2, 1, 4}};
        g.xLabels = Range{0, 0, 0, 1, 4};
        Bytes desc = DefaultDescription();
        // Only the type differs from graph to graph; data and the rest of the description stay the
        // same.
        Put16(desc, 2, k.type);
        g.description = desc;
        nb.graph(g);
    }
    Sheet& s = nb.sheet(0);
    for (int r = 1; r <= 4; ++r) s.label(0, uint16_t(r), "'P" + std::to_string(r)).integer(1, uint16_t(r), int16_t(r)).real(2, uint16_t(r), r * 0.5);
    std::string path = env.root.write("GRAPHS.WB1", nb.build());
    Chunked c(path);
    ASSERT_TRUE(c.ready);
    c.readAll();
    // One sheet and 13 graphs make 14 sections, with the sheet as section 0.
    ASSERT_EQ(CHSectionCount(c.fa), 1 + int(std::size(kinds)));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        WORD sec = WORD(1 + i);
        CHSECTIONINFO* si = c.section(sec);
        EXPECT_EQ(si->type, SOSECTION_VECTOR);
        EXPECT_EQ(std::string(si->name), "Kind " + std::to_string(kinds[i].type));
        std::vector<BYTE> v = c.content(sec, 0);
        CHCHUNKINFO e = c.info(sec, 0);
        std::map<WORD, int> counts;
        // A record is a type word, a length word and that many bytes. A first record of length 50
        // puts the next one at 54. Each step is at least 4, so a length of 0 can't hold up the
        // loop.
        for (DWORD at = 0; at + 4 <= e.vector.end && at + 4 <= v.size();) {
            WORD type = W(v, at), len = W(v, at + 2);
            ++counts[type];
            at += 4u + len;
        }
        EXPECT_EQ(counts[256] > 0, true) << kinds[i].type;
        // A type that never occurred is created with count 0 by the lookup, so it fails here as it
        // should.
        EXPECT_GT(counts[kinds[i].mustHave], 0) << kinds[i].type;
        EXPECT_GT(counts[786] + counts[801], 0) << kinds[i].type;  // labels
    }
}

}  // namespace
