// KQDEDOC: the document engine's entry procedure, open, size, paint, idle, option change
// and close.
#include <cstring>
#include <algorithm>
#include <new>

#include "doc.h"
#include "kq/kqdedoc.h"

namespace doc {
namespace {

// The engine's DEDISPLAY: the header, then the pointer to its state.
struct DocDisplay {
    // The header has to stay the first member: DEPROC and docOf cast a DEDISPLAY pointer to this
    // type, and doc is reached as the field behind it.
    DEHEADER header;
    Doc* doc;
};

// Reported to the host through DEI_STRUCTSIZE. The assertion stops the build if DocDisplay
// outgrows the reported size, since doc would then lie beyond it.
constexpr DWORD STRUCTSIZE = 4768;
static_assert(sizeof(DocDisplay) <= STRUCTSIZE);

// Needs no display, so DEPROC can call it ahead of its null check. An item that is not listed
// answers 0.
LRESULT info(WPARAM item) {
    switch (item) {
        case DEI_INTERFACE: return DEINTERFACE;
        case DEI_HEADERSIZE: return DEHEADERSIZE;
        case DEI_STRUCTSIZE: return STRUCTSIZE;
        case DEI_SECTIONTYPE: return MAKELONG(0, 1);
        case DEI_CAPS: return 15;
        case DEI_ITEM7: return 9;
        case DEI_DISPLAYCLASS: return MAKELONG(3, 1);
        case DEI_PASSSIZE: return 16;
        default: return 0;
    }
}

// Mode 2 is the fallback, both when the host gives no getOption and when the call returns 0. A
// mode the host does deliver is returned unchecked.
DWORD readMode(Doc& d) {
    DWORD mode = 0;
    if (!d.de->getOption || !d.de->getOption(d.de, static_cast<DWORD>(MAKELONG(VWOPT_DOCDISPLAYMODE, 5)), 0, &mode)) mode = 2;
    return mode;
}

void open(Doc& d) {
    d.state = d.more = d.mouse = 0;
    d.captured = 0;
    d.textColour = 0;
    d.background = 0x00FFFFFF;
    // Rows of a monochrome bitmap are padded to 16 bits, so the eight rows take one WORD apiece
    // although a row is just 8 pixels wide.
    static const WORD kPattern[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
    d.dottedBits = CreateBitmap(8, 8, 1, 1, kPattern);
    d.dotted = d.dottedBits ? CreatePatternBrush(d.dottedBits) : nullptr;
    d.state |= DS_OPENED;
    d.docWidth = 0;
    d.layoutChunk = d.layoutLine = -1;
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
    if (!si) return;
    // The type is copied out so that the section info can be unlocked before the decision is made.
    WORD type = si->type;
    _CHUNLOCKSECTIONINFO();
    if (type != SOSECTION_DOCUMENT) return;
    // First 0 with last -1 is the empty chunk range from which readSection starts.
    d.firstChunk = 0;
    d.lastChunk = -1;
    readSection(d);
    RECT rc{};
    GetClientRect(d.de->display, &rc);
    d.clientWidth = rc.right - rc.left;
    d.clientHeight = rc.bottom - rc.top;
    d.clientLeft = rc.left;
    d.clientTop = rc.top;
    // The client size is stored beforehand because the layout of modes 1 and 2 depends on the
    // width; size repeats this call when the width changes.
    setDisplayMode(d, readMode(d));
    d.top = DocPos{};
    // lineAt is asked only if chunk 0 has lines; without lines the offset stays 0.
    d.top.offset = lineCount(d, 0) ? lineAt(d, d.top).start : 0;
    setVRange(d);
    setVThumb(d);
    setHRange(d);
    setHThumb(d);
    // Anchor and end at the same place make an empty selection, set before the parent is told of
    // the change.
    d.anchor = d.end = d.top;
    SendMessage(GetParent(d.de->display), VWN_SELECTIONCHANGE, 0, 0);
    d.basePosition = 0;
    if (d.de->getBasePosition) d.de->getBasePosition(d.de, &d.basePosition);
}

// Callers store the new mode or width first and refresh the scroll ranges afterwards, because both
// the layout and the ranges follow from those values.
void relayout(Doc& d) {
    invalidateAll(d);
    renormalise(d);
}

void size(Doc& d, const RECT* rc) {
    hideCaret(d);
    LONG w = rc->right - rc->left, h = rc->bottom - rc->top;
    bool widthChanged = w != d.clientWidth;
    d.clientWidth = w;
    d.clientHeight = h;
    d.clientLeft = rc->left;
    d.clientTop = rc->top;
    // Modes 1 and 2 are laid out anew for a new width, and the pixel offsets of the old layout are
    // reset. In mode 3, or when just the height changes, updating the client rectangle and the
    // scroll bars is enough.
    if (widthChanged && (d.mode == 1 || d.mode == 2)) {
        setDisplayMode(d, d.mode);
        d.topOffset = 0;
        d.hpos = 0;
        relayout(d);
        InvalidateRect(d.de->display, nullptr, TRUE);
    }
    setVRange(d);
    setVThumb(d);
    setHRange(d);
    setHThumb(d);
}

void paint(Doc& d, const RECT* rc) {
    if (d.de->headerFlags & DEHF_PASS) return;
    if (!(d.state & DS_OPENED) || !d.de->drawInfo || !d.de->drawInfo->outputDC) return;
    HDC dc = d.de->drawInfo->outputDC;
    // Both origins are moved back by the scroll offsets. With clientTop 0 and topOffset 4 the
    // first line starts at y = -4, so its upper 4 pixels are cut off.
    LONG y = d.clientTop - d.topOffset, x = d.clientLeft - d.hpos;
    DocPos p = d.top;
    DocPos first = p;
    bool haveFirst = false, ended = false;
    if (!lineCount(d, p.chunk)) ended = true;
    // Lines above the paint rectangle still have their height added but are not drawn. With
    // 20-pixel lines from y = -4 and a rectangle from 30 to 50, the line at -4 is skipped, those
    // at 16 and 36 are drawn, and the loop stops at 56.
    while (!ended && y < rc->bottom) {
        LONG h = lineHeight(d, p);
        if (y + h >= rc->top) {
            paintLine(d, p.chunk, p.line, x, y, 0, nullptr);
            if (!haveFirst) {
                first = p;
                haveFirst = true;
            }
        }
        y += h;
        if (!nextLine(d, p)) ended = true;
    }
    // True when the text ran out and left free room below its last line.
    d.endShown = ended && y < d.clientTop + d.clientHeight;
    if (ended && y < rc->bottom) {
        HGDIOBJ ob = SelectObject(dc, GetStockObject(GRAY_BRUSH));
        HGDIOBJ op = SelectObject(dc, GetStockObject(BLACK_PEN));
        // The rectangle reaches past the sides and the bottom of the painted area, so of its black
        // outline just the top edge shows, as a line under the end of the text.
        Rectangle(dc, -1, y, d.clientWidth + 2, rc->bottom + 1);
        SelectObject(dc, ob);
        SelectObject(dc, op);
    }
    // The fresh paint has wiped the highlight or the caret. A selection is inverted again from the
    // first line drawn; otherwise the shown flag is cleared before showCaret, so that it starts
    // from a hidden caret.
    if (d.state & DS_SELECTION) {
        if (haveFirst) invertRange(d, d.anchor, d.end, &first);
    } else if ((d.state & DS_CARETSHOWN) && !(d.state & DS_NOFOCUS)) {
        d.state &= static_cast<BYTE>(~DS_CARETSHOWN);
        showCaret(d);
    }
}

void idle(Doc& d) {
    if (d.de->headerFlags & DEHF_PASS) return;
    // A mouse held still sends no moves, so a move at the current cursor position is sent from
    // here to keep a drag scroll going.
    if (d.state & DS_DRAGSCROLL) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(d.de->display, &pt);
        SendMessage(d.de->display, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    }
    DWORD now = GetTickCount();
    // The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x00000100 it
    // is 0x200, or 512 ms, and the caret toggles.
    if (now - d.lastBlink >= 500) {
        toggleCaret(d);
        d.lastBlink = now;
    }
}

void optionChange(Doc& d, LPARAM lParam) {
    // The high word must be the same 5 that readMode packs into its option request.
    if (HIWORD(lParam) != 5) return;
    WORD id = LOWORD(lParam);
    bool opened = d.state & DS_OPENED;
    switch (id) {
        case VWOPT_DOCDISPLAYMODE:
            setDisplayMode(d, readMode(d));
            relayout(d);
            setVRange(d);
            setVThumb(d);
            setHRange(d);
            InvalidateRect(d.de->display, nullptr, TRUE);
            break;
        case VWOPT_DISPLAYFONT:
        case VWOPT_PRINTFONT:
            // Mode 3 follows the print font and the other modes the display font. A display font
            // change in mode 3 makes both comparisons true, a print font change in mode 1 makes
            // both false, and either way nothing is laid out again.
            if (!opened || ((id == VWOPT_DISPLAYFONT) == (d.mode == 3))) break;
            relayout(d);
            setVRange(d);
            setVThumb(d);
            setHRange(d);
            setHThumb(d);
            InvalidateRect(d.de->display, nullptr, TRUE);
            break;
        case VWOPT_PRINTERCHANGE:
            if (d.mode != 3) break;
            setDisplayMode(d, 3);
            relayout(d);
            InvalidateRect(d.de->display, nullptr, TRUE);
            break;
        default: break;
    }
}

void close(Doc& d) {
    freeTables(d);
    d.chunkHeights.clear();
    // The brush goes before the bitmap it was made from. Clearing both handles keeps a repeated
    // call from deleting them twice.
    if (d.dotted) DeleteObject(d.dotted);
    if (d.dottedBits) DeleteObject(d.dottedBits);
    d.dotted = nullptr;
    d.dottedBits = nullptr;
}

LRESULT canCopy(Doc& d) {
    if (!(d.state & DS_SELECTION)) return 0;
    // The answer is 0 without a selection and 1 with one; view flag 8 raises it to 3, and to 7
    // when the clipboard also holds text.
    LRESULT r = (d.de->viewFlags & 8) ? 3 : 1;
    if ((d.de->viewFlags & 8) && IsClipboardFormatAvailable(CF_TEXT)) r += 4;
    return r;
}

LRESULT handle(Doc& d, WORD msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case DEM_MOREDATA: moreData(d); return 0;
        case DEM_PAINT: paint(d, reinterpret_cast<const RECT*>(lParam)); return 0;
        case DEM_SIZE: size(d, reinterpret_cast<const RECT*>(lParam)); return 0;
        case DEM_IDLE: idle(d); return 0;
        case DEM_OPTIONCHANGE: optionChange(d, lParam); return 0;
        case DEM_GETEXTENT: getExtent(d, reinterpret_cast<DWORD*>(lParam)); return 0;
        case DEM_GETORIGIN: getOrigin(d, reinterpret_cast<DWORD*>(lParam)); return 0;
        case DEM_DRAWBAND: drawBand(d, reinterpret_cast<const DWORD*>(lParam)); return 0;
        case DEM_RENDERFORMAT: return renderFormat(d, reinterpret_cast<DERENDERREC*>(lParam));
        case DEM_PASSBEGIN: return passBegin(d, reinterpret_cast<DEPASSREC*>(lParam));
        case DEM_PAGESETUP:
            if (lParam) reinterpret_cast<DEPASSREC*>(lParam)->mapping = DEPM_DEVICE;
            return 1;
        case DEM_DRAWPAGE: return drawPage(d, reinterpret_cast<DEPASSREC*>(lParam));
        case DEM_PASSEND: return 1;
        case VWM_SEARCH: return searchStart(d, reinterpret_cast<const VWSEARCHREC*>(lParam));
        case VWM_SEARCHNEXT: return searchNext(d, wParam);
        case VWM_RENDERRANGE: return renderRange(d, lParam);
        case VWM_SAVEASRTF: return saveAsRtf(d, reinterpret_cast<const char*>(lParam));
        case VWM_ADDANNOTATION: return addAnnotation(d, wParam, lParam);
        case VWM_CLEARANNOTATIONS: return clearAnnotations(d);
        case VWM_CANCOPY: return canCopy(d);
        case VWM_SELECTALL:
            if (d.de->beginDraw) d.de->beginDraw(d.de);
            // Waits before docEnd is taken, so that the selection reaches the end of the completed
            // text and not the end of what has been read so far.
            waitComplete(d);
            selectRange(d, docStart(d), docEnd(d));
            if (d.de->endDraw) d.de->endDraw(d.de);
            return 0;
        case VWM_SELECTRANGE:
        case VWM_GOTOPOSITION: {
            const BYTE* rec = reinterpret_cast<const BYTE*>(lParam);
            if (!rec) return 0;
            DWORD a, b;
            // The two positions lie at bytes 4 and 8 of the record; copying them makes no demand
            // on its alignment.
            std::memcpy(&a, rec + 4, 4);
            std::memcpy(&b, rec + 8, 4);
            WORD base = HIWORD(d.basePosition);
            auto conv = [&](DWORD v) {
                DocPos p;
                // The high word counts chunks from the base position: with base 3, 0x00050010
                // becomes chunk 2, offset 16. A chunk below the base wraps to a large WORD and is
                // then cut to the last chunk, just like one past the end. With no chunks the
                // result is chunk 0.
                p.chunk = static_cast<WORD>(HIWORD(v) - base);
                p.offset = LOWORD(v);
                if (p.chunk > d.lastChunk) p.chunk = static_cast<WORD>(std::max(0, d.lastChunk));
                return p;
            };
            if (d.de->beginDraw) d.de->beginDraw(d.de);
            if (msg == VWM_SELECTRANGE) {
                selectRange(d, conv(a), conv(b));
            } else {
                // Here the second value is the position, and the low word of the first is handed
                // on to scrollIntoView.
                DocPos p = conv(b);
                normalise(d, p);
                scrollIntoView(d, p, LOWORD(a));
            }
            if (d.de->endDraw) d.de->endDraw(d.de);
            return 0;
        }
        case VWM_QUERYPOSITION: return queryPosition(d, lParam);
        case WM_SETFOCUS:
            // The flag is cleared before the caret is shown and set after it is hidden, so both
            // caret calls run while the display counts as focused.
            d.state &= static_cast<BYTE>(~DS_NOFOCUS);
            showCaret(d);
            return 0;
        case WM_KILLFOCUS:
            hideCaret(d);
            d.state |= DS_NOFOCUS;
            return 0;
        case WM_KEYDOWN: return keyDown(d, wParam, lParam);
        case WM_VSCROLL: vscroll(d, static_cast<WORD>(wParam), LOWORD(lParam)); return 0;
        case WM_HSCROLL: hscroll(d, static_cast<WORD>(wParam), LOWORD(lParam)); return 0;
        default:
            if (msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONDBLCLK) return mouse(d, msg, wParam, lParam);
            return DefWindowProc(d.de->display, msg, wParam, lParam);
    }
}

}  // namespace

Doc* docOf(DEDISPLAY* de) { return reinterpret_cast<DocDisplay*>(de)->doc; }

}  // namespace doc

using namespace doc;

extern "C" LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display) {
    switch (msg) {
        case DEM_GETINFO: return info(wParam);
        case DEM_LOADED: case DEM_UNLOADING: return 0;
        default: break;
    }
    if (!display) return 0;
    auto* dd = reinterpret_cast<DocDisplay*>(display);
    if (msg == DEM_OPEN) {
        delete dd->doc;
        dd->doc = new (std::nothrow) Doc;
        // After a failed allocation doc stays null, and later messages take the path for a display
        // without state.
        if (!dd->doc) return 0;
        // Set before open, which reaches the window and the host's callbacks through de.
        dd->doc->de = display;
        open(*dd->doc);
        return 0;
    }
    Doc* d = dd->doc;
    if (msg == DEM_CLOSE || msg == DEM_ABORTCLOSE) {
        if (d) {
            // An aborted close can come in the middle of a drag, so the mouse capture is given
            // back while the state that records it still exists.
            if (msg == DEM_ABORTCLOSE && (d->captured & 0x04)) ReleaseCapture();
            close(*d);
            delete d;
        }
        dd->doc = nullptr;
        return 0;
    }
    if (!d) return msg == DEM_FOCUS ? 0 : DefWindowProc(display->display, msg, wParam, lParam);
    if (!(d->state & DS_OPENED)) {
        // Not a document section: the display stays empty.
        if (msg == DEM_PAINT || msg == DEM_SIZE || msg == DEM_IDLE || msg == WM_KEYDOWN || msg == WM_VSCROLL ||
            msg == WM_HSCROLL || (msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONDBLCLK) || msg == DEM_MOREDATA)
            return 0;
    }
    return handle(*d, msg, wParam, lParam);
}
