// fsmap: maps a font request through the font mapper as a host does, prints the printer
// font, the screen font with its score, their metrics and widths, and lays a paragraph out
// with the printer's widths, drawn by FSTEXTOUT on the screen (PNG) and on a printed page
// (PDF or PNG, as the printer's settings say).
//
//   fsmap [--printer DEVICE,DRIVER,PORT] [--face NAME] [--points N] [--weight N] [--italic]
//         [--percent N] [--text TEXT] [--column INCHES] [--screen FILE.png] [--print FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <type_traits>

#include "codepage/codepage.h"
#include "ivrfont/fsinfo.h"
#include "ivrfont/ivrfont.h"
#include "win/module.h"


// The font mapper's routines, bound by name from IvrFont.DLL as a host binds them.
namespace fs {
// Each slot takes its type from the header's declaration, so a changed signature reaches the calls
// below at compile time. The namespace lets the slots bear the names of the functions without
// clashing with them. They are null until bind has run.
decltype(&::FSOPENFONTSYSTEM) FSOPENFONTSYSTEM = nullptr;
decltype(&::FSCLOSEFONTSYSTEM) FSCLOSEFONTSYSTEM = nullptr;
decltype(&::FSGETFSC) FSGETFSC = nullptr;
decltype(&::FSRELEASEFSC) FSRELEASEFSC = nullptr;
decltype(&::FSSETICDC) FSSETICDC = nullptr;
decltype(&::FSCREATEPRINTERFONTLIST) FSCREATEPRINTERFONTLIST = nullptr;
decltype(&::FSGETPRINTERTEXTCAPS) FSGETPRINTERTEXTCAPS = nullptr;
decltype(&::FSSELECTFONT) FSSELECTFONT = nullptr;
decltype(&::FSGETCHARWIDTH) FSGETCHARWIDTH = nullptr;
decltype(&::FSGETPRINTERTEXTEXTENT) FSGETPRINTERTEXTEXTENT = nullptr;
decltype(&::FSGETTEXTEXTENT) FSGETTEXTEXTENT = nullptr;
decltype(&::FSSETTEXTMICROJUSTIFICATION) FSSETTEXTMICROJUSTIFICATION = nullptr;
decltype(&::FSTEXTOUT) FSTEXTOUT = nullptr;
decltype(&::FSINVALIDATEFONTCACHE) FSINVALIDATEFONTCACHE = nullptr;
decltype(&::FSGETSELECTIONINFO) FSGETSELECTIONINFO = nullptr;

// Returns the library handle, or null if the DLL or one of the names is missing. In that case the
// library is freed again, and slots already filled point into it, so nothing in fs may be called.
// The caller frees the handle after its last call.
HINSTANCE bind() {
    HINSTANCE lib = LoadLibrary("IvrFont.DLL");
    if (WinLoadFailed(lib)) return nullptr;
    auto get = [&](auto& slot, const char* name) {
        slot = WinProcAs<std::remove_reference_t<decltype(slot)>>(GetProcAddress(lib, name));
        return slot != nullptr;
    };
    // The && chain stops at the first name not found, and the slots after it stay null.
    bool all = get(FSOPENFONTSYSTEM, "FSOPENFONTSYSTEM") &&
           get(FSCLOSEFONTSYSTEM, "FSCLOSEFONTSYSTEM") &&
           get(FSGETFSC, "FSGETFSC") &&
           get(FSRELEASEFSC, "FSRELEASEFSC") &&
           get(FSSETICDC, "FSSETICDC") &&
           get(FSCREATEPRINTERFONTLIST, "FSCREATEPRINTERFONTLIST") &&
           get(FSGETPRINTERTEXTCAPS, "FSGETPRINTERTEXTCAPS") &&
           get(FSSELECTFONT, "FSSELECTFONT") &&
           get(FSGETCHARWIDTH, "FSGETCHARWIDTH") &&
           get(FSGETPRINTERTEXTEXTENT, "FSGETPRINTERTEXTEXTENT") &&
           get(FSGETTEXTEXTENT, "FSGETTEXTEXTENT") &&
           get(FSSETTEXTMICROJUSTIFICATION, "FSSETTEXTMICROJUSTIFICATION") &&
           get(FSTEXTOUT, "FSTEXTOUT") &&
           get(FSINVALIDATEFONTCACHE, "FSINVALIDATEFONTCACHE") &&
           get(FSGETSELECTIONINFO, "FSGETSELECTIONINFO");
    if (!all) {
        FreeLibrary(lib);
        return nullptr;
    }
    return lib;
}
}  // namespace fs

namespace {

constexpr int kTwips = 1440;  // logical units per inch on both DCs

const char* kDefaultText =
    "Text laid out for the printer keeps its line breaks on the screen: each line is measured "
    "with the printer's character widths, and the screen font's own advances are spread so that "
    "every line ends where the printed one does. The quick brown fox jumps over the lazy dog, "
    "and the five boxing wizards jump quickly.";

struct Options {
    std::string device, face = "Arial", text = kDefaultText, screen, print;
    int points = 12, weight = FW_NORMAL, percent = 100;
    double column = 4.0;
    bool italic = false;
};

int usage() {
    fprintf(stderr,
            "usage: fsmap [--printer DEVICE,DRIVER,PORT] [--face NAME] [--points N] [--weight N] [--italic]\n"
            "             [--percent N] [--text TEXT] [--column INCHES] [--screen FILE.png] [--print FILE]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Reads the value through the lambda above, so i moves on here too. Trailing characters
        // such as 12pt and numbers outside lo to hi are refused, and out then keeps its default.
        auto number = [&](int& out, int lo, int hi) {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            if (*end || n < lo || n > hi) return false;
            out = int(n);
            return true;
        };
        std::string v;
        if (a == "--printer") {
            if (!value(o.device)) return false;
        } else if (a == "--face") {
            if (!value(v)) return false;
            o.face = codepage::utf8_to_ansi(v);
            // Checked after the conversion, because the limit counts ANSI bytes: a letter that
            // takes two bytes in UTF-8 may take one here. One place stays free for the terminating
            // zero.
            if (o.face.size() >= LF_FACESIZE) return false;
        } else if (a == "--points") {
            if (!number(o.points, 1, 500)) return false;
        } else if (a == "--weight") {
            if (!number(o.weight, 0, 1000)) return false;
        } else if (a == "--percent") {
            if (!number(o.percent, 10, 400)) return false;
        } else if (a == "--italic") {
            o.italic = true;
        } else if (a == "--text") {
            // The libraries take ANSI text, as a host hands it over; the shell gives UTF-8.
            if (!value(v)) return false;
            o.text = codepage::utf8_to_ansi(v);
        } else if (a == "--column") {
            if (!value(v)) return false;
            char* end = nullptr;
            o.column = strtod(v.c_str(), &end);
            if (*end || o.column < 0.5 || o.column > 8) return false;
        } else if (a == "--screen") {
            if (!value(o.screen)) return false;
        } else if (a == "--print") {
            if (!value(o.print)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Each axis gets its own resolution, so a printer with 600 by 300 dots per inch still draws an
// inch as an inch both ways. The mode must come before the extents, which MM_TEXT ignores.
void twips(HDC dc) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExt(dc, kTwips, kTwips);
    SetViewportExt(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY));
}

// The order of the tests matters, as several bits can be set at once: a font flagged both TrueType
// and device is reported as TrueType. With none of the three set it is called vector.
const char* typeName(BYTE t) {
    return t & TRUETYPE_FONTTYPE ? "TrueType" : t & DEVICE_FONTTYPE ? "device" : t & RASTER_FONTTYPE ? "raster" : "vector";
}

void printMetrics(const char* what, const TEXTMETRIC& tm) {
    printf("  %s metrics (twips): height %d ascent %d descent %d internal leading %d average %d maximum %d weight %d\n",
           what, tm.tmHeight, tm.tmAscent, tm.tmDescent, tm.tmInternalLeading, tm.tmAveCharWidth, tm.tmMaxCharWidth,
           tm.tmWeight);
}

// An extent packs the height in the high word and the width in the low one: 0x00F00C80 is 3200
// wide and 240 high.
int width(LONG extent) { return int(extent & 0xFFFF); }

// Breaks the text into lines no wider than `column` twips by the printer's extents.
std::vector<std::string> breakLines(HDC printer, const std::string& text, int column) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // The whole line is measured again with the new word, not summed word by word, so the
        // blank counts too. Two blanks in a row give an empty word, which keeps the second blank
        // inside a line; blanks at the start of a line are dropped.
        std::string tryLine = line.empty() ? word : line + " " + word;
        // With a column of 5760, a line of 5700 that would grow to 5900 is closed, and the word
        // opens the next one. A word wider than the column is not split: on an empty line it is
        // taken as it is.
        if (!line.empty() && width(fs::FSGETPRINTERTEXTEXTENT(printer, tryLine.data(), int(tryLine.size()))) > column) {
            lines.push_back(line);
            line = word;
        } else {
            line = tryLine;
        }
    }
    // The last line has no following word to push it out. Empty text gives no lines at all.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Draws the lines on one DC of the context; on the screen each line is spread to the
// printer's extent.
void drawParagraph(HFSC fsc, HDC dc, HDC printer, const std::vector<std::string>& lines, int left, int top,
                   int column, int lineHeight, bool screen) {
    HPEN pen = CreatePen(PS_DOT, 0, RGB(160, 160, 160));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // A dotted rule marks the right edge of the column, from half a line above the text to below
    // its last line, so the line ends can be compared with it.
    MoveTo(dc, left + column, top - lineHeight / 2);
    LineTo(dc, left + column, top + lineHeight * int(lines.size() + 1));
    // The pen must leave the DC before it is deleted.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    SetBkMode(dc, TRANSPARENT);
    int y = top;
    for (const std::string& line : lines) {
        int n = int(line.size());
        if (screen) {
            // The spread of the line before is cleared first, or it would be counted in have.
            fs::FSSETTEXTMICROJUSTIFICATION(fsc, 0, 0);
            int want = width(fs::FSGETPRINTERTEXTEXTENT(printer, line.data(), n));
            int have = width(fs::FSGETTEXTEXTENT(fsc, dc, line.data(), n));
            // Example: the printer needs 5700 twips and the screen font 5640, so 60 are handed
            // over with the n characters of the line. The difference is negative when the screen
            // font runs wider.
            fs::FSSETTEXTMICROJUSTIFICATION(fsc, want - have, n);
        }
        fs::FSTEXTOUT(fsc, dc, left, y, line.data(), n);
        y += lineHeight;
    }
    // Otherwise the spread of the last line would still apply to whatever the context draws next,
    // such as the printed page.
    fs::FSSETTEXTMICROJUSTIFICATION(fsc, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage();
    char device[64] = {}, driver[64] = {}, port[64] = {};
    if (!WinDefaultPrinter(device, driver, port, sizeof device)) {
        fprintf(stderr, "fsmap: no printer is set up\n");
        return 1;
    }
    if (!o.device.empty()) {
        // DEVICE,DRIVER,PORT
        std::string spec = o.device;
        // c2 stays npos when either comma is missing. For "P,D,LPT1:" c1 is 1 and c2 is 3, giving
        // P, D and LPT1:. Further commas stay in the port, and each part is cut to 63 characters.
        size_t c1 = spec.find(','), c2 = c1 == std::string::npos ? c1 : spec.find(',', c1 + 1);
        if (c2 == std::string::npos) return usage();
        snprintf(device, sizeof device, "%s", spec.substr(0, c1).c_str());
        snprintf(driver, sizeof driver, "%s", spec.substr(c1 + 1, c2 - c1 - 1).c_str());
        snprintf(port, sizeof port, "%s", spec.substr(c2 + 1).c_str());
    }
    HINSTANCE mapper = fs::bind();
    if (!mapper) {
        fprintf(stderr, "fsmap: IvrFont.DLL cannot be loaded\n");
        return 1;
    }
    fs::FSOPENFONTSYSTEM();
    HFSC fsc = fs::FSGETFSC();
    HDC printer = CreateDC(driver, device, port, nullptr);
    if (!fsc || !printer) {
        fprintf(stderr, "fsmap: cannot open the printer \"%s\" (%s, %s)\n", device, driver, port);
        return 1;
    }
    int column = int(o.column * kTwips);
    HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC screen = CreateCompatibleDC(display);
    int lpx = GetDeviceCaps(display, LOGPIXELSX);
    twips(printer);
    twips(screen);
    fs::FSSETICDC(fsc, printer, screen, DT_RASDISPLAY, 0);
    fs::FSCREATEPRINTERFONTLIST(fsc, printer, device, driver, port);

    LOGFONT lf{};
    // A point is 20 twips (1440 / 72), so 12 points give -240. The minus sign asks for the height
    // of the characters without internal leading.
    lf.lfHeight = -o.points * 20;
    lf.lfWeight = o.weight;
    lf.lfItalic = o.italic ? 1 : 0;
    snprintf(lf.lfFaceName, LF_FACESIZE, "%s", o.face.c_str());
    printf("printer: %s (%s, %s), TEXTCAPS 0x%04X\n", device, driver, port, fs::FSGETPRINTERTEXTCAPS(fsc));
    printf("request: \"%s\" %d points, weight %d%s, width %d%%\n", codepage::ansi_to_utf8(lf.lfFaceName).c_str(), o.points, o.weight,
           o.italic ? ", italic" : "", o.percent);
    WORD pr = fs::FSSELECTFONT(fsc, printer, &lf, WORD(o.percent));
    FSSELECTIONINFO info{};
    fs::FSGETSELECTIONINFO(fsc, &info);
    // Copied, because info is filled again after the screen font is selected, while the printer's
    // metrics are still needed for the line height.
    const FSPARTINFO prn = info.printer;
    printf("printer font: \"%s\", %s, character extra %d, result %u\n", codepage::ansi_to_utf8(prn.face).c_str(),
           typeName(prn.fontType), prn.charExtra, pr);
    printMetrics("printer", prn.tm);
    WORD sr = fs::FSSELECTFONT(fsc, screen, &lf, WORD(o.percent));
    fs::FSGETSELECTIONINFO(fsc, &info);
    const FSPARTINFO& scr = info.screen;
    if (scr.noFont) {
        printf("screen font: none (printer metrics shown), result %u\n", sr);
    } else {
        printf("screen font: \"%s\", %s, score %u, character extra %d, result %u\n", codepage::ansi_to_utf8(scr.face).c_str(),
               typeName(scr.fontType), unsigned(info.screenScore), scr.charExtra, sr);
    }
    printMetrics("screen", scr.tm);
    printf("widths (printer, font units):");
    std::string seen;
    for (char c : o.text)
        if (c != ' ' && seen.find(c) == std::string::npos && seen.size() < 16) seen += c;
    // The cast matters for ANSI letters above 127: where char is signed they are negative and
    // would be widened to a wrong code.
    for (char c : seen) printf(" %s=%u", codepage::ansi_to_utf8(std::string(1, c)).c_str(), fs::FSGETCHARWIDTH(fsc, BYTE(c)));
    printf("\n");

    // The breaks come from the printer's extents alone and serve both outputs, so screen and page
    // hold the same words on each line.
    std::vector<std::string> lines = breakLines(printer, o.text, column);
    int lineHeight = prn.tm.tmHeight + prn.tm.tmExternalLeading;
    int margin = kTwips / 4;
    // One line more than the text has, plus the margins: 5 lines of 270 twips give 270 * 6 + 720 =
    // 2340.
    int heightTw = lineHeight * int(lines.size() + 1) + 2 * margin;
    // Twips to pixels, with 1 added because the division rounds down. At 96 pixels per inch a 5760
    // column gives 6480 * 96 / 1440 + 1 = 433 pixels.
    int pixW = (column + 2 * margin) * lpx / kTwips + 1, pixH = heightTw * lpx / kTwips + 1;
    HBITMAP bm = CreateCompatibleBitmap(display, pixW, pixH);
    HGDIOBJ oldBm = SelectObject(screen, bm);
    RECT all{0, 0, column + 2 * margin + kTwips / 8, heightTw + kTwips / 8};  // past the last pixel
    FillRect(screen, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
    // The bitmap changed with the selection: the context measures the screen DC again.
    fs::FSSELECTFONT(fsc, screen, &lf, WORD(o.percent));
    drawParagraph(fsc, screen, printer, lines, margin, margin, column, lineHeight, true);
    printf("lines: %zu\n", lines.size());
    for (const std::string& l : lines)
        printf("  %5d  %s\n", width(fs::FSGETPRINTERTEXTEXTENT(printer, l.data(), int(l.size()))),
               codepage::ansi_to_utf8(l).c_str());
    int rc = 0;
    if (!o.screen.empty()) {
        if (WinSaveDCPNG(screen, o.screen.c_str())) printf("screen: %s\n", o.screen.c_str());
        else fprintf(stderr, "fsmap: cannot write %s\n", o.screen.c_str()), rc = 1;
    }
    if (!o.print.empty()) {
        DOCINFO di{sizeof(DOCINFO), "fsmap", o.print.c_str()};
        if (StartDoc(printer, &di) > 0 && StartPage(printer) > 0) {
            // Set again after StartPage, which may have reset the mapping made at the start.
            twips(printer);
            // The cached fonts are dropped and the printer font is selected anew before the page
            // is drawn. The lines keep their breaks and need no spreading here, as the printer's
            // own widths made them.
            fs::FSINVALIDATEFONTCACHE(fsc);
            fs::FSSELECTFONT(fsc, printer, &lf, WORD(o.percent));
            drawParagraph(fsc, printer, printer, lines, margin + kTwips / 2, margin + kTwips / 2, column, lineHeight, false);
            EndPage(printer);
            if (EndDoc(printer) > 0) printf("printed: %s\n", o.print.c_str());
            else fprintf(stderr, "fsmap: the print job failed\n"), rc = 1;
        } else {
            fprintf(stderr, "fsmap: cannot start the print job\n");
            rc = 1;
        }
    }
    // The context goes before the DCs it was given, and the old bitmap is selected back so that bm
    // can be deleted. The library is freed last, since the calls to release and close still run
    // inside it.
    fs::FSRELEASEFSC(fsc);
    SelectObject(screen, oldBm);
    DeleteObject(bm);
    DeleteDC(screen);
    DeleteDC(display);
    DeleteDC(printer);
    fs::FSCLOSEFONTSYSTEM();
    FreeLibrary(mapper);
    return rc;
}
