// A sample icon library: 24 x 24 bitmaps drawn from simple shapes, two icon tables
// (RCDATA {command id, description string id, bitmap id} records ending in a zero record)
// and the descriptions. The first library also has a lone table 5 (no table 6).
#include <cmath>
#include <cstring>

#include "win/windows.h"

namespace {

// A row is 72 bytes, already a multiple of 4, so the bitmap lines need no padding. Header and
// pixels make 40 + 72 * 24 = 1768 bytes.
constexpr int kSide = 24;
constexpr int kRow = kSide * 3;
constexpr size_t kDib = 40 + kRow * kSide;

// The order fixes the bitmap ids: a shape's resource id is its value plus 1. kShapes is the count
// and must stay last.
enum Shape { Square, Circle, Triangle, Arrow, Cross, Diamond, Ring, Bars, Plus, Separator, kShapes };

BYTE g_dibs[kShapes][kDib];

struct Colour {
    BYTE r, g, b;
};

#ifdef SAMPLE_FIRST
constexpr Colour kInk{0x00, 0x00, 0x80};
constexpr Colour kPaper{0xC0, 0xC0, 0xC0};
#else
constexpr Colour kInk{0x80, 0x00, 0x00};
constexpr Colour kPaper{0xFF, 0xFF, 0xC0};
#endif

bool inside(Shape s, int x, int y) {
    // The centre lies between pixels 11 and 12, which keeps the shapes symmetric: the square
    // covers 5 to 18 on both axes.
    double cx = x - 11.5, cy = y - 11.5;  // y grows downwards here
    double r = std::sqrt(cx * cx + cy * cy);
    switch (s) {
    case Square: return x >= 5 && x <= 18 && y >= 5 && y <= 18;
    case Circle: return r <= 7.5;
    // Widens downwards from the top: two pixels at y = 6, where the limit is 0.55, and fourteen at
    // y = 18, where it is 7.15.
    case Triangle: return y >= 5 && y <= 18 && std::fabs(cx) <= (y - 5) * 0.55;
    // A shaft up to x = 12, then a head that narrows from twelve rows at x = 13 to two at x = 18.
    case Arrow: return (x >= 4 && x <= 12 && y >= 9 && y <= 14) || (x > 12 && x <= 19 && std::fabs(cy) <= 19 - x);
    case Cross: return std::fabs(cx - cy) <= 2 || std::fabs(cx + cy) <= 2 ? r <= 9 : false;
    case Diamond: return std::fabs(cx) + std::fabs(cy) <= 8;
    case Ring: return r <= 8 && r >= 5;
    // Three bars, three pixels wide, from x = 3, 9 and 15. All end at y = 19 and are 4, 8 and 12
    // pixels high.
    case Bars: return (x % 6 >= 3) && y >= 20 - (x / 6 + 1) * 4 && y <= 19 && x >= 3 && x <= 20;
    case Plus: return (std::fabs(cx) <= 2 || std::fabs(cy) <= 2) && r <= 9;
    default: return false;
    }
}

void drawAll() {
    for (int s = 0; s < kShapes; ++s) {
        BYTE* d = g_dibs[s];
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = kSide;
        h.biHeight = kSide;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = kRow * kSide;
        memcpy(d, &h, sizeof h);
        for (int y = 0; y < kSide; ++y) {
            BYTE* row = d + 40 + (kSide - 1 - y) * kRow;  // bottom line first
            for (int x = 0; x < kSide; ++x) {
                // The separator is plain grey and never reaches inside().
                Colour c = s == Separator ? Colour{0x80, 0x80, 0x80}
                           : inside(static_cast<Shape>(s), x, y) ? kInk : kPaper;
                // 24-bit DIB pixels are stored blue, green, red.
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
        }
    }
}

// Draws during static initialisation, ahead of objects defined further down that are initialised
// at run time. The resource table holds only pointers into g_dibs.
struct Drawn {
    Drawn() { drawAll(); }
} g_drawn;

// Low byte first: 301 becomes 0x2D, 0x01. It yields two list elements, so it fits only inside an
// initializer list.
#define LE16(v) static_cast<BYTE>((v) & 0xFF), static_cast<BYTE>((v) >> 8)
#define ICON(cmd, text, bmp) LE16(cmd), LE16(text), LE16(bmp)

#ifdef SAMPLE_FIRST
// A separator has zero command and text but bitmap id 10, which tells it from the all-zero end
// record.
const BYTE kTable1[] = {
    ICON(101, 1, 1 + Square), ICON(102, 2, 1 + Circle), ICON(0, 0, 1 + Separator), ICON(103, 3, 1 + Triangle),
    ICON(104, 4, 1 + Arrow), ICON(0, 0, 1 + Separator), ICON(105, 5, 1 + Cross), ICON(106, 6, 1 + Diamond),
    ICON(0, 0, 0),
};
const BYTE kTable2[] = {ICON(201, 7, 1 + Ring), ICON(202, 8, 1 + Bars), ICON(0, 0, 0)};
const BYTE kTable5[] = {ICON(301, 1, 1 + Square), ICON(0, 0, 0)};
const WinStringEntry kStrings[] = {
    {1, "Open the selected item"}, {2, "Save"}, {3, "Print the document"}, {4, "Send the message"},
    {5, "Delete"}, {6, "Find text in the folder"}, {7, "Help"}, {8, "Show statistics"},
};
#else
// Commands 101, 102 and 201 recur from the first library, but string ids are local: 201 has text 4
// here and 7 there.
const BYTE kTable1[] = {
    ICON(101, 1, 1 + Square), ICON(0, 0, 1 + Separator), ICON(102, 2, 1 + Circle), ICON(107, 3, 1 + Plus),
    ICON(0, 0, 0),
};
const BYTE kTable2[] = {ICON(201, 4, 1 + Ring), ICON(0, 0, 0)};
const WinStringEntry kStrings[] = {
    {1, "Open (second library)"}, {2, "Save (second library)"}, {3, "Add"}, {4, "Help (second library)"},
};
#endif

// Uses the same "1 + shape" as the icon tables, so the two must change together.
#define BMP(shape) {RT_BITMAP, MAKEINTRESOURCE(1 + shape), g_dibs[shape], kDib}
const WinResource kResources[] = {
    BMP(Square), BMP(Circle), BMP(Triangle), BMP(Arrow), BMP(Cross), BMP(Diamond), BMP(Ring), BMP(Bars), BMP(Plus),
    BMP(Separator),
    {RT_RCDATA, MAKEINTRESOURCE(1), kTable1, sizeof kTable1},
    {RT_RCDATA, MAKEINTRESOURCE(2), kTable2, sizeof kTable2},
#ifdef SAMPLE_FIRST
    {RT_RCDATA, MAKEINTRESOURCE(5), kTable5, sizeof kTable5},
#endif
};

int WEP(int) { return 1; }
const WinExport kExports[] = {{0, "WEP", WIN_PROC(WEP)}};

}  // namespace

#ifdef SAMPLE_FIRST
WIN_MODULE(kModule, "VIMBOSMP", kExports, kStrings, kResources, nullptr, WEP);
#else
WIN_MODULE(kModule, "VIMBOSM2", kExports, kStrings, kResources, nullptr, WEP);
#endif
