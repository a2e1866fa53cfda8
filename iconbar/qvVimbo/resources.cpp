/*
 * Builds the table of dialog templates and bitmaps that the module definition hands over. The
 * dialogs are constant arrays of controls, one array to a template. The bitmaps begin as blank
 * DIBs in static storage and are drawn through Put and Fill when the table is first asked for.
 * Resources() returns that table with its length, so the pictures are finished before a caller
 * gets a pointer to them.
 */
#include "resources.h"

#include <cstring>
#include <iterator>

namespace vimbo {

const char kDialogClass[] = "qvIconsDialog";

namespace {

constexpr DWORD kDialogStyle = 0x90C80040;  // popup, visible, caption, system menu, own font
constexpr DWORD kPush = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDropList = WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;

// The order of items is also the tab order, and the mnemonic of a label moves the focus to the
// next control that can take it, so a label must stay directly before its control. The last two
// statics lack WS_VISIBLE: they don't show and merely hold a rectangle.
const WinDialogItem kVimboItems[] = {
    {"BUTTON", "OK", IDOK, kPush | BS_DEFPUSHBUTTON, 202, 6, 56, 14},
    {"BUTTON", "Cancel", IDCANCEL, kPush, 202, 24, 56, 14},
    {"STATIC", "&Position:", 0xFFFF, WS_VISIBLE | SS_LEFT, 202, 46, 56, 8},
    {"COMBOBOX", "", kIdPosition, kDropList, 202, 56, 56, 70},
    {"BUTTON", "&Save Set...", kIdSaveSet, kPush, 202, 96, 56, 14},
    {"BUTTON", "&Delete Set...", kIdDeleteSet, kPush, 202, 114, 56, 14},
    {"BUTTON", "&Icon Size...", kIdIconSize, kPush, 202, 132, 56, 14},
    {"COMBOBOX", "", kIdSets, kDropList | CBS_SORT, 108, 5, 86, 80},
    {"BUTTON", "", kIdArrows, WS_VISIBLE | BS_OWNERDRAW, 93, 24, 14, 141},
    {"STATIC", "Available icons:", 0xFFFF, WS_VISIBLE | SS_LEFT, 5, 8, 86, 8},
    {"STATIC", "", kIdPalettePlace, SS_LEFT, 5, 20, 86, 149},
    {"STATIC", "", kIdPreviewPlace, SS_LEFT, 108, 20, 86, 149},
};
const WinDialogItem kSaveSetItems[] = {
    {"STATIC", "&Name of Set:", 0xFFFF, WS_VISIBLE | SS_LEFT, 6, 8, 52, 8},
    {"EDIT", "", kIdSetName, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 6, 70, 12},
    {"STATIC", "&Filename:", 0xFFFF, WS_VISIBLE | SS_LEFT, 6, 24, 52, 8},
    {"EDIT", "", kIdFileName, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 22, 70, 12},
    {"STATIC", "Directory:", 0xFFFF, WS_VISIBLE | SS_LEFT, 6, 40, 52, 8},
    {"STATIC", "", kIdDirectory, WS_VISIBLE | SS_LEFT, 60, 40, 125, 8},
    {"STATIC", "&Current Sets:", 0xFFFF, WS_VISIBLE | SS_LEFT, 6, 54, 60, 8},
    {"LISTBOX", "", kIdCurrentSets, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY, 6, 64, 124, 44},
    {"BUTTON", "OK", IDOK, kPush | BS_DEFPUSHBUTTON, 138, 6, 46, 14},
    {"BUTTON", "Cancel", IDCANCEL, kPush, 138, 24, 46, 14},
};
// WS_GROUP on the first radio button opens the group in which the three auto radio buttons clear
// one another.
const WinDialogItem kIconSizeItems[] = {
    {"BUTTON", "OK", IDOK, kPush | BS_DEFPUSHBUTTON, 118, 6, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, kPush, 118, 24, 44, 14},
    {"BUTTON", "Icon Size", 0xFFFF, WS_VISIBLE | BS_GROUPBOX, 6, 4, 104, 84},
    {"BUTTON", "&Small", kIdSmall, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 12, 16, 90, 10},
    {"BUTTON", "&Large", kIdLarge, WS_VISIBLE | BS_AUTORADIOBUTTON, 12, 28, 90, 10},
    {"BUTTON", "Large with &Text", kIdLargeText, WS_VISIBLE | BS_AUTORADIOBUTTON, 12, 40, 90, 10},
    {"BUTTON", "", kIdSizePreview, WS_VISIBLE | BS_OWNERDRAW, 12, 54, 92, 30},
};
// kIdSets is a list box here but a combo box in the main dialog, so this dialog needs LB_ messages
// where that one needs CB_ messages.
const WinDialogItem kDeleteSetItems[] = {
    {"LISTBOX", "", kIdSets, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_MULTIPLESEL | LBS_NOTIFY, 6, 6,
     78, 50},
    {"BUTTON", "OK", IDOK, kPush | BS_DEFPUSHBUTTON, 88, 6, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, kPush, 88, 24, 44, 14},
};

const WinDialogTemplate kVimbo = {kDialogStyle, 31, 5, 265, 175, nullptr, kDialogClass, "Vimbo", 8, "Helv",
                                  kVimboItems, std::size(kVimboItems)};
const WinDialogTemplate kSaveSet = {kDialogStyle, 37, 25, 191, 113, nullptr, kDialogClass, "Save Set", 8, "Helv",
                                    kSaveSetItems, std::size(kSaveSetItems)};
const WinDialogTemplate kIconSize = {kDialogStyle, 51, 34, 169, 92, nullptr, kDialogClass, "Icon Size", 8, "Helv",
                                     kIconSizeItems, std::size(kIconSizeItems)};
const WinDialogTemplate kDeleteSet = {kDialogStyle, 74, 45, 138, 60, nullptr, kDialogClass, "Delete Sets", 8,
                                      "Helv", kDeleteSetItems, std::size(kDeleteSetItems)};

// ---- Bitmaps: 24-bit packed DIBs drawn at start-up ---------------------------------------------

template <int W, int H>
struct Dib {
    // DIB rows are padded to a multiple of four bytes: W = 10 gives 30 bytes, rounded to 32, while
    // W = 88 gives 264, which needs no padding.
    static constexpr int kRow = (W * 3 + 3) / 4 * 4;
    BYTE bytes[40 + kRow * H];
    // The fields left at zero mean an uncompressed bitmap. A 24-bit DIB has no colour table, so
    // the pixels follow the 40 header bytes directly.
    Dib() {
        memset(bytes, 0, sizeof bytes);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = W;
        h.biHeight = H;
        h.biPlanes = 1;
        h.biBitCount = 24;
        memcpy(bytes, &h, 40);
    }
    // y from the top
    void Put(int x, int y, COLORREF c) {
        // Points outside the picture are dropped; without this an x past the edge would land in
        // the padding or the neighbouring row, and a bad y outside the array.
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        // A positive biHeight means the bottom row is stored first: in the 10 by 9 arrow, y = 0 is
        // stored row 8 and starts at byte 40 + 8 * 32 = 296.
        BYTE* p = bytes + 40 + (H - 1 - y) * kRow + x * 3;
        // DIB pixels are stored blue, green, red, the reverse of the byte order in a COLORREF.
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
    }
    void Fill(int x, int y, int w, int h, COLORREF c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) Put(i, j, c);
    }
};

constexpr COLORREF kGrey = RGB(0xC0, 0xC0, 0xC0), kDark = RGB(0x80, 0x80, 0x80), kBlack = 0,
                   kWhite = RGB(0xFF, 0xFF, 0xFF), kBlue = RGB(0, 0, 0x80), kTeal = RGB(0, 0x80, 0x80);

// An arrow pointing right.
void drawArrow(Dib<10, 9>& g_arrow) {
    g_arrow.Fill(0, 0, 10, 9, kGrey);
    g_arrow.Fill(1, 3, 4, 3, kBlack);
    // The head narrows by a row at both ends for each column: column 5 covers rows 0 to 8, column
    // 9 only row 4.
    for (int i = 0; i < 5; ++i) g_arrow.Fill(5 + i, i, 1, 9 - 2 * i, kBlack);
}

// A row of icons of a cell size on a strip of the bar's grey, with text lines under them.
template <int W, int H>
void drawPreview(Dib<W, H>& d, int cell, int cellH, bool text) {
    d.Fill(0, 0, W, H, kWhite);
    // One row above the cells and one dark row below, plus five for text. A 9 high cell with text
    // gives 16, which starts at row (26 - 16) / 2 = 5.
    int total = cellH + (text ? 5 : 0) + 2;
    int top = (H - total) / 2;
    d.Fill(0, top, W, total, kGrey);
    d.Fill(0, top + total - 1, W, 1, kDark);
    // Only whole cells are drawn, one pixel apart. In 88 pixels a 12 wide cell fits six times, at
    // 2 to 67, and a 20 wide cell four times, at 2 to 65.
    for (int x = 2, n = 0; x + cell <= W; x += cell + 1, ++n) {
        d.Fill(x, top + 1, cell, cellH, kWhite);
        d.Fill(x + cell - 1, top + 1, 1, cellH, kDark);
        d.Fill(x, top + cellH, cell, 1, kDark);
        d.Fill(x + cell / 4, top + 1 + cellH / 4, cell / 2, cellH / 2, n % 2 ? kTeal : kBlue);
        // The line has two grey rows above it and two below, which accounts for the five rows
        // added to total.
        if (text) d.Fill(x + 2, top + cellH + 3, cell - 4, 1, kBlack);
    }
}

const WinResource* table() {
    // made on first use, so the module table can be built from any static initialiser
    static Dib<10, 9> g_arrow;
    static Dib<88, 26> g_ega, g_vga, g_svga, g_egaText, g_vgaText;
    // The initialiser of a static runs once, so later calls of table() return the same pictures
    // without drawing them again.
    static bool drawn = [] {
        drawArrow(g_arrow);
        drawPreview(g_ega, 12, 9, false);
        drawPreview(g_vga, 12, 12, false);
        drawPreview(g_svga, 20, 20, false);
        drawPreview(g_egaText, 12, 9, true);
        drawPreview(g_vgaText, 12, 12, true);
        return true;
    }();
    (void)drawn;
    static const WinResource items[] = {
        {RT_DIALOG, DLG_VIMBO, &kVimbo, sizeof kVimbo},
        {RT_DIALOG, DLG_SAVESET, &kSaveSet, sizeof kSaveSet},
        {RT_DIALOG, DLG_ICONSIZE, &kIconSize, sizeof kIconSize},
        {RT_DIALOG, DLG_DELETESET, &kDeleteSet, sizeof kDeleteSet},
        {RT_BITMAP, "RS_ARROW", g_arrow.bytes, sizeof g_arrow.bytes},
        {RT_BITMAP, "RS_EGA", g_ega.bytes, sizeof g_ega.bytes},
        {RT_BITMAP, "RS_VGA", g_vga.bytes, sizeof g_vga.bytes},
        {RT_BITMAP, "RS_SUPERVGA", g_svga.bytes, sizeof g_svga.bytes},
        {RT_BITMAP, "RS_EGA_TEXT", g_egaText.bytes, sizeof g_egaText.bytes},
        {RT_BITMAP, "RS_VGA_TEXT", g_vgaText.bytes, sizeof g_vgaText.bytes},
    };
    return items;
}

}  // namespace

// The count is written by hand and must match items: four dialogs and six bitmaps.
ResourceTable Resources() { return {table(), 10}; }

}  // namespace vimbo
