// KQDESS: the entry procedure, open, growth, size, options and the position messages.
#include <algorithm>
#include <cstring>
#include <new>

#include "grid.h"
#include "kq/kqdess.h"
#include "kq/kqvwin.h"

namespace ss {
namespace {

// Runs one grid display from open to close and answers its messages. DEPROC keeps the Grid in the
// host's display block, creates it on DEM_OPEN, frees it on closing and passes other work to
// handle. Opening reads the font, then the section, then measures it and builds the column
// positions, since each step uses values from those before; moreData repeats the later steps as
// chunks arrive. Positions exchanged with the host carry the base position's high word added to
// the chunk number, which queryPosition adds and toCell takes off.
struct SsDisplay {
    DEHEADER header;
    Grid* grid;
};
// This is the size info reports for the display block, so SsDisplay has to fit in it, grid pointer
// included.
constexpr DWORD STRUCTSIZE = 1460;
static_assert(sizeof(SsDisplay) <= STRUCTSIZE);


// Answered without a display, so nothing here may depend on a Grid. For the section type l points
// to a WORD; null or zero counts as type 1.
LRESULT info(WPARAM item, LPARAM l) {
    const WORD* type = reinterpret_cast<const WORD*>(l);
    switch (item) {
    case DEI_INTERFACE: return DEINTERFACE;
    case DEI_HEADERSIZE: return DEHEADERSIZE;
    case DEI_STRUCTSIZE: return STRUCTSIZE;
    case DEI_SECTIONTYPE: case DEI_DISPLAYCLASS: return MAKELONG(type && *type ? 2 : 1, 1);
    case DEI_CAPS: return 15;
    case DEI_ITEM7: return 7;
    case DEI_TYPECOUNT: return 2;
    case DEI_PASSSIZE: return 16;
    default: return 0;
    }
}

// False also covers a host without getOption, in which case out keeps its former value and so
// serves as the default.
template <class T>
bool option(Grid& g, WORD id, T* out) {
    return g.de->getOption && g.de->getOption(g.de, MAKELONG(id, VWOPT_CLASS), 0, out);
}

void readFont(Grid& g) {
    VWFONTSPEC s{};
    if (!option(g, VWOPT_DISPLAYFONT, &s)) {
        std::strcpy(s.face, "Arial");
        s.size = 20;
    }
    g.font = s;
    // Without a font from the host the former measurements stay in force.
    if (!g.de->getFont) return;
    VWFONTINFO* f = g.de->getFont(g.de, VWFD_SCREEN, &g.font);
    if (!f) return;
    g.charWidth = std::max<LONG>(f->aveWidth, 1);
    // Adds 3 pixels and rounds up to an even height: a line of 16 gives 19, then 20. Column
    // positions depend on charWidth, so they must be rebuilt after a later font change.
    g.rowHeight = (f->lineHeight + 3 + 1) & ~1;
    g.headHeight = g.rowHeight;
    g.headWidth = 6 * g.charWidth;
    if (g.de->releaseFont) g.de->releaseFont(g.de, f);
}

// Takes the section record; answers its type.
WORD readSection(Grid& g) {
    // Runs again from moreData while the section grows: the chunk table, last chunk and row count
    // are replaced, but state bits are only added. A section that cannot be locked answers 0.
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(g.fa(), g.section());
    if (!si) return 0;
    WORD type = si->type;
    g.chunkTable = si->chunkTable;
    if (type == SOSECTION_SPREADSHEET || type == SOSECTION_DATABASE) {
        if (si->flags & (CHSF_COMPLETE | CHSF_NODATA)) g.state |= GS_COMPLETE;
        g.lastChunk = si->lastChunk;
        g.env.dateBase = si->grid.dateBase;
        g.env.dateFlags = si->grid.dateFlags;
        g.sectionRows = si->grid.rows;
        if (si->grid.layoutFlags & 1) g.state |= GS_BYCOLUMN;
    }
    // The section lock is given back before the column data is fetched and taken anew for the
    // count.
    _CHUNLOCKSECTIONINFO();
    if (type == SOSECTION_SPREADSHEET || type == SOSECTION_DATABASE) {
        g.columnTable = _CHGETSECDATA(g.fa(), g.section());
        si = _CHLOCKSECTIONINFO(g.fa(), g.section());
        g.columnCount = si ? si->grid.count : 0;
        _CHUNLOCKSECTIONINFO();
    }
    return type;
}

// The last row and column the complete chunks reach.
void measure(Grid& g) {
    const CHCHUNKINFO* t = g.chunkTable ? static_cast<const CHCHUNKINFO*>(GlobalLock(g.chunkTable)) : nullptr;
    DWORD lastRow = 0;
    // The column table gives the starting width, so columns without cells still belong to the
    // grid.
    WORD lastCol = g.columnCount ? WORD(g.columnCount - 1) : 0;
    if (t) {
        for (int i = g.lastChunk; i >= 0; --i) {
            const CHCHUNKINFO& e = t[i];
            if (!(e.flags & CHCF_COMPLETE)) continue;
            // the record is packed: its fields are read by value, never bound to a reference
            if (g.kind == 2) {
                lastRow = std::max(lastRow, DWORD{e.field.lastRecord});
            } else if (g.state & GS_BYCOLUMN) {
                lastCol = std::max(lastCol, WORD{e.cell.lastCol});
            } else {
                // Dividing the last cell number by the width gives its row: cell 47 with 10
                // columns is in row 4. The fallback of 1 avoids dividing by zero.
                DWORD cols = DWORD(g.columnCount ? g.columnCount : 1);
                lastRow = std::max(lastRow, e.cell.lastCell / cols);
            }
        }
        GlobalUnlock(g.chunkTable);
    }
    // Stored by columns, the chunks say nothing of the height, so the section's row count is used.
    if (g.kind == 1 && (g.state & GS_BYCOLUMN)) lastRow = g.sectionRows ? g.sectionRows - 1 : 0;
    // The extent can grow but not shrink, which moreData relies on when it repaints just the added
    // part.
    g.lastRow = std::max(g.lastRow, lastRow);
    g.lastCol = std::max(g.lastCol, lastCol);
}

void open(Grid& g) {
    g.state = g.mouse = g.drag = 0;
    if (g.de->hscroll) SetScrollRange(g.de->hscroll, SB_CTL, 0, 4096, FALSE);
    if (g.de->vscroll) SetScrollRange(g.de->vscroll, SB_CTL, 0, 4096, FALSE);
    // Alternating bits shifted from line to line make a chequered pattern. One WORD a line suits
    // CreateBitmap, which wants scan lines padded to 16 bits.
    static const WORD pattern[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
    g.dottedBits = CreateBitmap(8, 8, 1, 1, pattern);
    g.dotted = g.dottedBits ? CreatePatternBrush(g.dottedBits) : nullptr;
    g.env.textColour = GetSysColor(COLOR_WINDOWTEXT);
    if (HDC screen = GetDC(nullptr)) {
        int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        // At 96 dots an inch this is 1440 / 96 = 15. The floor of 1 keeps later divisions from
        // meeting zero at very high resolutions.
        if (dpi > 0) g.twipsPerPixel = std::max(1440 / dpi, 1);
        ReleaseDC(nullptr, screen);
    }
    g.state |= GS_OPEN;
    g.mode = SEL_CELLS;
    GetClientRect(g.de->display, &g.client);
    readFont(g);
    WORD type = readSection(g);
    // Other section types leave kind at 0, by which DEPROC later knows that there is no grid to
    // work on.
    if (type != SOSECTION_SPREADSHEET && type != SOSECTION_DATABASE) return;
    // kind has to be set first, since measure and the column widths both depend on it.
    g.kind = type;
    measure(g);
    buildColumnPositions(g);
    if (g.de->hscroll) EnableWindow(g.de->hscroll, TRUE);
    if (g.de->vscroll) EnableWindow(g.de->vscroll, TRUE);
    setThumbs(g);
    SendMessage(GetParent(g.de->display), VWN_SELECTIONCHANGE, 1, 0);
    if (g.de->getBasePosition) g.de->getBasePosition(g.de, &g.basePosition);
    option(g, VWOPT_INTL, &g.env.intl);
    option(g, VWOPT_DAYNAMES, &g.env.days);
    option(g, VWOPT_MONTHNAMES, &g.env.months);
    option(g, VWOPT_MEASURE, &g.env.measure);
}

// Releases the drawing objects but not the Grid itself. The brush goes before the bitmap it was
// made from, and the cleared handles make a second call harmless.
void close(Grid& g) {
    if (g.dotted) DeleteObject(g.dotted);
    if (g.dottedBits) DeleteObject(g.dottedBits);
    g.dotted = nullptr;
    g.dottedBits = nullptr;
}

LRESULT renderFormat(Grid& g, DERENDERREC* rec) {
    if (!rec) return 0;
    DWORD r0, r1;
    WORD c0, c1;
    rec->data = nullptr;
    if (!selectionBounds(g, &r0, &r1, &c0, &c1)) return 0;
    bool known;
    // The bounds are passed as mapped, so clipToCells counts them within the selection lists. An
    // unknown format needs no test of its own, because the caller learns of success from
    // rec->data.
    exportFormat(g, clipToCells(g, Block{r0, r1, c0, c1, true}), rec->format, rec, nullptr, &known);
    return rec->data ? 1 : 0;
}

// VWPOSQUERYREC: +0 size, +2 reserved, +4 type, +8 from, +12 result.
LRESULT queryPosition(Grid& g, BYTE* rec) {
    // Answers 0 with the position written at +12, or 25 when there is none. Fields are copied out
    // bytewise, so the record need not be aligned.
    if (!rec) return 25;
    WORD reserved;
    DWORD type, from;
    std::memcpy(&reserved, rec + 2, 2);
    std::memcpy(&type, rec + 4, 4);
    std::memcpy(&from, rec + 8, 4);
    if (reserved || HIWORD(type)) return 25;
    WORD base = HIWORD(g.basePosition);
    WORD fc = 0;
    DWORD fr = 0;
    // Only the moves relative to a given position use from; for the other types it is ignored and
    // may hold anything.
    if (type == 3 || type == 4 || type == 11 || type == 12) {
        if (!positionToCell(g, WORD(HIWORD(from) - base), LOWORD(from), &fc, &fr)) return 25;
    }
    int64_t row = 0, col = 0;
    bool end = false;
    switch (type) {
    case 1: break;
    // Waiting first matters, since lastRow and lastCol still grow while chunks arrive.
    case 2: waitComplete(g); row = g.lastRow; col = g.lastCol; end = true; break;
    case 3:
        row = fr;
        // One cell back from column 0 goes to the last column of the row above. From the very
        // first cell this makes row -1, which the range test below turns into 25; signed 64-bit
        // values make that possible.
        col = int64_t(fc) - 1;
        if (col < 0) {
            --row;
            col = g.lastCol;
        }
        break;
    case 4:
        row = fr;
        col = int64_t(fc) + 1;
        if (col > g.lastCol) {
            ++row;
            col = 0;
        }
        break;
    case 5: row = g.anchorRow; col = g.anchorCol; break;
    case 6: row = g.endRow; col = g.endCol; break;
    case 7: row = g.topRow; col = g.leftCol; break;
    case 9: row = g.endRow; col = 0; break;
    case 10: row = g.endRow; col = g.lastCol; end = true; break;
    case 11: row = int64_t(fr) - 1; col = fc; break;
    case 12: row = int64_t(fr) + 1; col = fc; break;
    default: return 25;
    }
    if (row < 0 || row > g.lastRow || col < 0 || col > g.lastCol) return 25;
    // An empty cell still gets a position here, in its slot form, provided its chunk is complete.
    DWORD pos = cellOffset(g, DWORD(row), WORD(col), end);
    if (pos == 0xFFFFFFFF) return 25;
    pos = MAKELONG(LOWORD(pos), WORD(HIWORD(pos) + base));
    std::memcpy(rec + 12, &pos, 4);
    return 0;
}

// A position the view gives, less the base; false below the base or on no cell.
bool cellVisible(Grid& g, DWORD row, WORD col) {
    // The order of tests matters: the differences are taken only once row and column are known not
    // to lie before the first visible ones, since row - topRow would otherwise wrap.
    return row >= g.topRow && row - g.topRow < visibleRows(g) && col >= g.leftCol && col - g.leftCol < visibleColumns(g);
}

bool toCell(Grid& g, DWORD pos, WORD* col, DWORD* row) {
    // Tested before the subtraction, which would wrap a chunk number below the base into a large
    // one.
    if (HIWORD(pos) < HIWORD(g.basePosition)) return false;
    return positionToCell(g, WORD(HIWORD(pos) - HIWORD(g.basePosition)), LOWORD(pos), col, row);
}

// Answers 0 or the failure code 15. On success the data handle passes to the caller in rec->data.
LRESULT renderRange(Grid& g, VWRENDERRANGEREC* rec) {
    if (!rec) return 15;
    WORD c0, c1;
    DWORD r0, r1;
    if (!toCell(g, rec->start, &c0, &r0) || !toCell(g, rec->end, &c1, &r1)) return 15;
    if (rec->format > 0xFFFF) return 15;
    // The two positions may come in either order, so the corners are sorted. These are sheet rows
    // and columns rather than list indices, hence the false for mapped.
    Block b = clipToCells(g, Block{std::min(r0, r1), std::max(r0, r1), std::min(c0, c1), std::max(c0, c1), false});
    DERENDERREC r{sizeof(DERENDERREC), rec->format, nullptr, 0, 0xFFFFFFFF};
    bool known;
    exportFormat(g, b, rec->format, &r, nullptr, &known);
    // An unknown format fails, while a known one that produced nothing succeeds with null data and
    // length 0.
    if (!known) return 15;
    rec->data = r.data;
    rec->length = r.data ? r.length : 0;
    rec->warning = 0;
    return 0;
}

LRESULT selectPositions(Grid& g, const VWRANGEREC* rec) {
    if (!rec) return 15;
    WORD c0, c1;
    DWORD r0, r1;
    if (!toCell(g, rec->start, &c0, &r0) || !toCell(g, rec->end, &c1, &r1)) return 15;
    // Unlike in renderRange, the two ends are passed on in the order given, not sorted.
    selectRange(g, r0, c0, r1, c1);
    return 0;
}

// Writes the whole sheet as RTF; 0, or the failure: no memory for the text, or the file could
// not be written (a part written is removed again).
LRESULT saveAsRtf(Grid& g, const char* path) {
    if (!path || !*path) return VWR_OPENFAILED;
    waitComplete(g);
    DWORD length = 0;
    HGLOBAL h = exportRtf(g, clipToCells(g, Block{0, g.lastRow, 0, g.lastCol, false}), nullptr, &length);
    if (!h) return VWR_NOMEMORY;
    const char* p = static_cast<const char*>(GlobalLock(h));
    HFILE f = p ? _lcreat(path, 0) : HFILE_ERROR;
    bool ok = f != HFILE_ERROR;
    for (DWORD done = 0; ok && done < length;) {
        // Written in pieces of at most 10240 bytes: 25000 bytes go out as 10240, 10240 and 4520. A
        // short write clears ok and ends the loop.
        UINT n = UINT(std::min<DWORD>(length - done, 10240));
        ok = _lwrite(f, p + done, n) == n;
        done += n;
    }
    // A failed close counts as a failed save. The removal comes after it because the file must no
    // longer be open.
    if (f != HFILE_ERROR && _lclose(f) == HFILE_ERROR) ok = false;
    if (f != HFILE_ERROR && !ok) OpenFile(path, nullptr, OF_DELETE);
    if (p) GlobalUnlock(h);
    GlobalFree(h);
    return ok ? 0 : VWR_OPENFAILED;
}

// Expects an existing Grid; the meaning of l depends on the message, and most cases use it as a
// pointer without a null test, so callers must supply the matching record.
LRESULT handle(Grid& g, WORD msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case DEM_MOREDATA: moreData(g); return 0;
    case DEM_PAINT: paint(g, *reinterpret_cast<const RECT*>(l)); return 0;
    case DEM_SIZE: g.client = *reinterpret_cast<const RECT*>(l); return 0;
    case DEM_IDLE:
        // While a drag scrolls, a mouse move is sent at the cursor's present place, so scrolling
        // continues even with the mouse held still.
        if (g.state & GS_DRAGSCROLL) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(g.de->display, &p);
            SendMessage(g.de->display, WM_MOUSEMOVE, 0, MAKELONG(p.x, p.y));
        }
        return 0;
    case DEM_OPTIONCHANGE:
        if (HIWORD(l) != VWOPT_CLASS) return 0;
        if (LOWORD(l) == VWOPT_DISPLAYFONT) {
            // New character widths move the columns, so the positions are rebuilt before the
            // repaint.
            readFont(g);
            buildColumnPositions(g);
            InvalidateRect(g.de->display, nullptr, TRUE);
        } else if (LOWORD(l) == (g.kind == 2 ? VWOPT_DBGRIDLINES : VWOPT_SSGRIDLINES))
            InvalidateRect(g.de->display, nullptr, TRUE);
        return 0;
    case DEM_GETEXTENT: {
        waitComplete(g);
        DWORD* out = reinterpret_cast<DWORD*>(l);
        // Left edge of the last column plus its width and the row heading gives the full width.
        // Both sizes are capped to fit a signed 32-bit number.
        int64_t width = (g.colPos.empty() ? 0 : g.colPos[std::min<size_t>(g.lastCol, g.colPos.size() - 1)]) +
                        g.headWidth + columnWidth(g, g.lastCol);
        int64_t height = (int64_t(g.lastRow) + 1) * g.rowHeight + g.headHeight;
        out[0] = DWORD(std::min<int64_t>(width, 0x7FFFFFFF));
        out[1] = DWORD(std::min<int64_t>(height, 0x7FFFFFFF));
        return 0;
    }
    case DEM_GETORIGIN: {
        DWORD* out = reinterpret_cast<DWORD*>(l);
        out[0] = DWORD(g.leftCol < g.colPos.size() ? g.colPos[g.leftCol] : 0);
        out[1] = DWORD(std::min<int64_t>(int64_t(g.topRow) * g.rowHeight, 0x7FFFFFFF));
        return 0;
    }
    case DEM_RENDERFORMAT: return renderFormat(g, reinterpret_cast<DERENDERREC*>(l));
    case DEM_FOCUS: return 0;
    case DEM_PASSBEGIN: return passBegin(g, reinterpret_cast<DEPASSREC*>(l));
    case DEM_PAGESETUP: return pageSetup(g, reinterpret_cast<DEPASSREC*>(l));
    case DEM_DRAWPAGE: return drawPage(g, reinterpret_cast<DEPASSREC*>(l));
    case DEM_PASSEND: return 1;
    case VWM_CANCOPY: return 1;  // a grid always has a current cell
    case VWM_SELECTALL:
        waitComplete(g);
        selectRange(g, 0, 0, g.lastRow, g.lastCol);
        return 0;
    case VWM_QUERYPOSITION: return queryPosition(g, reinterpret_cast<BYTE*>(l));
    case VWM_RENDERRANGE: return renderRange(g, reinterpret_cast<VWRENDERRANGEREC*>(l));
    case VWM_SELECTRANGE: return selectPositions(g, reinterpret_cast<const VWRANGEREC*>(l));
    case VWM_SAVEASRTF: return saveAsRtf(g, reinterpret_cast<const char*>(l));
    case VWM_ADDANNOTATION: {
        const auto* a = reinterpret_cast<const VWANNOREC*>(l);
        g.annotations = true;
        WORD c0, c1;
        DWORD r0, r1;
        // Repaints when one of the two ends is in view.
        if (a && toCell(g, a->start, &c0, &r0) && toCell(g, a->end, &c1, &r1) &&
            (cellVisible(g, r0, c0) || cellVisible(g, r1, c1)))
            InvalidateRect(g.de->display, nullptr, TRUE);
        return 0;
    }
    case VWM_CLEARANNOTATIONS:
        g.annotations = false;
        InvalidateRect(g.de->display, nullptr, TRUE);
        return 0;
    case DEM_DRAWBAND: drawBand(g, reinterpret_cast<const DWORD*>(l)); return 0;
    case VWM_SEARCH: return search(g, reinterpret_cast<const VWSEARCHREC*>(l));
    case VWM_SEARCHNEXT: return searchNext(g, WORD(w));
    case VWM_GOTOPOSITION: {
        const BYTE* rec = reinterpret_cast<const BYTE*>(l);
        if (!rec) return 0;
        DWORD a, b;
        std::memcpy(&a, rec + 4, 4);
        std::memcpy(&b, rec + 8, 4);
        WORD col;
        DWORD row;
        if (positionToCell(g, WORD(HIWORD(b) - HIWORD(g.basePosition)), LOWORD(b), &col, &row))
            scrollIntoView(g, row, col, LOWORD(a));
        return 0;
    }
    case WM_KEYDOWN: return keyDown(g, w, l);
    case WM_VSCROLL: vscroll(g, WORD(w), LOWORD(l)); return 0;
    case WM_HSCROLL: hscroll(g, WORD(w), LOWORD(l)); return 0;
    default:
        // Mouse messages form one consecutive range, so a single test covers them; what remains
        // goes to the default window procedure.
        if (msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONDBLCLK) return mouse(g, msg, w, l);
        return DefWindowProc(g.de->display, msg, w, l);
    }
}

}  // namespace

// Takes in chunks that arrived since the last call. Once the section is complete it returns at
// once, so repeated calls cost little.
void moreData(Grid& g) {
    if (g.state & GS_COMPLETE) return;
    DWORD oldRow = g.lastRow;
    WORD oldCol = g.lastCol;
    readSection(g);
    measure(g);
    // Has to come before the cellRect calls below, which read the column positions.
    if (g.lastCol != oldCol) buildColumnPositions(g);
    if (g.lastRow != oldRow || g.lastCol != oldCol) {
        // Repaints from below the old last row when only rows were added. With new columns the
        // area starts at the old last column instead and takes the full height, since each row
        // grew.
        RECT rc = cellRect(g, g.leftCol, oldRow + 1);
        if (g.lastCol != oldCol) rc = cellRect(g, std::max(oldCol, g.leftCol), g.topRow);
        RECT inv{g.lastCol != oldCol ? rc.left : g.client.left, g.lastCol != oldCol ? g.client.top : std::max(rc.top, g.client.top),
                 g.client.right, g.client.bottom};
        if (inv.top < inv.bottom && inv.left < inv.right) InvalidateRect(g.de->display, &inv, FALSE);
    }
    setThumbs(g);
}

}  // namespace ss

using namespace ss;

extern "C" LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display) {
    switch (msg) {
    case DEM_GETINFO: return info(wParam, lParam);
    case DEM_LOADED: case DEM_UNLOADING: return 0;
    default: break;
    }
    if (!display) return 0;
    auto* sd = reinterpret_cast<SsDisplay*>(display);
    if (msg == DEM_OPEN) {
        // Opening again drops the earlier grid. The pointer is read here, so the host's block must
        // hold null before the first DEM_OPEN.
        if (sd->grid) close(*sd->grid);
        delete sd->grid;
        sd->grid = new (std::nothrow) Grid;
        // Without memory the pointer stays null, and later messages take the path for a missing
        // grid.
        if (!sd->grid) return 0;
        sd->grid->de = display;
        open(*sd->grid);
        return 0;
    }
    Grid* g = sd->grid;
    if (msg == DEM_CLOSE || msg == DEM_ABORTCLOSE) {
        if (g) {
            // Mouse capture is given back before the Grid holding the drag state is deleted.
            if (msg == DEM_ABORTCLOSE && (g->drag & GD_CAPTURED)) ReleaseCapture();
            close(*g);
            delete g;
        }
        sd->grid = nullptr;
        return 0;
    }
    // With no grid, messages other than focus get default window handling.
    if (!g) return msg == DEM_FOCUS ? 0 : DefWindowProc(display->display, msg, wParam, lParam);
    // A grid without a usable section ignores painting, input and data messages, and a position
    // query gets its failure code 25. The extent and origin messages still reach handle.
    if (!g->kind && msg != DEM_GETEXTENT && msg != DEM_GETORIGIN) {
        if (msg == DEM_PAINT || msg == DEM_SIZE || msg == DEM_IDLE || msg == WM_KEYDOWN || msg == WM_VSCROLL ||
            msg == WM_HSCROLL || (msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONDBLCLK) || msg == DEM_MOREDATA ||
            msg == DEM_RENDERFORMAT || msg == VWM_QUERYPOSITION)
            return msg == VWM_QUERYPOSITION ? 25 : 0;
    }
    return handle(*g, msg, wParam, lParam);
}
