// The viewer window: its block, opening a file, layout at five zoom steps, scrolling, keys,
// painting, printing through QVPRINT, the clipboard, saving, the dirty test, the host
// procedure of the shared session and the client's disabling while a server edits.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "qvcommon/bind.h"
#include "qvcommon/guarded.h"
#include "qvcommon/qvutil_import.h"
#include "qvprint/qvprint.h"

namespace qvvelk {

namespace {

const Framework& fw() { return framework(); }

// Routines of QVPRINT, resolved together. Members start as null, and callers test each before use.
struct Printing {
    PRNPRINTPROCPROC printProc;
    PRNISPROGRESSRUNNINGPROC running;
    PRNISPRINTABORTEDPROC aborted;
    PRNUPDATESTATUSMETERPROC meter;
    PRNPROGRESSENDPROC end;
    QVSTARTPAGEPROC startPage;
    QVENDPAGEPROC endPage;
};
const Printing& printing() {
    // Built on the first call and kept for the life of the library, so the module lookup happens
    // once.
    static const Printing p = [] {
        Printing r{};
        HINSTANCE m = qvcommon::QvModule("QVPRINT", "QVPRINT.DLL");
        qvcommon::QvBind(m, QVPRINT_PRINTPROC, r.printProc);
        qvcommon::QvBind(m, QVPRINT_ISPROGRESSRUNNING, r.running);
        qvcommon::QvBind(m, QVPRINT_ISPRINTABORTED, r.aborted);
        qvcommon::QvBind(m, QVPRINT_UPDATESTATUSMETER, r.meter);
        qvcommon::QvBind(m, QVPRINT_PROGRESSEND, r.end);
        qvcommon::QvBind(m, QVPRINT_STARTPAGE, r.startPage);
        qvcommon::QvBind(m, QVPRINT_ENDPAGE, r.endPage);
        return r;
    }();
    return p;
}
bool printAborted() { return printing().aborted && printing().aborted(); }

// Library-wide: the progress block, the "embedded changes are not saved" note shown once,
// the scroll-range guard, and whether the last print job put out its page.
PRNPROGRESS g_progress{};
bool g_warnedNoSave = false;
bool g_inScrollRanges = false;

// Carries both handles through the single LPARAM of the progress callback. VELKPRINT keeps it on
// its stack, so it is valid only until that call returns.
struct PrintArgument {
    HWND viewer;
    HDC printer;
};

// Does nothing without an instance, so callers such as PRINTVELK can restore properties without
// checking again.
void setLong(ViewerBlock* b, WORD id, VLONG value) {
    if (b->instance) fw().get<VELKSETINSTANCELONGPROPERTYPROC>(kSetInstanceLongProperty)(b->instance, id, value);
}

// Instance property 23: false when it is not answered.
bool property23(ViewerBlock* b, VLONG* out) {
    if (!b->instance) return false;
    // The status field, not the value, tells whether the property was answered, as 0 can be a
    // genuine value.
    VelkProperty p[2] = {{23, VPT_LONG, 0, 0}, {0, 0, 0, 0}};
    fw().get<VELKINSTANCEPROPERTYPROC>(kInstanceProperty)(b->instance, p);
    if (p[0].status != VPS_ANSWERED) return false;
    *out = p[0].value;
    return true;
}

void showMessage(ViewerBlock* b, UINT id, UINT flags) {
    char text[81] = {}, caption[81] = {};
    if (!LoadString(instance(), id, text, 80)) Report(2153);
    if (!LoadString(instance(), VELKSTR_TITLE, caption, 80)) Report(2155);
    MessageBox(b->window, text, caption, flags);
}

// ---- The client's main window while a server edits --------------------------------------

HWND clientMain(ViewerBlock* b) {
    if (!b->ole || !b->instance) return nullptr;
    auto context = qvcommon::QvUtil<UTILGETCLIENTCONTEXTPROC>(QVUTIL_GETCLIENTCONTEXT);
    QVCLIENTCONTEXT* c = context ? context() : nullptr;
    if (!c || !c->mainWindow) return nullptr;
    HWND main = *c->mainWindow;
    return IsWindow(main) ? main : nullptr;
}

// Tells the client first, then starts the wait clock, shows the wait cursor and blocks input to
// the main window. enableClient undoes this; clientDisabled records that it is still owed.
void disableClient(ViewerBlock* b) {
    HWND main = clientMain(b);
    if (!main) return;
    SendMessage(main, QVM_DISABLECLIENT, reinterpret_cast<WPARAM>(b->window), 0);
    b->waitStart = GetTickCount();
    // A flag of its own is needed because 0 is a possible tick count.
    b->waiting = 1;
    b->keptCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    EnableWindow(main, FALSE);
    b->clientDisabled = 1;
}

void enableClient(ViewerBlock* b) {
    HWND main = clientMain(b);
    if (!main) return;
    SendMessage(main, QVM_ENABLECLIENT, reinterpret_cast<WPARAM>(b->window), 0);
    // stillRunningCheck may have minimized the window during the wait.
    if (IsIconic(main)) ShowWindow(main, SW_RESTORE);
    SetCursor(b->keptCursor ? b->keptCursor : LoadCursor(nullptr, IDC_ARROW));
    EnableWindow(main, TRUE);
    b->clientDisabled = 0;
    b->waiting = 0;  // the wait is over: no more still-running warnings for it
}

void stillRunningCheck(ViewerBlock* b) {
    if (!b->waiting) return;
    HWND main = clientMain(b);
    if (!main) return;
    // The clock is restarted before the message box, whose message loop can deliver further timer
    // messages. Without this, each of them would raise another warning.
    b->waitStart = GetTickCount();
    ShowWindow(main, SW_SHOWMINNOACTIVE);
    showMessage(b, VELKSTR_STILLRUNNING, MB_OK | MB_ICONEXCLAMATION);
    // VELKOPENFILE reads this after activation and then gives up the opening.
    b->warned = 1;
}

// ---- Editing the OLE object ----------------------------------------------------------------

LONG openObject(ViewerBlock* b) {
    if (!b->instance) return 0;
    if (b->embedding && !g_warnedNoSave) {
        g_warnedNoSave = true;
        showMessage(b, VELKSTR_NOSAVE, MB_OK | MB_ICONEXCLAMATION);
    }
    if (!property23(b, &b->openedValue)) Report(2015);
    if (fw().get<VELKOPENPROC>(kOpen)(b->instance, 0, b->verb)) {
        b->open = 1;
        return 1;
    }
    ReportWithError(834);
    return 0;
}

// Ends an edit begun by openObject; a second call finds open cleared and returns 0.
LONG endEdit(ViewerBlock* b) {
    if (!b->open) return 0;
    VLONG now = 0;
    // Read before kClose, while the object is still open. If it goes unanswered, changed keeps its
    // earlier value.
    bool read = property23(b, &now);
    fw().get<VELKINSTANCEPROC>(kClose)(b->instance);
    if (read && now != b->openedValue) b->changed = 1;
    b->open = 0;
    SetFocus(b->window);
    return 1;
}

// Releases the instance and, on request, deletes the viewed file. A viewer being closed deletes
// it; a failed VELKOPENFILE passes false and leaves the file to its caller.
void closeInstance(ViewerBlock* b, bool deleteFile) {
    // Must come before the instance is cleared: clientMain returns null without an instance, and
    // the client's window would stay disabled.
    if (b->clientDisabled) enableClient(b);
    if (b->instance) {
        if (b->open) endEdit(b);
        if (!fw().get<VELKINSTANCEPROC>(kDestroyInstance)(b->instance)) ReportWithError(865);
        b->instance = nullptr;
    }
    if (deleteFile && b->path[0]) {
        // Mode 1 keeps the system from showing its critical-error box if the drive cannot be
        // reached; the former mode is restored after the deletion.
        UINT old = SetErrorMode(1);
        OFSTRUCT of{};
        OpenFile(b->path, &of, OF_DELETE);
        SetErrorMode(old);
    }
}

// ---- Layout, scroll ranges, scrolling, zoom ---------------------------------------------

void layout(ViewerBlock* b) {
    if (!b->instance) return;
    int w = 0, h = 0;
    if (!fw().get<VELKSIZEPROC>(kSize)(b->instance, &w, &h)) return;
    int z = std::clamp<int>(b->zoom, 1, 5);
    HDC dc = b->windowDC;  // the printer DC while printing
    // Sizes come in twips, 1440 to the inch: a width of 2880 at 96 pixels per inch gives 192
    // pixels, and 576 at zoom 3.
    long pw = long(w) * GetDeviceCaps(dc, LOGPIXELSX) / 1440;
    long ph = long(h) * GetDeviceCaps(dc, LOGPIXELSY) / 1440;
    RECT area{0, 0, 0, 0};
    // Both conditions are needed: printFlag alone can be set by VELKOPENFILE when there is no
    // printer DC.
    if (b->printFlag && b->printerDC) {
        area = RECT{0, 0, GetDeviceCaps(b->printerDC, HORZRES), GetDeviceCaps(b->printerDC, VERTRES)};
        // At zoom 1 an object wider than the page is shrunk to its width in proportion: 1200 by
        // 600 on a page 800 wide becomes 800 by 400. Height has to be computed first, while pw
        // still holds the old width.
        if (z == 1 && pw > area.right) {
            ph = ph * area.right / pw;
            pw = area.right;
        } else {
            pw *= z, ph *= z;
        }
    } else {
        GetClientRect(b->window, &area);
        pw *= z, ph *= z;
    }
    b->extent[0] = 0, b->extent[1] = 0, b->extent[2] = int(pw), b->extent[3] = int(ph);
    POINT corners[2] = {{area.left, area.top}, {area.right, area.bottom}};
    // The conversions rely on the DC being in MM_TWIPS, set in create for the window and in
    // PRINTVELK for the printer.
    DPtoLP(dc, corners, 2);
    RECT& r = b->shownArea;
    // For example, corners of 6000 and -4500 leave right at 6000 and move bottom to -6000.
    r = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    // Downward-negative y: the area becomes a square of side max(right, |bottom|).
    if (std::abs(r.bottom) > r.right) r.right = -r.bottom;
    else r.bottom = -r.right;
    // The pointer refers to a field of the block rather than to a local, so it remains valid after
    // this function returns.
    setLong(b, 0xF001, reinterpret_cast<VLONG>(&r));
    POINT size[2] = {{0, 0}, {int(pw), int(ph)}};
    DPtoLP(dc, size, 2);
    // Absolute values are taken because the converted height is negative in this mapping mode.
    fw().get<VELKSETSCALINGPROC>(kSetScaling)(b->instance, std::abs(size[1].x - size[0].x),
                                              std::abs(size[1].y - size[0].y));
    b->shownOrigin = POINT{b->origin[0], b->origin[1]};
    DPtoLP(dc, &b->shownOrigin, 1);
    setLong(b, 0xF007, reinterpret_cast<VLONG>(&b->shownOrigin));
}

void setScrollRanges(ViewerBlock* b) {
    // Changing a scroll range can resize the client area and send WM_SIZE, whose handler calls
    // this function again. The guard ends that recursion, and printing leaves the bars alone.
    if (!b->instance || b->printFlag || g_inScrollRanges) return;
    g_inScrollRanges = true;
    // Showing or hiding a bar changes the client area the ranges are measured on: measured
    // again until the bars and the area agree (two bars settle in at most three rounds).
    RECT c, before{};
    GetClientRect(b->window, &c);
    for (int round = 0; round < 3 && c.right > 0 && c.bottom > 0 && !EqualRect(&c, &before); ++round) {
        before = c;
        // Only the part of the object that does not fit can be scrolled: a width of 576 in a
        // client area of 400 gives a range of 176, and an object that fits gives 0, which hides
        // the bar.
        b->scrollMax[0] = std::max(0, b->extent[2] - int(c.right));
        b->scrollMax[1] = std::max(0, b->extent[3] - int(c.bottom));
        SetScrollRange(b->window, SB_HORZ, 0, b->scrollMax[0], TRUE);
        SetScrollRange(b->window, SB_VERT, 0, b->scrollMax[1], TRUE);
        // Both thumbs go to 0, which agrees with the block only after resetScroll; the zoom and
        // size handlers call that first.
        SetScrollPos(b->window, SB_HORZ, 0, TRUE);
        SetScrollPos(b->window, SB_VERT, 0, TRUE);
        GetClientRect(b->window, &c);
    }
    g_inScrollRanges = false;
}

void resetScroll(ViewerBlock* b) {
    b->origin[0] = b->origin[1] = 0;
    b->scrollPos[0] = b->scrollPos[1] = 0;
}

// Moves one axis and shifts the picture on screen. The arrays are indexed differently: scrollMax
// and origin hold horizontal first, scrollPos vertical first.
void scroll(ViewerBlock* b, bool vertical, int code, int thumb) {
    int max = b->scrollMax[vertical ? 1 : 0];
    if (max == 0) return;
    int& pos = b->scrollPos[vertical ? 0 : 1];
    // With a range of 300, a line is 30 and a page 150. A line down from 280 aims at 310, is
    // clamped to 300 and moves the picture by 20.
    int line = max / 10, page = max / 2, next = pos;
    switch (code) {
    case SB_LINEUP: next = pos - line; break;
    case SB_LINEDOWN: next = pos + line; break;
    case SB_PAGEUP: next = pos - page; break;
    case SB_PAGEDOWN: next = pos + page; break;
    case SB_THUMBPOSITION: next = thumb; break;
    case SB_TOP: next = 0; break;
    case SB_BOTTOM: next = max; break;
    default: return;
    }
    next = std::clamp(next, 0, max);
    int d = next - pos;
    if (d == 0) return;
    pos = next;
    // The origin moves against the scroll position, so it is zero or negative: scrolling down by
    // 20 draws the object 20 pixels higher.
    b->origin[vertical ? 1 : 0] -= d;
    SetScrollPos(b->window, vertical ? SB_VERT : SB_HORZ, pos, TRUE);
    RECT c;
    GetClientRect(b->window, &c);
    // Existing pixels are shifted and only the uncovered strip is invalidated; UpdateWindow then
    // paints it at once with the new origin.
    ScrollWindowEx(b->window, vertical ? 0 : -d, vertical ? -d : 0, &c, &c, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
    UpdateWindow(b->window);
}

// The equality test comes before the clamp, so stepping past either end still resets the scroll
// position and redraws at the limit. Any real change also returns to the top left corner, as the
// old offsets do not fit the new extent.
void zoomTo(ViewerBlock* b, int z) {
    if (!b || !b->session) {
        Report(1259);
        return;
    }
    if (z == b->zoom) return;
    b->zoom = WORD(std::clamp(z, 1, 5));
    resetScroll(b);
    layout(b);
    setScrollRanges(b);
    InvalidateRect(b->window, nullptr, TRUE);
    UpdateWindow(b->window);
}

void paintArea(ViewerBlock* b, const RECT& rect) {
    // During activation, messages may arrive before the instance is ready to be drawn, so painting
    // is held back until VELKOPENFILE clears the flag.
    if (!b->instance || b->activating) return;
    layout(b);
    auto paint = fw().get<VELKPAINTPROC>(kPaint);
    // Phases 0, 1 and 2 must run in this order; a zero result ends the sequence early.
    for (WORD phase = 0; phase <= 2; ++phase)
        if (!paint(b->instance, phase, &rect)) break;
}

constexpr WPARAM kF2 = 113;

void keyDown(ViewerBlock* b, WPARAM key) {
    bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    // Ctrl turns the vertical keys into horizontal ones: Page Down scrolls down, Ctrl+Page Down
    // scrolls right. The left and right arrows ignore it.
    auto move = [&](int code) { scroll(b, !ctrl, code, 0); };
    switch (key) {
    case VK_PRIOR: move(SB_PAGEUP); break;
    case VK_NEXT: move(SB_PAGEDOWN); break;
    case VK_HOME: move(SB_TOP); break;
    case VK_END: move(SB_BOTTOM); break;
    case VK_UP: move(SB_LINEUP); break;
    case VK_DOWN: move(SB_LINEDOWN); break;
    case VK_LEFT: scroll(b, false, SB_LINEUP, 0); break;
    case VK_RIGHT: scroll(b, false, SB_LINEDOWN, 0); break;
    case 43:
    case VK_ADD: zoomTo(b, b->zoom + 1); break;
    case 45:
    case VK_SUBTRACT: zoomTo(b, b->zoom - 1); break;
    case kF2:
        // The result is not used: OK changes the choice kept in the block, while the instance on
        // display stays as it is.
        RunViewingOptions(b);
        SetFocus(b->window);
        break;
    default:
        // Digits reach zoom 1 to 4; step 5 is reached only by zooming in from 4.
        if (key >= '1' && key <= '4') zoomTo(b, int(key - '0'));
        else if (key >= VK_NUMPAD1 && key <= VK_NUMPAD4) zoomTo(b, int(key - VK_NUMPAD1 + 1));
        break;
    }
}

// ---- Creation and destruction --------------------------------------------------------------

LRESULT create(HWND hwnd) {
    // Zeroed memory gives every flag, handle and path its empty start value. The lock is held for
    // the block's whole life, so the raw pointer stored in the window remains usable.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ViewerBlock));
    auto* b = h ? static_cast<ViewerBlock*>(GlobalLock(h)) : nullptr;
    if (!b) {
        if (h) GlobalFree(h);
        MessageBeep(0);
        return -1;
    }
    b->self = h;
    b->zoom = 1;
    auto fail = [&] {
        GlobalUnlock(h);
        GlobalFree(h);
        return LRESULT(-1);
    };
    b->windowDC = GetDC(hwnd);
    if (!b->windowDC) return fail();
    if (!MakeSharedSession()) return fail();
    ASession* s = framework().session;
    b->session = s;
    auto setSession = fw().get<VELKSETSESSIONLONGPROPERTYPROC>(kSetSessionLongProperty);
    setSession(s, VSP_ACCEPTED1, 7);
    setSession(s, VSP_EXTRABYTES, sizeof(ViewerBlock*));  // the host bytes hold the block's pointer
    b->window = hwnd;
    b->document.handle = 0;
    SetMapMode(b->windowDC, MM_TWIPS);
    b->document.title = viewerTitle();
    b->document.kind = "Viewer";
    VLONG doc = fw().get<VELKDOCOPENPROC>(kDocOpen)(s, "Viewer", viewerTitle());
    if (doc) {
        b->document.handle = doc;
        // Stored only after everything has succeeded. A window that fails earlier finds null in
        // WM_DESTROY and does not free the block a second time.
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(b));
        return 0;
    }
    ReportWithError(628);
    // The session is shared by the library, so the framework's pointer must be cleared with it;
    // the next viewer then makes a new one.
    DestroySessionAndFramework(s);
    framework().session = nullptr;
    return fail();
}

void destroy(HWND hwnd, ViewerBlock* b) {
    if (b->instance) closeInstance(b, true);
    // The slot is cleared before the memory goes, because the window still receives messages after
    // WM_DESTROY and would otherwise find a freed block.
    SetWindowLongPtr(hwnd, 0, 0);
    // Copied out first, since the handle is stored inside the memory it frees.
    HGLOBAL h = b->self;
    GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace

// Gives null for a null or dead handle and for a window whose block is not set up or already gone.
// It does not check the window's class, so callers must pass a viewer.
ViewerBlock* BlockOf(HWND viewer) {
    return viewer && IsWindow(viewer) ? reinterpret_cast<ViewerBlock*>(GetWindowLongPtr(viewer, 0)) : nullptr;
}

}  // namespace qvvelk

using namespace qvvelk;

LRESULT VELKWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages sent before create has stored the block and after destroy has cleared it,
    // hence the tests in the branches.
    ViewerBlock* b = reinterpret_cast<ViewerBlock*>(GetWindowLongPtr(hwnd, 0));
    // While the object is open the framework sees each message first, and one it handles never
    // reaches the switch.
    if (b && b->open && b->instance) {
        MSG m{hwnd, msg, wParam, lParam, 0, {0, 0}};
        if (fw().get<VELKMESSAGEPROC>(kMessage)(b->instance, &m)) return 1;
    }
    switch (msg) {
    case WM_CREATE: return create(hwnd);
    case WM_DESTROY:
        if (b) destroy(hwnd, b);
        return 0;
    case WM_SIZE:
        if (b && b->session && b->instance) {
            resetScroll(b);
            layout(b);
            setScrollRanges(b);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        if (b) {
            // The paint rectangle in the window DC's logical units (twips).
            POINT pts[2] = {{ps.rcPaint.left, ps.rcPaint.top}, {ps.rcPaint.right, ps.rcPaint.bottom}};
            // BeginPaint reports pixels, but the instance draws in the logical units of the window
            // DC kept in the block.
            DPtoLP(b->windowDC, pts, 2);
            paintArea(b, RECT{pts[0].x, pts[0].y, pts[1].x, pts[1].y});
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_KEYDOWN:
        if (b) keyDown(b, wParam);
        return 0;
    case WM_TIMER:
        // The unsigned difference stays correct when the tick count wraps: from 0xFFFFFF00 to
        // 0x00007800 is 30976 milliseconds, which is past the limit.
        if (b && b->waiting && GetTickCount() - b->waitStart > 30000) stillRunningCheck(b);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The thumb value matters only for SB_THUMBPOSITION; scroll ignores it for the other
        // codes.
        if (b) scroll(b, msg == WM_VSCROLL, int(LOWORD(wParam)), SHORT(LOWORD(lParam)));
        return 0;
    case WM_LBUTTONUP: SetFocus(hwnd); return 0;
    case WM_LBUTTONDBLCLK:
        if (b && b->oleShown) openObject(b);
        return 0;
    case WM_COPY: VELKTOCLIPBOARD(hwnd); return 0;
    case VVM_CLOSEINSTANCE:
        if (b) {
            // PRINTVELK is still using the instance, so it posts this message again once the
            // printer DC has been given up.
            if (b->printerDC) b->closePending = 1;  // after the print job
            else closeInstance(b, true);
        }
        return 0;
    case VVM_QUERYDIRTY: return VELKDIRTY(hwnd) ? 1 : 0;
    case VVM_SETCHANGED:
        if (b) b->changed = WORD(wParam);
        return 1;
    case VVM_PROBE: return b && b->session && b->instance ? VVM_PROBEANSWER : 0;
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

// Opens a file in an existing viewer: choose a class or filter, settle between OLE and component,
// create the instance, link it to the block, then activate and lay it out. Returns 1 on success;
// later failures go through fail, which undoes what was begun.
WORD VELKOPENFILE(WORD printFlag, LPCSTR path, HWND viewer) {
    ViewerBlock* b = BlockOf(viewer);
    auto resources = qvcommon::QvUtil<UTILGETFREERESOURCESPROC>(QVUTIL_GETFREERESOURCES);
    if (!b || !b->session || (resources && resources(nullptr, nullptr) <= 10)) {
        Report(474);
        return 0;
    }
    b->printFlag = printFlag;
    CopyText(b->path, sizeof b->path, path ? path : "");
    CopyText(b->fileFormat, sizeof b->fileFormat, FileFormatOf(b->path).c_str());
    bool busy = false;
    // Can run at any stage: closeInstance tolerates a missing instance, and the busy state is
    // ended only if it was begun.
    auto fail = [&]() -> WORD {
        if (GetFreeSpace(0) <= 1023999) showMessage(b, VELKSTR_LOWMEMORY, MB_OK);
        closeInstance(b, false);
        if (busy)
            if (auto end = qvcommon::QvUtil<UTILBUSYPROC>(QVUTIL_ENDBUSY)) end();
        return 0;
    };
    WORD option = 1;
    auto getOption = qvcommon::QvUtil<UTILGETOPTIONPROC>(QVUTIL_GETOPTION);
    bool noDialog = getOption && getOption(7, 116, &option) && option == 0;
    // The dialog appears unless option 116 of group 7 reads as 0 or the file is opened for
    // printing. Its 0, from Cancel or Text Viewer, ends the opening.
    if (!noDialog && !printFlag && RunViewingOptions(b) == 0) return fail();
    // An extension alone starts no object server: the class must be one qvFilter.ini names.
    if (!b->chosen && LookUpOleClass(b) && !OleSetting("OLE Method", b->oleClass, "").empty()) b->ole = 1;
    if (b->ole && lstrcmpi(OleSetting("OLE Method", b->oleClass, "LINKING").c_str(), "TEXT") == 0) return fail();
    if (auto begin = qvcommon::QvUtil<UTILBUSYPROC>(QVUTIL_BEGINBUSY)) begin();
    busy = true;
    // Anything but "SECONDARY", including a missing entry, selects verb 0.
    b->verb = lstrcmpi(OleSetting("OLE Verb", b->oleClass, "PRIMARY").c_str(), "SECONDARY") == 0 ? 1 : 0;
    // The fallback makes a class without a method entry embed; another value, such as "LINKING",
    // takes the link branch below.
    if (b->ole) b->embedding = lstrcmpi(OleSetting("OLE Method", b->oleClass, "EMBEDDING").c_str(), "EMBEDDING") == 0;
    if (!b->ole || b->embedding) {
        if (!b->ole && !FrameworkHasFormat(b->session, b->fileFormat)) return fail();
        // Not an OLE file: a component or filter must read the format, never a server that
        // only the extension names.
        if (!b->ole && !b->chosen && !ComponentHasFormat(b->session, b->fileFormat)) return fail();
        b->instance = fw().get<VELKCREATEFROMFILEPROC>(kCreateFromFile)(b->session, b->fileFormat, b->path);
    } else {
        // The class found in the registration database names the link's server too: the
        // framework makes no link without one.
        b->instance = fw().get<VELKCREATENEWLINKPROC>(kCreateNewLink)(b->session, b->oleClass[0] ? b->oleClass : nullptr,
                                                                    b->path, nullptr, nullptr);
    }
    if (!b->instance) return fail();
    // The block's address, not the block, goes into the instance's extra bytes, whose size create
    // sets to one pointer. VELKCALLBACK reads it back to find the viewer, so this must precede
    // activation, when callbacks can arrive.
    if (void* extra = fw().get<VELKEXTRALOCKPROC>(kExtraLock)(b->instance)) {
        std::memcpy(extra, &b, sizeof b);
        fw().get<VELKINSTANCEPROC>(kExtraUnlock)(b->instance);
    }
    setLong(b, 0xF011, reinterpret_cast<VLONG>(&b->document));
    for (WORD id : {0xF00A, 0xF009, 0xF00B}) setLong(b, id, reinterpret_cast<VLONG>(b->windowDC));
    for (WORD id : {0xF00C, 0xF00D}) setLong(b, id, reinterpret_cast<VLONG>(b->window));
    if (b->ole) setLong(b, 0xF000, reinterpret_cast<VLONG>("Viewer"));
    b->activating = 1;
    bool active = fw().get<VELKINSTANCEPROC>(kActivate)(b->instance) != 0;
    // A still-running warning during activation counts as failure even if the activation itself
    // succeeded.
    if (!active || b->warned) {
        b->activating = 0;
        return fail();
    }
    b->activating = 0;
    layout(b);
    setScrollRanges(b);
    if (b->ole) {
        // Enables opening by double click and the comparison in VELKDIRTY, neither of which
        // applies to component viewers.
        b->oleShown = 1;
        setLong(b, 0xF010, 1);
    }
    if (auto end = qvcommon::QvUtil<UTILBUSYPROC>(QVUTIL_ENDBUSY)) end();
    return 1;
}

WORD SaveViewedFile(HWND viewer, LPSTR path) {
    ViewerBlock* b = BlockOf(viewer);
    if (!b || !b->instance) {
        Report(1010);
        return 0;
    }
    if (!path) {
        Report(1014);
        return 0;
    }
    auto exists = qvcommon::QvUtil<UTILFILEEXISTSPROC>(QVUTIL_FILEEXISTS);
    // A file is never copied onto itself, and nothing happens when the viewed file no longer
    // exists.
    if (lstrcmpi(path, b->path) == 0 || !exists || !exists(b->path)) return 0;
    UINT old = SetErrorMode(1);
    WORD r = 1;
    // The argument works both ways: a name asks for a copy under that name, while an empty buffer
    // is filled with the viewed file's own path.
    if (path[0]) {
        auto copy = qvcommon::QvUtil<UTILCOPYFILEPROC>(QVUTIL_COPYFILE);
        if (copy) copy(path, b->path, 0x1001, 0);
    } else {
        // The caller's buffer holds at least a path's room.
        CopyText(path, QVUTIL_MAXPATH, b->path);
    }
    SetErrorMode(old);
    return r;
}

WORD VELKTOCLIPBOARD(HWND viewer) {
    ViewerBlock* b = BlockOf(viewer);
    if (!b || !b->instance) {
        Report(1042);
        return 0;
    }
    // The clipboard must be opened and emptied before the instance puts its data there, and it is
    // closed whatever the outcome.
    if (!OpenClipboard(viewer)) return 0;
    EmptyClipboard();
    LONG done = fw().get<VELKINSTANCEPROC>(kCopyToClipboard)(b->instance);
    if (!CloseClipboard()) Report(1049);
    return done ? 1 : 0;
}

WORD VELKSETNOTIFYWINDOW(HWND viewer, HWND notify, LPCSTR title) {
    ViewerBlock* b = BlockOf(viewer);
    if (!b || !b->instance || !notify) {
        Report(1058);
        return 0;
    }
    b->notify = notify;
    CopyText(b->title, sizeof b->title, title ? title : "");
    return 1;
}

// True only for a viewer that has both a session and an instance; one with no file open answers 0.
BOOL VELKISVALIDVELK(HWND hwnd) { return hwnd && IsWindow(hwnd) && SendMessage(hwnd, VVM_PROBE, 0, 0) == VVM_PROBEANSWER; }

// Creating this empty window runs create and so provides a block and the shared session without
// opening a file. The caller has to destroy it.
HWND VELKGETTMPSESSION(HWND parent) {
    return qvcommon::GuardedCreateWindow(QVVELK_CLASS, "", 0x40A10000, 0, 0, 0, 0, parent, nullptr, classInstance(),
                                         nullptr);
}

// Decides by format alone, without opening the file. It needs a temporary viewer because the
// format list can be asked only of a session. A registered class whose method is "TEXT" rules the
// file out, even if the framework lists its format.
BOOL VELKISVELKFILE(LPCSTR path) {
    HWND w = VELKGETTMPSESSION(GetActiveWindow());
    if (!w) return FALSE;
    ViewerBlock* b = BlockOf(w);
    if (!b) {
        DestroyWindow(w);
        return FALSE;
    }
    CopyText(b->path, sizeof b->path, path ? path : "");
    CopyText(b->fileFormat, sizeof b->fileFormat, FileFormatOf(b->path).c_str());
    BOOL answer;
    if (LookUpOleClass(b) && lstrcmpi(OleSetting("OLE Method", b->oleClass, "").c_str(), "TEXT") == 0)
        answer = FALSE;
    else
        answer = FrameworkHasFormat(b->session, b->fileFormat);
    b->path[0] = 0;  // the temporary window deletes no file
    SendMessage(w, WM_CLOSE, 0, 0);
    // Covers the case where WM_CLOSE did not destroy the window.
    if (IsWindow(w)) DestroyWindow(w);
    return answer;
}

BOOL VELKDIRTY(HWND viewer) {
    ViewerBlock* b = BlockOf(viewer);
    if (!b || !b->session || !b->instance) {
        Report(2043);
        return FALSE;
    }
    VLONG now = 0;
    bool read = property23(b, &now);
    // An object that is not OLE, is embedded, or was opened with value 0 or never opened is
    // reported as unchanged, and any earlier mark is erased. For a link, changed stays set once a
    // differing value has been seen.
    if (!b->oleShown || b->embedding || b->openedValue == 0) b->changed = 0;
    else if (read && now != b->openedValue) b->changed = 1;
    return b->changed;
}

WORD VELKPRINT(HWND viewer, HDC printer) {
    ViewerBlock* b = BlockOf(viewer);
    if (!b || !b->session) {
        Report(438);
        return 0;  // nothing was printed
    }
    const Printing& p = printing();
    PrintArgument arg{viewer, printer};
    g_progress.hwndOwner = viewer;
    g_progress.hInstance = instance();
    g_progress.wCaption = 2001;
    g_progress.wPercent = 0;
    g_progress.wFlags = 0;
    FARPROC callback = MakeProcInstance(WIN_PROC(PRINTVELK), instance());
    if (!callback) Report(454);
    // Without a procedure instance the function itself is used, so printing can go on.
    g_progress.lpfnCallback = callback ? WinProcAs<PRNCALLBACK>(callback) : PRINTVELK;
    g_progress.lArgument = reinterpret_cast<LPARAM>(&arg);
    g_progress.hPrinterDC = printer;
    b->pagePrinted = 0;
    // If a progress display is already running, the page is printed within it by a direct call;
    // otherwise QVPRINT is given the progress block, which holds the callback.
    if (p.running && p.running()) g_progress.lpfnCallback(g_progress.lArgument);
    else if (p.printProc) p.printProc(&g_progress);
    if (callback) FreeProcInstance(callback);
    // Looked up again because the viewer may have been destroyed while the job ran. Success needs
    // a surviving block, a finished page and no abort.
    b = BlockOf(viewer);
    return b && b->pagePrinted && !printAborted() ? 1 : 0;
}

// Prints the page by lending the printer DC to the viewer: layout and paintArea then work on it as
// they do on the window. The borrowed state must be put back before returning.
WORD PRINTVELK(LPARAM argument) {
    auto* arg = reinterpret_cast<PrintArgument*>(argument);
    if (!arg) {
        Report(1367);
        return 1;
    }
    ViewerBlock* b = BlockOf(arg->viewer);
    if (!b || !b->instance) {
        Report(1378);
        return 1;
    }
    const Printing& p = printing();
    HDC printer = arg->printer;
    WORD keptFlag = b->printFlag;
    HDC keptDC = b->windowDC;
    b->printFlag = 1;
    b->printerDC = printer;
    // layout takes its resolution from this field, so replacing it scales the object for the
    // printer.
    b->windowDC = printer;
    for (WORD id : {0xF00A, 0xF009, 0xF00B}) setLong(b, id, reinterpret_cast<VLONG>(printer));
    setLong(b, 0xF018, 1);
    SetMapMode(printer, MM_TWIPS);
    setLong(b, 0xF019, 1);
    POINT page{0, 0};
    Escape(printer, GETPHYSPAGESIZE, 0, nullptr, &page);
    // The physical page size arrives in device units and is converted to twips for the paint
    // rectangle, as WM_PAINT does for the window.
    POINT corners[2] = {{0, 0}, page};
    DPtoLP(printer, corners, 2);
    if (p.meter) p.meter(&g_progress);
    bool started = p.startPage && p.startPage(printer, b->title);
    if (!started) Report(1404);
    paintArea(b, RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y});
    g_progress.wPercent = 100;
    if (p.meter) p.meter(&g_progress);
    if (printAborted()) {
        if (auto box = qvcommon::QvUtil<UTILMESSAGEBOXPROC>(QVUTIL_MESSAGEBOX)) box(nullptr, 400, 2003, 0, 1, 0, 0, 0, 0);
    } else if (started && p.endPage && p.endPage(printer) > 0) {
        // Set only when the page was started, ended with a positive result and not aborted;
        // VELKPRINT bases its answer on it.
        b->pagePrinted = 1;
    }
    if (p.end) p.end(&g_progress);
    setLong(b, 0xF018, 0);
    b->windowDC = keptDC;
    for (WORD id : {0xF00A, 0xF009, 0xF00B}) setLong(b, id, reinterpret_cast<VLONG>(keptDC));
    b->printFlag = keptFlag;
    b->printerDC = nullptr;
    setLong(b, 0xF019, 0);
    // Painting left the extent, area and scaling in printer measures. This recomputes them for the
    // window, so the DC, flag and printer handle must be restored first.
    layout(b);
    // Carries out a close that arrived during printing. It is posted, so it runs after this
    // function has finished with the block.
    if (b->closePending) {
        b->closePending = 0;
        PostMessage(b->window, VVM_CLOSEINSTANCE, 0, 0);
    }
    return printAborted();
}

// Called by the framework for events of an instance. The viewer is found through the pointer in
// the instance's extra bytes, which stay locked until the event is handled.
VLONG VELKCALLBACK(VLONG object, SHORT code, VLONG p1, VLONG p2) {
    auto* inst = reinterpret_cast<AInstance*>(object);
    ViewerBlock* b = nullptr;
    if (inst) {
        if (void* extra = fw().get<VELKEXTRALOCKPROC>(kExtraLock)(inst)) std::memcpy(&b, extra, sizeof b);
    }
    VLONG r = 0;
    switch (code) {
    case VHC_DELETE:
        // Posted rather than done here: closing now would destroy the instance while its extra
        // bytes are locked and the framework is still in this call.
        if (b) PostMessage(b->window, VVM_CLOSEINSTANCE, 0, object);
        r = 1;
        break;
    case VHC_CLOSE: r = b ? endEdit(b) : 0; break;
    case VHC_OPEN: r = b ? openObject(b) : 0; break;
    case VHC_INVALIDATE:
        if (b && b->ole) InvalidateRect(b->window, nullptr, TRUE);
        break;
    case VHC_GETSERVICES: {
        auto* ids = reinterpret_cast<const WORD*>(p1);
        auto* slots = reinterpret_cast<FARPROC*>(p2);
        // Answers that no service is offered. The identifiers end with 0, so the list 5, 9, 0
        // clears slots 0 and 1 and leaves slot 2 untouched.
        for (int i = 0; ids && slots && ids[i]; ++i) slots[i] = nullptr;
        r = 1;
        break;
    }
    case VHC_BEGINWAIT:
        if (b) disableClient(b);
        break;
    case VHC_ENDWAIT:
        if (b) enableClient(b);
        break;
    default:
        // Events not handled here go to the framework's default handler, which needs an instance;
        // without one the answer is 0.
        if (inst) r = fw().get<VELKDEFAULTMESSAGEHANDLERPROC>(kDefaultMessageHandler)(inst, code, p1, p2);
        break;
    }
    if (b) fw().get<VELKINSTANCEPROC>(kExtraUnlock)(inst);
    return r;
}

// Copies the viewer's state for a caller outside the library. The texts are copies, but instance
// and session are the live pointers and remain owned by the viewer and the library.
BOOL QVVELKHOSTSTATE(HWND viewer, QVVELKSTATE* out) {
    ViewerBlock* b = BlockOf(viewer);
    if (!b || !out) return FALSE;
    *out = QVVELKSTATE{};
    out->zoom = b->zoom;
    out->contentWidth = b->extent[2], out->contentHeight = b->extent[3];
    out->originX = b->origin[0], out->originY = b->origin[1];
    // Positions are stored vertical first and ranges horizontal first, hence the opposite indexes
    // on these two lines.
    out->vertPos = b->scrollPos[0], out->horzPos = b->scrollPos[1];
    out->horzMax = b->scrollMax[0], out->vertMax = b->scrollMax[1];
    out->ole = b->ole, out->embedding = b->embedding, out->verb = b->verb, out->changed = b->changed;
    out->open = b->open, out->printFlag = b->printFlag, out->clientDisabled = b->clientDisabled, out->warned = b->warned;
    CopyText(out->fileFormat, sizeof out->fileFormat, b->fileFormat);
    CopyText(out->oleClass, sizeof out->oleClass, b->oleClass);
    CopyText(out->path, sizeof out->path, b->path);
    out->instance = b->instance;
    out->session = b->session;
    return TRUE;
}
