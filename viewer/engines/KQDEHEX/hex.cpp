// KQDEHEX: any file as a hex dump, 16 bytes a line: offset, two groups of eight hex bytes and
// the printable characters. Reads the raw file through the display's file object, one
// 4096-byte block at a time; lines are formatted only when painted.
#include <cstring>

#include "kq/kqde.h"
#include "kq/kqhex.h"
#include "win/controls.h"

namespace {

// Shows a file as hex lines that are built at paint time from a single cached block. DEPROC
// receives the messages: opening measures the file and the font, layout derives the scroll limits
// from the window size, and the scroll routines move top and column within them. Painting then
// loads whichever block a line needs. File size and line height must be known before layout or
// paint runs, so DEM_OPEN has to come first.
constexpr DWORD BLOCK = 4096;

// header must stay the first member, because DEPROC casts the display pointer straight to this
// type. top and column are kept between 0 and their maximum by layout and the scroll routines.
struct HexDisplay {
    DEHEADER header;
    HGLOBAL buffer;      // BLOCK + 1 bytes
    DWORD block;         // number of the block in the buffer
    DWORD size;          // file size
    DWORD lines;
    DWORD top;
    LONG column;         // horizontal scroll position in characters
    DWORD maxTop;
    LONG maxColumn;
    int charWidth, lineHeight, clientWidth, clientHeight;
    bool loaded;         // the buffer holds `block`
};

void readBlock(HexDisplay* d, BYTE* buf, DWORD block) {
    IOFILE f = d->header.file;
    DWORD got = 0;
    // Clear first, so a failed or short read leaves zeros and not bytes of the previous block.
    std::memset(buf, 0, BLOCK);
    if (f && f->Seek(f, 0, static_cast<LONG>(block * BLOCK)) == 0) f->Read(f, buf, BLOCK, &got);
    d->block = block;
    // Set even if the read failed, so that the remaining lines of the block do not each try again.
    d->loaded = true;
}

void setVertical(HexDisplay* d) {
    HWND sb = d->header.vscroll;
    if (d->maxTop) {
        EnableWindow(sb, TRUE);
        // The thumb runs from 0 to 1000 whatever the file size. The product is taken in 64 bits
        // because a top above 4,294,967 would overflow 32.
        SetScrollPos(sb, SB_CTL, static_cast<int>(static_cast<uint64_t>(d->top) * 1000 / d->maxTop), TRUE);
    } else {
        EnableWindow(sb, FALSE);
    }
}

void layout(HexDisplay* d, int w, int h) {
    d->clientWidth = w;
    d->clientHeight = h;
    LONG visible = d->lineHeight ? h / d->lineHeight : 0;
    // The extra 1 lets the view scroll one row past the end: 100 lines with 30 visible give 71,
    // which shows 29 lines and an empty row. The signed 64-bit type lets short files go negative,
    // to be cut to 0.
    int64_t largest = static_cast<int64_t>(d->lines) - visible + 1;
    d->maxTop = largest < 0 ? 0 : static_cast<DWORD>(largest);
    if (d->top > d->maxTop) d->top = d->maxTop;
    setVertical(d);
    // A line is allowed 80 columns: a window 480 wide with characters of 8 shows 60, which leaves
    // 20 to scroll.
    LONG maxCol = 80 - (d->charWidth ? w / d->charWidth : 0);
    d->maxColumn = maxCol < 0 ? 0 : maxCol;
    if (d->column > d->maxColumn) d->column = d->maxColumn;
    HWND sb = d->header.hscroll;
    if (d->maxColumn) {
        EnableWindow(sb, TRUE);
        SetScrollRange(sb, SB_CTL, 0, d->maxColumn, FALSE);
        SetScrollPos(sb, SB_CTL, d->column, TRUE);
    } else {
        EnableWindow(sb, FALSE);
    }
}

void open(HexDisplay* d) {
    d->buffer = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, BLOCK + 1);
    IOFILE f = d->header.file;
    d->size = 0;
    // Seek to the end and ask for the position to get the size; if either call fails, the file
    // counts as empty.
    if (f && f->Seek(f, 2, 0) == 0) {
        DWORD pos = 0;
        if (f->Tell(f, &pos) == 0) d->size = pos;
    }
    if (f) f->Seek(f, 0, 0);
    // A partial last line counts in full: 33 bytes give 3 lines.
    d->lines = d->size / 16 + (d->size % 16 ? 1 : 0);
    if (d->buffer) {
        readBlock(d, static_cast<BYTE*>(GlobalLock(d->buffer)), 0);
        GlobalUnlock(d->buffer);
    }
    HDC dc = GetDC(d->header.display);
    HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(d->header.display, dc);
    d->charWidth = tm.tmAveCharWidth ? tm.tmAveCharWidth : 8;
    d->lineHeight = tm.tmHeight + tm.tmExternalLeading;
    // paint divides by the line height, so it must not be 0.
    if (d->lineHeight <= 0) d->lineHeight = 16;
    for (HWND sb : {d->header.hscroll, d->header.vscroll}) {
        SetScrollPos(sb, SB_CTL, 0, FALSE);
        EnableWindow(sb, TRUE);
    }
    // Matches the scale that setVertical and the thumb case of vscroll use.
    SetScrollRange(d->header.vscroll, SB_CTL, 0, 1000, FALSE);
    RECT rc;
    GetClientRect(d->header.display, &rc);
    layout(d, rc.right, rc.bottom);
    SendMessage(GetParent(d->header.display), 2129 /* VWN_SELECTIONCHANGE */, 0, 0);
}

void vscroll(HexDisplay* d, WORD code, WORD pos) {
    int64_t page = d->lineHeight ? d->clientHeight / d->lineHeight : 1;
    if (page == 0) page = 1;
    int64_t step = 0;
    switch (code) {
        case SB_LINEUP: step = -1; break;
        case SB_LINEDOWN: step = 1; break;
        case SB_PAGEUP: step = -page; break;
        case SB_PAGEDOWN: step = page; break;
        case SB_THUMBPOSITION: step = static_cast<int64_t>(static_cast<uint64_t>(d->maxTop) * pos / 1000) - d->top; break;
        default: return;
    }
    int64_t top = static_cast<int64_t>(d->top) + step;
    if (top < 0) top = 0;
    if (top > d->maxTop) top = d->maxTop;
    // Take the step again after limiting top, so the picture moves by the real change and not at
    // all when already at the edge.
    step = top - d->top;
    if (step == 0) return;
    d->top = static_cast<DWORD>(top);
    // Moving down the file shifts the picture up, hence the minus sign; ScrollWindow marks the
    // uncovered strip for painting.
    ScrollWindow(d->header.display, 0, static_cast<int>(-step * d->lineHeight), nullptr, nullptr);
    setVertical(d);
}

void hscroll(HexDisplay* d, WORD code, WORD pos) {
    LONG step = 0;
    switch (code) {
        case SB_LINELEFT: step = -1; break;
        case SB_LINERIGHT: step = 1; break;
        case SB_PAGELEFT: step = -16; break;
        case SB_PAGERIGHT: step = 16; break;
        // Here the thumb position is the column itself, since layout sets the range from 0 to
        // maxColumn.
        case SB_THUMBPOSITION: step = static_cast<LONG>(pos) - d->column; break;
        default: return;
    }
    LONG col = d->column + step;
    if (col < 0) col = 0;
    if (col > d->maxColumn) col = d->maxColumn;
    step = col - d->column;
    if (step == 0) return;
    d->column = col;
    ScrollWindow(d->header.display, -step * d->charWidth, 0, nullptr, nullptr);
    SetScrollPos(d->header.hscroll, SB_CTL, d->column, TRUE);
}

void paint(HexDisplay* d, const RECT* rc) {
    if (!d->buffer) return;
    int64_t first = static_cast<int64_t>(d->top) + rc->top / d->lineHeight;
    if (first < 0) first = 0;
    int64_t end = static_cast<int64_t>(d->top) + rc->bottom / d->lineHeight + 1;
    if (end > d->lines) end = d->lines;
    HDC dc = d->header.drawInfo->outputDC;
    HGDIOBJ old = SelectObject(dc, GetStockObject(OEM_FIXED_FONT));
    SetBkMode(dc, TRANSPARENT);
    BYTE* buf = static_cast<BYTE*>(GlobalLock(d->buffer));
    for (int64_t n = first; n < end; ++n) {
        DWORD offset = static_cast<DWORD>(n) * 16;
        // 4096 is a multiple of 16, so a line never spans two blocks, and 256 lines in a row share
        // one read.
        if (!d->loaded || offset / BLOCK != d->block) readBlock(d, buf, offset / BLOCK);
        // The last line may hold fewer than 16 bytes.
        DWORD count = d->size - offset < 16 ? d->size - offset : 16;
        char line[96];
        HEXFormatLine(line, offset, buf + offset % BLOCK, count);
        TextOut(dc, -d->column * d->charWidth, static_cast<int>((n - d->top) * d->lineHeight), line,
                static_cast<int>(std::strlen(line)));
    }
    GlobalUnlock(d->buffer);
    SelectObject(dc, old);
}

LRESULT info(WPARAM item) {
    switch (item) {
        case DEI_INTERFACE: return DEINTERFACE;
        case DEI_HEADERSIZE: return DEHEADERSIZE;
        case DEI_STRUCTSIZE: return sizeof(HexDisplay);
        case DEI_SECTIONTYPE: return MAKELONG(0, DEVIEW_HEX);
        case DEI_DISPLAYCLASS: return MAKELONG(6, 1);
        default: return 0;
    }
}

}  // namespace

// Writes one line for up to 16 bytes; those past count stay blank, as the fields are padded to
// full width. out needs 81 bytes at most, including the closing zero, which is reached with an
// eight-digit offset.
void HEXFormatLine(char* out, DWORD offset, const BYTE* bytes, DWORD count) {
    char groups[2][25] = {};
    char printable[17] = {};
    static const char kDigits[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < count && i < 16; ++i) {
        BYTE b = bytes[i];
        printable[i] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
        // Each byte takes three characters in its group: byte 9 goes to the second group at
        // position 3.
        char* g = groups[i / 8] + (i % 8) * 3;
        g[0] = kDigits[b >> 4];
        g[1] = kDigits[b & 15];
        g[2] = ' ';
    }
    wsprintf(out, "%5.4lX:   %-24s- %-24s  %-16s", static_cast<unsigned long>(offset), groups[0], groups[1], printable);
}

extern "C" LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display) {
    auto* d = reinterpret_cast<HexDisplay*>(display);
    switch (msg) {
        case 9: return 1;
        case 10: return 2;
        case DEM_GETINFO: return info(wParam);
        case DEM_LOADED: case DEM_UNLOADING: return 0;
        default: break;
    }
    // The queries above are answered without a display; everything below needs one.
    if (!d) return 0;
    switch (msg) {
        case DEM_OPEN:
            open(d);
            return 0;
        case DEM_CLOSE:
        case DEM_ABORTCLOSE:
            if (d->buffer) GlobalFree(d->buffer);
            // With the pointer cleared, a second close message frees nothing and paint returns at
            // once.
            d->buffer = nullptr;
            return 0;
        case DEM_PAINT:
            paint(d, reinterpret_cast<const RECT*>(lParam));
            return 0;
        case DEM_SIZE: {
            const RECT* rc = reinterpret_cast<const RECT*>(lParam);
            layout(d, rc->right, rc->bottom);
            // The limits may have moved top or column, so the whole window is repainted.
            InvalidateRect(d->header.display, nullptr, TRUE);
            return 0;
        }
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_PRIOR: vscroll(d, SB_PAGEUP, 0); break;
                case VK_NEXT: vscroll(d, SB_PAGEDOWN, 0); break;
                // Position 1000 is the end of the thumb scale and maps exactly to maxTop.
                case VK_END: hscroll(d, SB_THUMBPOSITION, 0); vscroll(d, SB_THUMBPOSITION, 1000); break;
                case VK_HOME: hscroll(d, SB_THUMBPOSITION, 0); vscroll(d, SB_THUMBPOSITION, 0); break;
                // SB_LINEUP and SB_LINEDOWN have the same values as SB_LINELEFT and SB_LINERIGHT,
                // so hscroll accepts them.
                case VK_LEFT: hscroll(d, SB_LINEUP, 0); break;
                case VK_RIGHT: hscroll(d, SB_LINEDOWN, 0); break;
                case VK_UP: vscroll(d, SB_LINEUP, 0); break;
                case VK_DOWN: vscroll(d, SB_LINEDOWN, 0); break;
                default: break;
            }
            return 0;
        case WM_VSCROLL:
            vscroll(d, static_cast<WORD>(wParam), LOWORD(lParam));
            return 0;
        case WM_HSCROLL:
            hscroll(d, static_cast<WORD>(wParam), LOWORD(lParam));
            return 0;
        default:
            return DefWindowProc(d->header.display, msg, wParam, lParam);
    }
}
