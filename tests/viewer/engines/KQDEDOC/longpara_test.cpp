// Paragraphs longer than a chunk, read from files of the three word-processor formats by their
// filters: laid out on screen at two scroll positions and printed, every row goes on with the
// paragraph's indent, font and attributes, and no word is cut where a chunk ends. Hard spaces.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "FulText/ftdwriter.h"
#include "SmartWare/smtwriter.h"
#include "Sprint/sptwriter.h"
#include "dochost.h"
#include "kq/kqvwin.h"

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

// The rows of text of a picture, as bands of dark pixels left of `rightLimit`: top, left and
// right edge of each.
struct Band {
    int top, left, right;
};
std::vector<Band> bands(const std::string& png, int rightLimit) {
    std::vector<Band> out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return out;
    }
    cairo_surface_flush(s);
    const int w = std::min(cairo_image_surface_get_width(s), rightLimit), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* px = cairo_image_surface_get_data(s);
    bool in = false;
    for (int y = 0; y < h; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, px + size_t(y) * stride + size_t(x) * 4, 4);
            int lum = (int((v >> 16) & 0xFF) + int((v >> 8) & 0xFF) + int(v & 0xFF)) / 3;
            if (lum < 128) {
                if (left < 0) left = x;
                right = x;
            }
        }
        if (left >= 0 && !in) out.push_back({y, left, right});
        if (left >= 0) {
            out.back().left = std::min(out.back().left, left);
            out.back().right = std::max(out.back().right, right);
        }
        in = left >= 0;
    }
    cairo_surface_destroy(s);
    return out;
}

// Rows of the paragraph as pictured: each begins at the indent (`indent` < 0: take it from
// the first row), ends where a full row ends (`full` likewise; the paragraph's last row
// excepted) and follows the one before at the same pitch (within a pixel).
void checkBands(const std::vector<Band>& rs, int& indent, int& full, int& pitch, bool lastIsEnd, const std::string& what) {
    for (size_t i = 0; i < rs.size(); ++i) {
        const Band& b = rs[i];
        if (indent < 0) indent = b.left;
        if (full < 0) full = b.right;
        if (std::abs(b.left - indent) > 1) {
            ADD_FAILURE() << what << ": row " << i << " begins at " << b.left << ", not " << indent;
            return;
        }
        if (std::abs(b.right - full) > 1 && !(lastIsEnd && i + 1 == rs.size())) {
            ADD_FAILURE() << what << ": row " << i << " ends at " << b.right << ", not " << full;
            return;
        }
        if (i > 0) {
            int d = b.top - rs[i - 1].top;
            if (pitch < 0) pitch = d;
            if (std::abs(d - pitch) > 1) {  // printed rows fall on fractions of a pixel
                ADD_FAILURE() << what << ": row " << i << " is " << d << " below the one before, not " << pitch;
                return;
            }
        }
    }
}

// Through kqview, the viewer host with the real view window and fonts: each format's 20 KB
// paragraph shown at two scroll positions (a window 4,000 pixels high holds several chunks'
// rows) and printed to PDF, read back as pictures. Every row of equal words has the same left
// and right edge and the same pitch, across the chunks.
TEST(LongParagraph, KqviewShowsAndPrintsEveryFormat) {
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
    Environment env(false);
    std::filesystem::create_directories(KQDEDOC_PICTURES);
    for (const Format& f : formats()) {
        const std::string name = std::string("kqdedoc-long-") + f.name;
        std::string doc = env.root.file(std::string(f.name) + (f.id == 1098 ? ".FTD" : f.id == 1022 ? ".SPR" : ".SMT"));
        std::ofstream(doc, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
        int indent = -1, full = -1;
        for (int lines : {60, 150}) {
            std::string png = std::string(KQDEDOC_PICTURES) + "/" + name + "-" + std::to_string(lines) + ".png";
            std::string show = std::string(KQVIEW_PATH) + " --wait --size 480x4000 --scroll " + std::to_string(lines) + " '" + doc +
                               "' '" + png + "' > /dev/null";
            ASSERT_EQ(std::system(show.c_str()), 0) << f.name;
            std::vector<Band> rs = bands(png, 460);
            ASSERT_GT(rs.size(), 100u) << png;
            rs.pop_back();  // the row the window's bottom cuts, or the paragraph's last
            int pitch = -1;
            checkBands(rs, indent, full, pitch, false, png);
        }
        std::string pdf = env.root.file(name + ".pdf");
        std::string run = std::string(KQVIEW_PATH) + " --wait --no-header --print '" + pdf + "' '" + doc + "' > /dev/null";
        ASSERT_EQ(std::system(run.c_str()), 0) << f.name;
        std::string pages = std::string(KQDEDOC_PICTURES) + "/" + name + "-page";
        ASSERT_EQ(std::system(("pdftoppm -r 72 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
        // pdftoppm numbers the pages with as many digits as the last one needs.
        std::vector<std::string> files;
        for (int page = 1;; ++page) {
            std::string one = pages + "-" + std::to_string(page) + ".png", two = pages + (page < 10 ? "-0" : "-") + std::to_string(page) + ".png";
            if (std::filesystem::exists(one)) files.push_back(one);
            else if (std::filesystem::exists(two)) files.push_back(two);
            else break;
        }
        int printedIndent = -1, printedFull = -1, pitch = -1, pageCount = int(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            std::vector<Band> rs = bands(files[i], 1000);
            if (i == 0 && !rs.empty()) rs.erase(rs.begin());  // the paragraph's first line
            checkBands(rs, printedIndent, printedFull, pitch, i + 1 == files.size(), files[i]);
        }
        EXPECT_GT(pageCount, 3) << f.name;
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

    h.send(VWM_SELECTALL);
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
