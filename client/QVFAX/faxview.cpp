// The qvFax window: creation from a mail item, drawing in bands, keys, scrolling, printing.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "faxcore.h"
#include "qvcommon/bind.h"
#include "qvcommon/qvutil_import.h"
#include "qvcommon/startup.h"
#include "qvfax/qvfax.h"
#include "qvprint/qvprint.h"

BOOL FAXREGISTERCLASS(HINSTANCE instance);
LRESULT FAXVIEWWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WORD PRINTFAX(LPARAM context);
BOOL QVFAXHOSTSTATE(HWND hwnd, QVFAXSTATE* out);

using qvcommon::QvReportError;
using qvfax::kBand;

namespace {

constexpr const char* kModule = "qvfax";

// Entry points of the engine and print libraries, null until bound. Callers test the ones they
// need: create() requires open, read, tell and seek, and PRINTFAX the page and document calls,
// which printPieces then uses untested.
struct Bound {
    MEOPENITEMPROC open;
    MEREADITEMPROC read;
    METELLITEMPROC tell;
    MESEEKITEMPROC seek;
    MECLOSEHANDLEPROC close;
    PRNPRINTPROCPROC printProc;
    PRNISPROGRESSRUNNINGPROC running;
    PRNPROGRESSUPDATEPROC update;
    PRNUPDATESTATUSMETERPROC meter;
    PRNPROGRESSENDPROC end;
    QVSTARTPAGEPROC startPage;
    QVENDPAGEPROC endPage;
    QVSTARTDOCPROC startDoc;
    QVENDDOCPROC endDoc;
};

const Bound& libs() {
    // Bound once, at the first call, and kept from then on; a library that could not be found then
    // is not looked for again.
    static const Bound b = [] {
        Bound r{};
        HINSTANCE e = qvcommon::QvModule("QVENGINE", "QVENGINE.DLL");
        qvcommon::QvBind(e, QVENGINE_OPENITEM, r.open);
        qvcommon::QvBind(e, QVENGINE_READITEM, r.read);
        qvcommon::QvBind(e, QVENGINE_TELLITEM, r.tell);
        qvcommon::QvBind(e, QVENGINE_SEEKITEM, r.seek);
        qvcommon::QvBind(e, QVENGINE_CLOSEHANDLE, r.close);
        HINSTANCE p = qvcommon::QvModule("QVPRINT", "QVPRINT.DLL");
        qvcommon::QvBind(p, QVPRINT_PRINTPROC, r.printProc);
        qvcommon::QvBind(p, QVPRINT_ISPROGRESSRUNNING, r.running);
        qvcommon::QvBind(p, QVPRINT_PROGRESSUPDATE, r.update);
        qvcommon::QvBind(p, QVPRINT_UPDATESTATUSMETER, r.meter);
        qvcommon::QvBind(p, QVPRINT_PROGRESSEND, r.end);
        qvcommon::QvBind(p, QVPRINT_STARTPAGE, r.startPage);
        qvcommon::QvBind(p, QVPRINT_ENDPAGE, r.endPage);
        qvcommon::QvBind(p, QVPRINT_STARTDOC, r.startDoc);
        qvcommon::QvBind(p, QVPRINT_ENDDOC, r.endDoc);
        return r;
    }();
    return b;
}

// The window's state; its one window slot points at it.
struct Fax {
    HWND hwnd = nullptr;
    // The engine's handle for the open mail item; freeFax closes it.
    DWORD item = 0;
    HGLOBAL header = nullptr;
    qvfax::PageHeader page{};
    qvfax::RowReader reader;
    DWORD first = 0;       // first shown band
    DWORD below = 0;       // zoom × client height + first band × 12
    // Page rows and columns per screen pixel, 1 to 4, so a smaller number shows a larger picture.
    WORD zoom = 3;
    // Twice this is the number of whole 12-line bands in the client height, less at most one;
    // scrolling steps and limits are built on it.
    WORD word24 = 0;       // client height / 24
    // Nonzero shows the page upside down. The drawing code does not change: the mapping and the
    // scroll directions do.
    WORD turned = 0;
    WORD doubling = 0;
    // Horizontal position in steps of half the client width.
    WORD hpage = 0;
    WORD printing = 0;
    // Printing.
    PRNPROGRESS* block = nullptr;
    // Share of the page's rows that lie before the piece being printed; drawRows adds its own
    // progress to it.
    WORD percentBefore = 0;
    DWORD pieces = 0;
    // While jobRunning is set, closing and freeing are put off: the window procedure sets
    // closeAsked, destroy() sets destroyed, and create() acts on both once the job returns.
    bool jobRunning = false, closeAsked = false, destroyed = false;
};

// Null before create() fills the slot and after destroy() clears it, so callers must test the
// result.
Fax* faxOf(HWND hwnd) { return hwnd && IsWindow(hwnd) ? reinterpret_cast<Fax*>(GetWindowLongPtr(hwnd, 0)) : nullptr; }

// Deleting the state also frees the band index, through the reader's Queue.
void freeFax(Fax* f) {
    if (f->item && libs().close) libs().close(f->item);
    if (f->header) GlobalFree(f->header);
    delete f;
}

RECT client(const Fax* f) {
    RECT rc{0, 0, 0, 0};
    // The window is gone once destroyed is set, though a print job may still be using the state;
    // it then gets an empty rectangle.
    if (!f->destroyed) GetClientRect(f->hwnd, &rc);
    return rc;
}

WORD pages(const Fax* f) {
    RECT rc = client(f);
    int half = rc.right / 2;
    if (half < 1) return 1;  // a client narrower than 2 pixels
    // A page 1728 wide in a client 640 wide gives 1728 / 320 / 1 = 5 steps at zoom 1, and 5 / 3 =
    // 1 at zoom 3.
    DWORD n = f->page.width / DWORD(half) / f->zoom;
    return static_cast<WORD>(std::clamp<DWORD>(n, 1, 0xFFFF));
}

long verticalMax(const Fax* f) {
    // For 2200 rows, a client height of 480 and zoom 3: 183 bands less 20 * 3 * 2 = 120 shown,
    // plus 1, gives 64.
    return std::max<long>(0, long(f->reader.Rows() / kBand) - long(f->word24) * f->zoom * 2 + 1);
}

DWORD endBand(const Fax* f) {
    // Dividing by the zoom first makes the result a multiple of it. With 2200 rows, height 480 and
    // zoom 3: 733 / 12 = 61, less 40 is 21, times 3 is band 63.
    long b = long(f->reader.Rows() / f->zoom / kBand) - long(f->word24) * 2;
    return b > 0 ? DWORD(b) * f->zoom : 0;
}

void setScrollBars(Fax* f) {
    if (f->printing || f->destroyed) return;
    long vmax = verticalMax(f);
    WORD n = pages(f);
    // A wider client or a larger zoom number can leave fewer steps than before, so the position is
    // pulled back into range.
    if (f->hpage >= n) f->hpage = n - 1;
    SetScrollRange(f->hwnd, SB_VERT, 0, static_cast<int>(vmax), FALSE);
    SetScrollRange(f->hwnd, SB_HORZ, 0, n - 1, FALSE);
    long v = std::min<long>(f->first, vmax);
    // The turned page has its start at the bottom, so the thumb is mirrored: with a maximum of 64,
    // band 10 shows at 54.
    SetScrollPos(f->hwnd, SB_VERT, static_cast<int>(f->turned ? vmax - v : v), TRUE);
    SetScrollPos(f->hwnd, SB_HORZ, f->turned ? n - 1 - f->hpage : f->hpage, TRUE);
}

// A key that asks for a redraw, waiting in the queue, stops the drawing; other waiting key
// messages that are not page or arrow keys are dropped.
bool pendingRedraw(Fax* f) {
    if (f->destroyed) return false;
    MSG m;
    // The message is looked at without being taken, so a key that stops the drawing still reaches
    // the window procedure.
    while (PeekMessage(&m, f->hwnd, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE)) {
        if (m.message == WM_KEYDOWN) {
            WPARAM k = m.wParam;
            if (k == VK_END || k == VK_HOME || k == VK_ADD || k == VK_SUBTRACT || (k >= '1' && k <= '4') ||
                (k >= VK_NUMPAD1 && k <= VK_NUMPAD4))
                return true;
            // Scrolling keys stay queued and the current drawing runs on to its end.
            if (k == VK_PRIOR || k == VK_NEXT || k == VK_UP || k == VK_DOWN || k == VK_LEFT || k == VK_RIGHT) return false;
        } else if (m.message == WM_CHAR) {
            WPARAM c = m.wParam;
            if (c == '+' || c == '-' || c == '*' || c == 'F' || c == 'f' || c == 'j') return true;
        }
        // Takes out the message just examined; otherwise the loop would meet it again without end.
        PeekMessage(&m, f->hwnd, m.message, m.message, PM_REMOVE);
    }
    return false;
}

// Draws `height` rows of the area from y = 0 starting at band `band`, horizontal page `p`;
// false when the drawing was stopped (a key or the job).
bool drawRows(Fax* f, HDC dc, int height, DWORD band, WORD p, int clientWidth) {
    const qvfax::PageHeader& h = f->page;
    int z = f->zoom;
    int shownWidth = static_cast<int>(h.width / z);
    // On paper the full page width is drawn; on screen no more than fits the client.
    if (!f->printing) shownWidth = std::min(shownWidth, clientWidth);
    PatBlt(dc, 0, 0, f->printing ? static_cast<int>(h.width) : std::max(clientWidth, shownWidth), height, WHITENESS);
    // In page pixels: step 1 in a client 640 wide at zoom 3 starts at 1 * 320 * 3 = 960. The
    // source is then cut at the page's right edge.
    long srcX = long(p) * (clientWidth / 2) * z;
    long srcW = long(shownWidth) * z;
    if (srcX + srcW > long(h.width)) srcW = std::max(0L, long(h.width) - srcX);
    // A band beyond the page leaves the area white and counts as finished, not as stopped.
    if (!f->reader.SeekBand(band)) return true;
    // 27 bytes per row become 28. The extra byte keeps the 0xFF fill because the row copied over
    // it is shorter.
    int stride = (h.bytesPerRow + 1) & ~1;  // bitmap rows are word aligned
    std::vector<uint8_t> bits(size_t(stride) * kBand, 0xFF), row(h.bytesPerRow);
    HBITMAP bm = CreateBitmap(h.bytesPerRow * 8, kBand, 1, 1, nullptr);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    // Sends one band to the device. Source and target heights are equal, since the row loop has
    // already reduced the page vertically; StretchBlt shrinks the width only.
    auto put = [&](int y, int rowsInBand) {
        SetBitmapBits(bm, static_cast<DWORD>(bits.size()), bits.data());
        if (srcW > 0) StretchBlt(dc, 0, y, static_cast<int>(srcW / z), rowsInBand, mem, srcX, 0, srcW, rowsInBand, SRCCOPY);
        // Back to white, so that a partial band does not show rows of the one before.
        std::fill(bits.begin(), bits.end(), 0xFF);
    };
    bool finished = true;
    int slot = 0, y = 0;
    DWORD rowsLeft = f->reader.Rows() - std::min<DWORD>(f->reader.Rows(), band * kBand);
    for (y = 0; y < height; ++y) {
        slot = y % kBand;
        if (f->printing && f->block && f->reader.Rows()) {
            // With 2200 rows, a piece that starts at row 1100 has 50 before it; at y = 550 it adds
            // 25, giving 75.
            WORD pct = static_cast<WORD>(std::min<DWORD>(100, DWORD(y) * 100 / f->reader.Rows() + f->percentBefore));
            // 100 is left for PRINTFAX to set at the end, and the meter is called only when the
            // figure changes.
            if (pct < 100 && pct != f->block->wPercent && libs().meter) {
                f->block->wPercent = pct;
                libs().meter(f->block);
            }
        }
        if (pendingRedraw(f)) {
            finished = false;
            break;
        }
        bool got = false;
        // Reads one group of `zoom` rows into the same slot, so the last row of the group is the
        // one shown: at zoom 3, page rows 3, 6, 9 and so on. A short group at the page's end still
        // gives a row.
        for (int k = 0; k < z && rowsLeft; ++k, --rowsLeft) {
            if (!f->reader.Next(row.data())) {
                rowsLeft = 0;
                break;
            }
            got = true;
            memcpy(bits.data() + size_t(slot) * stride, row.data(), row.size());
        }
        // The page has run out. y is not advanced, so it equals the number of rows prepared so
        // far.
        if (!got) break;
        if (slot == kBand - 1) put(y - (kBand - 1), kBand);
    }
    int partial = y % kBand;
    // When the page or area ends at y = 30, the bands at 0 and 12 are out already and the last 6
    // rows go to y = 24. A stopped drawing drops them.
    if (partial && finished) put(y - partial, partial);
    // The bitmap must be out of the device context before it can be deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    return finished;
}

void setScreenMapping(Fax* f, HDC dc) {
    RECT rc = client(f);
    SetMapMode(dc, MM_ANISOTROPIC);
    if (f->turned) {
        // With the origin at the far corner and negative extents, point (x, y) lands on (right -
        // x, bottom - y), a half turn of the picture. The extents are kept at 1 or more in size
        // because zero is not valid.
        SetWindowOrg(dc, rc.right, rc.bottom);
        SetWindowExt(dc, -std::max(1L, long(rc.right)), -std::max(1L, long(rc.bottom)));
    } else {
        SetWindowOrg(dc, 0, 0);
        SetWindowExt(dc, std::max(1L, long(rc.right)), std::max(1L, long(rc.bottom)));
    }
    SetViewportExt(dc, std::max(1L, long(rc.right)), std::max(1L, long(rc.bottom)));
}

void paint(Fax* f) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(f->hwnd, &ps);
    RECT rc = client(f);
    // Must be renewed before setScrollBars, whose vertical range is computed from it.
    f->word24 = static_cast<WORD>(rc.bottom / 24);
    setScrollBars(f);
    f->below = DWORD(f->zoom) * rc.bottom + f->first * kBand;
    setScreenMapping(f, dc);
    drawRows(f, dc, rc.bottom, f->first, f->hpage, rc.right);
    EndPaint(f->hwnd, &ps);
}

void redraw(Fax* f) {
    setScrollBars(f);
    // No background erase is asked for, as drawRows whitens the area itself; UpdateWindow then
    // paints at once instead of waiting for the queue.
    InvalidateRect(f->hwnd, nullptr, FALSE);
    UpdateWindow(f->hwnd);
}

bool moreBelow(const Fax* f) {
    RECT rc = client(f);
    return f->first * kBand + DWORD(f->zoom) * rc.bottom < f->reader.Rows();
}

void vertical(Fax* f, int code, int pos) {
    // On a turned page, moving up on the screen means moving on in the page, so the directions are
    // exchanged here and the rest works in page order. Thumb positions are mirrored in their own
    // case.
    if (f->turned) {
        switch (code) {
        case SB_LINEUP: code = SB_LINEDOWN; break;
        case SB_LINEDOWN: code = SB_LINEUP; break;
        case SB_PAGEUP: code = SB_PAGEDOWN; break;
        case SB_PAGEDOWN: code = SB_PAGEUP; break;
        case SB_TOP: code = SB_BOTTOM; break;
        case SB_BOTTOM: code = SB_TOP; break;
        default: break;
        }
    }
    // Counted in bands: a client height of 480 at zoom 3 gives 20 * 3 = 60 bands, or 720 page
    // rows, which is half the window.
    DWORD z = f->zoom, step = DWORD(f->word24) * z;
    switch (code) {
    case SB_LINEUP:
        if (f->first == 0) return;
        f->first = f->first > z ? f->first - z : 0;
        break;
    case SB_LINEDOWN:
        if (!moreBelow(f)) return;
        // Steps of `zoom` bands keep `first` a multiple of the zoom and move the picture by 12
        // screen lines.
        f->first += z;
        break;
    case SB_PAGEUP: f->first = f->first > step ? f->first - step : 0; break;
    case SB_PAGEDOWN: {
        if (!moreBelow(f)) return;
        // A client lower than 24 pixels makes step 0; the page key then moves by one line step.
        DWORD to = f->first + std::max<DWORD>(step, z);
        // Stops at the end band, but does not jump back when line steps have already gone past it.
        f->first = std::max(f->first, std::min(to, endBand(f)));
        break;
    }
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        long v = f->turned ? verticalMax(f) - pos : pos;
        // Rounded down to a multiple of the zoom: position 64 at zoom 3 becomes band 63.
        f->first = DWORD(std::max(0L, v)) / z * z;
        break;
    }
    case SB_TOP: f->first = 0; break;
    case SB_BOTTOM: f->first = endBand(f); break;
    default: return;
    }
    redraw(f);
}

void horizontal(Fax* f, int code, int pos) {
    WORD n = pages(f);
    // Same exchange as in vertical(). Line and page codes do the same thing here, so both map to
    // the line code, and the thumb position is mirrored at once.
    if (f->turned) {
        if (code == SB_LINEUP || code == SB_PAGEUP) code = SB_LINEDOWN;
        else if (code == SB_LINEDOWN || code == SB_PAGEDOWN) code = SB_LINEUP;
        else if (code == SB_TOP) code = SB_BOTTOM;
        else if (code == SB_BOTTOM) code = SB_TOP;
        else if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) pos = n - 1 - pos;
    }
    switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP:
        if (f->hpage == 0) return;
        --f->hpage;
        break;
    case SB_LINEDOWN:
    case SB_PAGEDOWN:
        if (f->hpage + 1 >= n) return;
        ++f->hpage;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: f->hpage = static_cast<WORD>(std::clamp(pos, 0, n - 1)); break;
    case SB_TOP: f->hpage = 0; break;
    case SB_BOTTOM: f->hpage = n - 1; break;
    default: return;
    }
    redraw(f);
}

void setZoom(Fax* f, int zoom) {
    if (zoom < 1 || zoom > 4 || zoom == f->zoom) return;
    f->zoom = static_cast<WORD>(zoom);
    // Keeps `first` a multiple of the new zoom: band 10 becomes 9 at zoom 3.
    f->first = f->first / zoom * zoom;
    // pages() depends on the zoom, so this must follow its change.
    if (f->hpage >= pages(f)) f->hpage = pages(f) - 1;
    redraw(f);
}

void keyDown(Fax* f, WPARAM k) {
    // Ctrl makes the vertical keys move sideways; the left and right arrows do so without it.
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    switch (k) {
    case VK_UP: ctrl ? horizontal(f, SB_LINEUP, 0) : vertical(f, SB_LINEUP, 0); break;
    case VK_DOWN: ctrl ? horizontal(f, SB_LINEDOWN, 0) : vertical(f, SB_LINEDOWN, 0); break;
    case VK_PRIOR: ctrl ? horizontal(f, SB_PAGEUP, 0) : vertical(f, SB_PAGEUP, 0); break;
    case VK_NEXT: ctrl ? horizontal(f, SB_PAGEDOWN, 0) : vertical(f, SB_PAGEDOWN, 0); break;
    case VK_HOME: ctrl ? horizontal(f, SB_TOP, 0) : vertical(f, SB_TOP, 0); break;
    case VK_END: ctrl ? horizontal(f, SB_BOTTOM, 0) : vertical(f, SB_BOTTOM, 0); break;
    case VK_LEFT: horizontal(f, SB_LINEUP, 0); break;
    case VK_RIGHT: horizontal(f, SB_LINEDOWN, 0); break;
    // Plus lowers the number and so enlarges the picture; setZoom ignores steps outside 1 to 4.
    case VK_ADD: setZoom(f, f->zoom - 1); break;
    case VK_SUBTRACT: setZoom(f, f->zoom + 1); break;
    default:
        if (k >= '1' && k <= '4') setZoom(f, static_cast<int>(k - '0'));
        else if (k >= VK_NUMPAD1 && k <= VK_NUMPAD4) setZoom(f, static_cast<int>(k - VK_NUMPAD1 + 1));
        break;
    }
}

// Prints the page in pieces of the printable height, each on a page of its own.
bool printPieces(Fax* f, HDC dc) {
    const Bound& b = libs();
    POINT phys{0, 0}, offset{0, 0};
    Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &phys);
    Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &offset);
    // The printing offset is taken off both sides, assuming equal margins; the floor of 1 keeps
    // the extents and the division below valid.
    long printW = std::max(1L, long(phys.x) - 2 * offset.x), printH = std::max(1L, long(phys.y) - 2 * offset.y);
    long right = std::max<long>(1, f->page.right);
    // Scales the page so that column `right` falls on the right edge of the printable width, with
    // rows in the same proportion. Isotropic mode needs the window extent set before the viewport
    // extent.
    auto mapping = [&] {
        SetMapMode(dc, MM_ISOTROPIC);
        SetWindowExt(dc, right, right);
        SetViewportExt(dc, printW, printW);
    };
    mapping();
    // The printable height in the page's rows, whole bands of them.
    long pieceRows = std::max<long>(kBand, printH * right / printW / kBand * kBand);
    DWORD rows = f->reader.Rows();
    // pieceRows is a multiple of 12, so each piece starts exactly on a band. With pieces of 1080
    // rows, 2200 rows print as 1080, 1080 and 40.
    for (DWORD start = 0; start < rows; start += DWORD(pieceRows)) {
        // PRINTFAX starts the first page and ends the last one; only the breaks between pieces are
        // made here. The mapping is set again because starting a page can reset the device
        // context.
        if (start) {
            b.endPage(dc);
            b.startPage(dc, nullptr);
            mapping();
        }
        ++f->pieces;
        // Multiplied in 64 bits so that a large row number cannot overflow.
        f->percentBefore = static_cast<WORD>(DWORD(uint64_t(start) * 100 / rows));
        int height = static_cast<int>(std::min<DWORD>(DWORD(pieceRows), rows - start));
        drawRows(f, dc, height, start / kBand, 0, 0);
        // A nonzero answer from the progress update stops the job; false makes PRINTFAX abort the
        // document.
        if (f->block && b.update && b.update(f->block)) return false;
    }
    return true;
}

// Builds the window's state and, when a print request is given, runs the whole print job before
// returning. Returning -1 makes the window's creation fail.
LRESULT create(HWND hwnd, const CREATESTRUCT* cs) {
    const Bound& b = libs();
    auto* rec = cs ? static_cast<const FAXCREATE*>(cs->lpCreateParams) : nullptr;
    if (!rec || !b.open || !b.read || !b.tell || !b.seek) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return -1;
    }
    Fax* f = new (std::nothrow) Fax;
    if (!f) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return -1;
    }
    f->hwnd = hwnd;
    // Stored before the steps that can fail: the WM_DESTROY that follows a -1 then finds the state
    // and frees it, so the error returns below need no clean-up.
    SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(f));
    f->printing = rec->print ? 1 : 0;
    f->item = b.open(rec->reference);
    f->header = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, qvfax::kHeaderSize);
    if (!f->item || !f->header) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return -1;
    }
    auto* hp = static_cast<uint8_t*>(GlobalLock(f->header));
    DWORD n = b.read(f->item, ME_READ_PAGEHEADER, qvfax::kHeaderSize, hp);
    std::optional<qvfax::PageHeader> page;
    // A short read leaves `page` empty and is refused like a bad header.
    if (n == qvfax::kHeaderSize) page = qvfax::CheckHeader(hp);
    GlobalUnlock(f->header);
    if (!page) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return -1;
    }
    f->page = *page;
    WORD doubling = 0;
    // Line doubling is optional: unless exactly two bytes come back, it counts as off.
    if (b.read(f->item, ME_READ_LINEDOUBLING, 2, &doubling) != 2) doubling = 0;
    f->doubling = doubling;
    if (!f->reader.Open(qvfax::Engine{b.read, b.tell, b.seek}, f->item, f->page, doubling)) return -1;
    f->zoom = f->printing ? 1 : 3;
    if (!f->printing) {
        HDC dc = GetDC(hwnd);
        // The window class has CS_OWNDC, so this mapping stays with the window after ReleaseDC.
        setScreenMapping(f, dc);
        ReleaseDC(hwnd, dc);
        return 0;
    }
    // ctx and block live on this stack frame and are reached through pointers, so the job must be
    // over before create() returns.
    FAXPRINTCONTEXT ctx{};
    ctx.hwnd = hwnd;
    ctx.hPrinterDC = rec->print->hPrinterDC;
    GetWindowText(hwnd, ctx.title, sizeof ctx.title);
    PRNPROGRESS block{};
    block.hwndOwner = hwnd;
    block.wCaption = 2001;
    block.wFlags = PRN_METER;
    block.lpfnCallback = PRINTFAX;
    block.lArgument = reinterpret_cast<LPARAM>(&ctx);
    block.hPrinterDC = ctx.hPrinterDC;
    f->block = &block;
    f->jobRunning = true;
    WORD stopped;
    if (b.running && b.running()) {
        // With a progress display already running the job is called directly; without a block it
        // has no meter and no stop flag of its own.
        f->block = nullptr;
        stopped = PRINTFAX(reinterpret_cast<LPARAM>(&ctx));
    } else {
        // Preset to stopped: if the callback does not get to run, the result is not taken for
        // success. PRINTFAX overwrites it.
        block.wResult = 1;
        if (b.printProc) b.printProc(&block);
        stopped = block.wResult;
    }
    f->jobRunning = false;
    f->block = nullptr;
    // destroy() has already cleared the window slot, so no later WM_DESTROY can free the state a
    // second time.
    if (f->destroyed) {  // torn down while it printed: its state goes now
        freeFax(f);
        return -1;
    }
    return stopped || f->closeAsked ? -1 : 0;
}

void destroy(HWND hwnd) {
    Fax* f = faxOf(hwnd);
    if (!f) return;
    // Cleared first, so that later messages find no state through faxOf.
    SetWindowLongPtr(hwnd, 0, 0);
    if (f->jobRunning) {
        f->destroyed = true;  // the job still runs on it: freed when it ends
        return;
    }
    freeFax(f);
}

}  // namespace

BOOL FAXREGISTERCLASS(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = CS_OWNDC | CS_DBLCLKS;
    wc.lpfnWndProc = FAXVIEWWNDPROC;
    // Room for the one pointer that create() stores at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = QVFAX_CLASS;
    return RegisterClass(&wc) != 0;
}

// Prints the fax of the window named in the context; it runs as the progress block's callback or
// directly from create(). Returns 0 when printed and 1 when refused, failed or stopped, and also
// leaves the result in the block if there is one.
WORD PRINTFAX(LPARAM context) {
    auto* ctx = reinterpret_cast<FAXPRINTCONTEXT*>(context);
    const Bound& b = libs();
    // This pointer stays valid if the window is destroyed during the job, because destroy() then
    // only marks the state.
    Fax* f = ctx ? faxOf(ctx->hwnd) : nullptr;
    if (!f || !ctx->hPrinterDC || !b.startPage || !b.endPage || !b.startDoc || !b.endDoc) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    HDC dc = ctx->hPrinterDC;
    bool ok = b.startDoc(dc, ctx->title[0] ? ctx->title : "fax") > 0;
    if (ok) {
        b.startPage(dc, ctx->title);
        ok = printPieces(f, dc);
    }
    if (f->block) {
        f->block->wPercent = 100;
        if (b.meter && ok) b.meter(f->block);
    }
    WORD result = 0;
    // A stop noted in the block counts even when all pieces were drawn; the document is then
    // aborted instead of ended.
    if (!ok || (f->block && f->block->wStop)) {
        if (auto box = qvcommon::QvUtil<UTILMESSAGEBOXPROC>(QVUTIL_MESSAGEBOX)) box(nullptr, 400, 2003, 0, 1, 0, 0, 0, 0);
        AbortDoc(dc);
        result = 1;
    } else {
        b.endPage(dc);
        b.endDoc(dc);
    }
    if (f->block && f->block->hDlg && b.end) b.end(f->block);
    if (f->block) f->block->wResult = result;
    return result;
}

LRESULT FAXVIEWWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: return create(hwnd, reinterpret_cast<const CREATESTRUCT*>(lParam));
    case WM_CLOSE:
        // Closing now would pull the window from under the job, so the wish is noted and create()
        // returns -1 afterwards.
        if (Fax* f = faxOf(hwnd); f && f->jobRunning) {
            f->closeAsked = true;  // after the job
            return 0;
        }
        break;
    case WM_DESTROY: destroy(hwnd); return 0;
    case WM_GETDLGCODE: return 129;
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    default: break;
    }
    Fax* f = faxOf(hwnd);
    // Before create() has stored the state, and in a window made for printing, painting, scrolling
    // and keys get the default handling.
    if (!f || f->printing) return DefWindowProc(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_PAINT: paint(f); return 0;
    case WM_SIZE: {
        RECT rc = client(f);
        // The height has changed, so this is renewed before the scroll range is worked out from
        // it.
        f->word24 = static_cast<WORD>(rc.bottom / 24);
        setScrollBars(f);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    // The scroll code is taken from the whole of wParam and the thumb position from the low word
    // of lParam; senders must pack them that way.
    case WM_VSCROLL: vertical(f, static_cast<int>(wParam), LOWORD(lParam)); return 0;
    case WM_HSCROLL: horizontal(f, static_cast<int>(wParam), LOWORD(lParam)); return 0;
    case WM_KEYDOWN: keyDown(f, wParam); return 0;
    case WM_CHAR:
        switch (wParam) {
        case '+': setZoom(f, f->zoom - 1); return 0;
        case '-': setZoom(f, f->zoom + 1); return 0;
        case '*':
        case 'F':
        case 'f':
        case 'j':
            // `first` and `hpage` stay as they are, so the same part of the page appears, turned
            // over.
            f->turned = !f->turned;
            redraw(f);
            return 0;
        default: return 0;
        }
    default: break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Copies the view's state for the host, for printing windows too. FALSE, with `out` untouched,
// when the window has no state.
BOOL QVFAXHOSTSTATE(HWND hwnd, QVFAXSTATE* out) {
    Fax* f = faxOf(hwnd);
    if (!f || !out) return FALSE;
    *out = QVFAXSTATE{f->first, f->reader.Counter(), f->reader.Rows(), f->page.width, f->zoom, f->turned,
                      f->doubling, f->hpage, pages(f), f->printing, f->pieces};
    return TRUE;
}
