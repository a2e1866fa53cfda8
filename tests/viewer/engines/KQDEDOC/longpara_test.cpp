// Paragraphs longer than a chunk, read from files of the three word-processor formats by their
// filters: laid out on screen at two scroll positions and printed, every row goes on with the
// paragraph's indent, font and attributes, and no word is cut where a chunk ends. Hard spaces.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "FulText/ftdwriter.h"
#include "SmartWare/smtwriter.h"
#include "Sprint/sptwriter.h"
#include "dochost.h"

namespace {

using dochost::Host;
using dochost::TextCall;

constexpr int kFirstWord = 10000, kWords = 2900;  // "w10000 " ... : 20,300 bytes

std::string words(const char* sep = " ") {
    std::string t;
    for (int i = 0; i < kWords; ++i) t += (i ? sep : "") + std::string("w") + std::to_string(kFirstWord + i);
    return t;
}

struct Format {
    const char* name;
    WORD id;
    std::vector<uint8_t> bytes;
    LONG rowHeight;  // the paragraph's font: the host's 20 pixels, taller for a size above 20
    WORD style;      // style bits the paragraph's fonts carry
    bool indented;   // later lines have a left indent (SmartWare gives only the first line's)
};

std::vector<Format> formats() {
    ftd::Writer f;
    f.seq("720", "$@").seq("120", "C").seq("1", "m").text(words()).para();
    spt::Writer s;
    s.format("L10,R70").byte(spt::kBold).text(words()).byte(spt::kEnd).para();
    smt::Writer m;
    m.font(1, 100, 0, 0, "Arial").font(2, 120, 0x0800, 0, "Arial");
    m.format(720, 1440, 9360, 1, 0).byte(0xF1).byte(0x01).add(words()).byte(0xEF);
    return {{"FulText", 1098, f.data(), 24, 0x0004, true}, {"Sprint", 1022, s.data(), 20, 0x0004, true},
            {"SmartWare", 1010, m.data(), 24, 0x0004, false}};
}

struct Row {
    LONG y = 0, x = 0;
    int calls = 0;
    std::string text;
};

// The painted calls as rows, top to bottom.
std::vector<Row> rows(const std::vector<TextCall>& calls) {
    std::map<LONG, Row> byY;
    for (const TextCall& c : calls) {
        Row& r = byY[c.y];
        if (!r.calls || c.x < r.x) r.x = c.x;
        r.y = c.y;
        ++r.calls;
        r.text += c.text;
    }
    std::vector<Row> out;
    for (auto& [y, r] : byY) out.push_back(r);
    return out;
}

// Rows hold whole words in order, each row begins at the indent and rows are evenly spaced;
// answers how many rows join two chunks (two pieces of text on one row).
int checkRows(const std::vector<Row>& rs, LONG indentX, LONG pitch, int& next, const std::string& what) {
    int joined = 0;
    for (size_t i = 0; i < rs.size(); ++i) {
        const Row& r = rs[i];
        if (r.calls > 1) ++joined;
        bool ok = true;
        if (r.text.rfind("w" + std::to_string(kFirstWord) + " ", 0) != 0) {
            EXPECT_EQ(r.x, indentX) << what << " row " << r.text;
            ok = r.x == indentX;
        }
        if (i > 0) {
            EXPECT_EQ(r.y - rs[i - 1].y, pitch) << what << " row " << r.text;
            ok = ok && r.y - rs[i - 1].y == pitch;
        }
        std::istringstream in(r.text);
        std::string w;
        while (in >> w && ok) {
            if (next < 0) next = std::stoi(w.substr(1));
            EXPECT_EQ(w, "w" + std::to_string(next)) << what << " row " << r.text;
            ok = w == "w" + std::to_string(next);
            ++next;
        }
        if (!ok) return joined;  // one row's report is enough
    }
    return joined;
}

TEST(LongParagraph, EveryFormatOnScreenAtTwoPositionsAndPrinted) {
    for (const Format& f : formats()) {
        Host h(f.bytes, f.id, PELLORA_BIN_DIR, 300, 400);
        // The first rows: the indent of the paragraph's later lines.
        std::vector<Row> top = rows(h.paint({0, 0, 300, 400}));
        ASSERT_GT(top.size(), 3u) << f.name;
        LONG indentX = top[1].x;
        EXPECT_EQ(indentX > 10, f.indented) << f.name;
        int next = kFirstWord;
        checkRows(top, indentX, f.rowHeight, next, f.name);
        // Scrolled down by lines until two rows that join chunks have been painted.
        int positions = 0;
        for (int step = 0; step < 400 && positions < 2; ++step) {
            for (int i = 0; i < 10; ++i) h.send(WM_VSCROLL, SB_LINEDOWN);
            dochost::fonts().asked.clear();
            std::vector<Row> shown = rows(h.paint({0, 0, 300, 400}));
            int first = -1;
            if (checkRows(shown, indentX, f.rowHeight, first, f.name) == 0) continue;
            ++positions;
            for (const VWFONTSPEC& s : dochost::fonts().asked) {
                EXPECT_EQ(s.style & f.style, f.style) << f.name;
                EXPECT_EQ(s.size > 20, f.rowHeight > 20) << f.name;
            }
        }
        EXPECT_EQ(positions, 2) << f.name << ": no row joins two chunks";
        // Printed on pages 4,000 pixels high: every word once, in order, at the indent, on
        // evenly spaced rows.
        int word = kFirstWord, joined = 0, pageCount = 0;
        BYTE block[16] = {};
        DEPASSREC rec{};
        rec.whole = 1;
        rec.bodyLeft = 10;
        rec.bodyBottom = 4000;
        rec.bodyRight = 290;
        rec.dpi = 96;
        rec.passBlock = block;
        h.de->headerFlags |= DEHF_PASS;
        ASSERT_EQ(h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec)), 1);
        for (LRESULT more = 1; more && pageCount < 100; ++pageCount) {
            h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec));
            HDC mf = CreateMetaFile(nullptr);
            h.draw.outputDC = mf;
            more = h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec));
            h.draw.outputDC = nullptr;
            joined += checkRows(rows(Host::texts(CloseMetaFile(mf))), indentX, f.rowHeight, word, f.name + std::string(" printed"));
        }
        h.send(DEM_PASSEND, 0, reinterpret_cast<LPARAM>(&rec));
        h.de->headerFlags &= ~DEHF_PASS;
        EXPECT_GT(pageCount, 2) << f.name;
        EXPECT_EQ(word, kFirstWord + kWords) << f.name;
        EXPECT_GE(joined, 4) << f.name;
    }
}

// A SmartWare paragraph of 60 words parted by hard spaces (0x20): on screen and printed it
// breaks as one long word does, at full rows, and no row begins with the hard space; copied as
// plain text, each hard space is a space. Beside it, the writer's ordinary text (0xE4 spaces)
// breaks between words.
TEST(HardSpace, BreaksAsALongWordAndCopiesAsASpace) {
    smt::Writer m;
    std::string plain;
    for (int i = 0; i < 60; ++i) {
        if (i) m.hardSpace();
        m.add("quietly");
        plain += (i ? " " : "") + std::string("quietly");
    }
    m.byte(0xEF).add("said the quiet man quietly").byte(0xEF);
    Host h(m.data(), 1010, PELLORA_BIN_DIR, 300, 400);
    std::vector<Row> rs = rows(h.paint({0, 0, 300, 400}));
    ASSERT_GT(rs.size(), 4u);
    const LONG avail = 280 / dochost::kCharWidth;  // characters on a row
    std::string joined;
    size_t last = 0;
    for (size_t i = 0; i < rs.size(); ++i) {
        const std::string& t = rs[i].text;
        if (t.rfind("said", 0) == 0) {
            last = i;
            break;
        }
        EXPECT_NE(t[0], ' ') << "row " << i << ": " << t;
        std::string shown = t.substr(0, t.find_last_not_of(' ') + 1);
        EXPECT_LE(LONG(shown.size()), avail) << t;
        joined += t;
        // Rows of the long word are full but for the last and a trailing hard space.
        if (i + 1 < rs.size() && rs[i + 1].text.rfind("said", 0) != 0) {
            EXPECT_GE(LONG(t.size()), avail - 1) << t;
        }
    }
    EXPECT_EQ(joined, plain);
    ASSERT_GT(last, 0u);
    EXPECT_EQ(rs[last].text, "said the quiet man quietly");

    h.send(2052);  // select all
    DERENDERREC r{};
    r.size = sizeof r;
    r.format = VWCF_TEXT;
    ASSERT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 1);
    std::string copied(static_cast<const char*>(GlobalLock(r.data)), r.length);
    GlobalUnlock(r.data);
    GlobalFree(r.data);
    EXPECT_EQ(copied, plain + "\r\nsaid the quiet man quietly\r\n");
}

}  // namespace
