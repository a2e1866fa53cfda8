// The display child: the no-file procedure that paints the status, the engine display
// procedure that forwards window messages to the bound engine inside its own guard, and the
// routines engines call back through the display header.
#include <cstring>
#include <string>

#include "kq/kqchunk.h"
#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "vwin.h"

namespace vw {
namespace {

// Connects the display child window to the engine bound to it. KQVVWDISPLAYWNDPROC locks the
// display record kept in the window, sends close requests down their own path and runs other
// messages through forward under a bail-out guard. Without a record or engine procedure,
// KQVVWNOFILEWNDPROC paints a status text or logo instead. fillHeader places the vw routines in
// the record, and the engine calls back through them for drawing, reading ahead, options, fonts
// and annotations; they find the view again through the record.
View* displayView(DEDISPLAY* de) { return de ? static_cast<View*>(de->view) : nullptr; }

// Calls nest: the first one fetches the DC and later ones only count. During WM_PAINT the count
// already starts at 1, so an engine calling this draws on the paint DC.
void vwBeginDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount == 0) {
        d->outputDC = GetDC(de->display);
        d->outputKind = 2;
        if (d->outputDC) ExcludeUpdateRgn(d->outputDC, de->display);  // a pending paint draws that part
        d->flags |= DEDF_BEGINDRAW;
    }
    ++d->drawCount;
}

void vwEndDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount == 0) return;
    // The flag shows that the DC came from vwBeginDraw. Inside a paint the count falls from 2 back
    // to 1, so the DC from BeginPaint is not released here.
    if (--d->drawCount == 0 && (d->flags & DEDF_BEGINDRAW)) {
        ReleaseDC(de->display, d->outputDC);
        d->outputDC = nullptr;
        d->flags &= ~DEDF_BEGINDRAW;
    }
}

// Reads one step ahead for a section view. The engine either gets DEM_MOREDATA, when the step
// belonged to its own section, or finds stopReading set.
void vwReadMeAhead(DEDISPLAY* de) {
    View* v = displayView(de);
    if (!v || de->stopReading || de->viewKind != DEVIEW_SECTION || !de->fa) return;
    if (de->fa != v->fa) {
        // An embedded picture's own chunker: its first section is all it shows.
        WORD section = 0, first = 0;
        if (!_CHREADAHEAD(de->fa, &section, &first) || section != de->section) de->stopReading = 1;
        else de->proc(DEM_MOREDATA, 0, 0, de);
        return;
    }
    if (v->flags & VF_READ) {
        de->stopReading = 1;
        return;
    }
    WORD section = 0, first = 0;
    // A failed read means there is nothing further, and VF_READ spares later calls from asking the
    // chunker again.
    if (!_CHREADAHEAD(v->fa, &section, &first)) {
        v->flags |= VF_READ;
        de->stopReading = 1;
        return;
    }
    // Raised before the stop below, so the view learns of a new section even though this engine
    // has no use for it.
    if (section > v->highSection) v->highSection = section;
    if (first && section != de->section) {
        de->stopReading = 1;
        return;
    }
    if (section == de->section) de->proc(DEM_MOREDATA, 0, 0, de);
    else de->stopReading = 1;
}

WORD vwGetOption(DEDISPLAY* de, DWORD option, DWORD flags, LPVOID value) {
    return de ? VWGETOPTION(de->options, option, flags, value) : 0;
}
// Only the view's current display writes options; the change comes back to the engine as
// DEM_OPTIONCHANGE before this returns.
WORD vwSetOption(DEDISPLAY* de, DWORD option, DWORD flags, LPVOID value) {
    View* v = displayView(de);
    if (!v || v->de != de || !(v->flags & VF_DISPLAY)) return 0;
    WORD stored = VWSETOPTION(v->options, option, flags, value);
    if (stored) applyOptions(*v);
    return stored;
}
VWFONTINFO* vwGetFont(DEDISPLAY* de, WORD device, VWFONTSPEC* spec) {
    return de && de->drawInfo ? getFont(de->drawInfo, device, spec) : nullptr;
}
void vwReleaseFont(DEDISPLAY*, VWFONTINFO* info) { releaseFont(info); }
HFONT vwSelectFont(DEDISPLAY* de, VWFONTINFO* info) { return de ? selectFont(de->drawInfo, info) : nullptr; }
WORD vwStartAnnoTrack(DEDISPLAY* de, DWORD start, LPVOID track) {
    View* v = displayView(de);
    return v ? startAnnoTrack(*v, start, static_cast<VWANNOTRACK*>(track)) : 0;
}
WORD vwTrackAnno(DEDISPLAY* de, DWORD position, LPVOID track) {
    View* v = displayView(de);
    return v ? trackAnno(*v, position, static_cast<VWANNOTRACK*>(track)) : 0;
}
// The track lives in the engine's own memory, so ending it has nothing to release.
WORD vwEndAnnoTrack(DEDISPLAY*, LPVOID) { return 0; }
WORD vwAnnoEvent(DEDISPLAY* de, DWORD event, WORD index, DWORD* position) {
    View* v = displayView(de);
    return v ? annoEvent(*v, event, index, position) : 0;
}
// Returns 1 when there is nowhere to write or no view; the output is set to 0 before the view is
// looked up.
WORD vwGetBasePosition(DEDISPLAY* de, DWORD* out) {
    if (!out) return 1;
    *out = 0;
    View* v = displayView(de);
    return v ? basePosition(*v, out) : 1;
}

// Runs one message into the engine under the display child's guard.
LRESULT forward(HWND hwnd, DEDISPLAY* de, LPDEPROC proc, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SIZE: {
            RECT rc = {0, 0, LOWORD(lParam), HIWORD(lParam)};
            return proc(DEM_SIZE, 0, reinterpret_cast<LPARAM>(&rc), de);
        }
        case WM_SETFOCUS:
            return proc(DEM_FOCUS, 1, 0, de);
        case WM_KILLFOCUS:
            return proc(DEM_FOCUS, 0, 0, de);
        case WM_PAINT: {
            View* v = displayView(de);
            HRGN region = CreateRectRgn(0, 0, 0, 0);
            // Has to come before BeginPaint, which validates the update region and would leave
            // nothing to fetch.
            GetUpdateRgn(hwnd, region, FALSE);
            de->drawRegion = region;
            // The engine paints with a copy of the drawing state, so the paint DC and its count do
            // not disturb the view's own. The saved pointers go back once the paint has ended.
            DEDRAWINFO copy = v ? v->drawInfo : *de->drawInfo;
            DEDRAWINFO* saved = de->drawInfo;
            LPVOID savedOptions = de->options;
            de->drawInfo = &copy;
            if (v) de->options = v->options;
            copy.drawCount = 1;
            copy.outputDC = BeginPaint(hwnd, &copy.paint);
            copy.flags |= DEDF_INPAINT;
            // A display flagged DEHF_PASS draws nothing, but BeginPaint and EndPaint still run;
            // otherwise the area would stay invalid and WM_PAINT would keep coming.
            if (!(de->headerFlags & DEHF_PASS)) proc(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&copy.paint.rcPaint), de);
            copy.flags &= ~DEDF_INPAINT;
            EndPaint(hwnd, &copy.paint);
            // The region lives only for this paint, so an engine must not keep drawRegion after
            // DEM_PAINT.
            DeleteObject(region);
            de->drawRegion = nullptr;
            de->drawInfo = saved;
            de->options = savedOptions;
            return 0;
        }
        case WM_KEYDOWN: {
            bool ctrl = GetKeyState(VK_CONTROL) & 0x8000, shift = GetKeyState(VK_SHIFT) & 0x8000;
            HWND view = GetParent(hwnd);
            // Tab is kept from the engine and returns the focus to the view.
            if (wParam == VK_TAB) {
                SetFocus(view);
                return 0;
            }
            if (ctrl && (wParam == VK_NEXT || wParam == VK_PRIOR)) {
                View* v = displayView(de);
                if (v) {
                    WORD s = v->section;
                    // The section number is unsigned, so Page Up is ignored at section 0 instead
                    // of wrapping round.
                    if (wParam == VK_NEXT) SendMessage(view, VWM_SHOWSECTION, s + 1, 0);
                    else if (s > 0) SendMessage(view, VWM_SHOWSECTION, s - 1, 0);
                }
                return 0;
            }
            // The engine gets modifier bits in place of Windows' key data: 1 for Shift, 2 for
            // Ctrl, 3 for both.
            return proc(WM_KEYDOWN, wParam, (shift ? 1 : 0) | (ctrl ? 2 : 0), de);
        }
        case WM_LBUTTONDOWN:
            if (GetFocus() != hwnd) SetFocus(hwnd);
            return proc(msg, wParam, lParam, de);
        case WM_RBUTTONDOWN: {
            // The engine sees the button first; one that takes the mouse (a zoom click) gets
            // no context menu.
            LRESULT r = proc(msg, wParam, lParam, de);
            if (GetCapture() != hwnd) PostMessage(GetParent(hwnd), VWN_CONTEXTMENU, wParam, lParam);
            return r;
        }
        default:
            return proc(static_cast<WORD>(msg), wParam, lParam, de);
    }
}

// A compound document shown raw shows the bytes of the file under its root storage, which
// itself reads nothing.
IOFILE rawFile(IOFILE f) {
    IOFILE below = nullptr;
    if (f && f->GetInfo(f, IOINFO_ISROOTSTORAGE, nullptr) == 0 && f->GetInfo(f, IOINFO_PARENTFILE, &below) == 0 && below)
        return below;
    return f;
}

}  // namespace

// Fills the record from the view's present state, so the view must outlive it: drawInfo and view
// point straight into it. The depth counter and headerFlags are not touched here.
void fillHeader(View& v, DEDISPLAY* de, WORD sectionType, WORD viewKind) {
    de->fa = v.fa;
    de->section = v.section;
    de->formatId = v.formatId;
    de->viewFlags = v.viewFlags;
    // A hex view shows bytes whatever the section holds, so it gets no section type.
    de->sectionType = viewKind == DEVIEW_HEX ? 0 : sectionType;
    de->viewKind = viewKind;
    de->proc = v.proc;
    de->getFont = vwGetFont;
    de->releaseFont = vwReleaseFont;
    de->selectFont = vwSelectFont;
    de->beginDraw = vwBeginDraw;
    de->endDraw = vwEndDraw;
    de->readMeAhead = vwReadMeAhead;
    de->getOption = vwGetOption;
    de->setOption = vwSetOption;
    de->startAnnoTrack = vwStartAnnoTrack;
    de->trackAnno = vwTrackAnno;
    de->endAnnoTrack = vwEndAnnoTrack;
    de->annoEvent = vwAnnoEvent;
    de->getBasePosition = vwGetBasePosition;
    // Only a section view reads through the view's own file; other kinds get the raw bytes.
    de->file = viewKind == DEVIEW_SECTION ? v.file : rawFile(v.file);
    de->stopReading = 0;
    de->drawInfo = &v.drawInfo;
    de->options = v.options;
    de->view = &v;
    de->display = v.child;
    de->hscroll = v.hscroll;
    de->vscroll = v.vscroll;
    de->menu = v.menu;
    de->menuBase = static_cast<WORD>(v.menuBase + 1000);
}

}  // namespace vw

using namespace vw;

extern "C" LRESULT KQVVWDISPLAYWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // 1 is DLGC_WANTARROWS: inside a dialog, the arrow keys then reach the display instead of
    // moving between controls.
    if (msg == WM_GETDLGCODE) return 1;
    auto handle = reinterpret_cast<HGLOBAL>(GetWindowLongPtr(hwnd, DISPLAY_HANDLE));
    auto proc = reinterpret_cast<LPDEPROC>(GetWindowLongPtr(hwnd, DISPLAY_PROC));
    DEDISPLAY* de = handle ? static_cast<DEDISPLAY*>(GlobalLock(handle)) : nullptr;
    if (!de || !proc) {
        // GlobalLock counts, so each way out of this procedure after a successful lock needs its
        // own unlock.
        if (de) GlobalUnlock(handle);
        return KQVVWNOFILEWNDPROC(hwnd, msg, wParam, lParam);
    }
    if (msg == DEM_CLOSE || msg == DEM_ABORTCLOSE) {
        // From any sender: the engine closes and the display is freed, never while a pass
        // still draws on it.
        View* v = displayView(de);
        // While a pass is running, the request is dropped and answered with 0, not kept for later.
        if (v && v->passes > 0) {
            GlobalUnlock(handle);
            return 0;
        }
        DEDRAWINFO* d = de->drawInfo;
        if (msg == DEM_ABORTCLOSE && d) {
            if (d->flags & DEDF_INPAINT) EndPaint(hwnd, &d->paint);
            if ((d->flags & DEDF_BEGINDRAW) && d->outputDC) ReleaseDC(hwnd, d->outputDC);
            d->flags &= ~(DEDF_INPAINT | DEDF_BEGINDRAW);
            d->drawCount = 0;
        }
        // The engine closes while the record is still locked. After the unlock de is not used
        // again, which is why the view was fetched beforehand.
        proc(static_cast<WORD>(msg), 0, 0, de);
        GlobalUnlock(handle);
        // The view's own display is released through releaseDisplay, with VF_BOUND cleared first.
        // A record the view does not own is freed here, and the window's handle is zeroed so that
        // later messages go to the no-file procedure.
        if (v && v->display == handle) {
            v->flags &= ~VF_BOUND;
            releaseDisplay(*v, false);
        } else {
            GlobalFree(handle);
            SetWindowLongPtr(hwnd, DISPLAY_HANDLE, 0);
        }
        return 0;
    }
    int token = 0;
    // Engines can cause further messages to this window while handling one. Only the outermost
    // call, at depth 0, sets up the bail-out.
    WORD mine = de->depth == 0 ? UTPUSHBAILOUT(&token) : 0;
    LRESULT r = 0;
    try {
        ++de->depth;
        r = forward(hwnd, de, proc, msg, wParam, lParam);
        --de->depth;
        if (mine) UTPOPBAILOUT();
    } catch (BailOut& b) {
        // A nested call drops its own lock and passes the bail-out on, so the outermost call deals
        // with it once.
        if (!mine) {
            GlobalUnlock(handle);
            throw;
        }
        // The throw skipped the decrements of this call and of those nested in it, so the count is
        // reset, not lowered.
        de->depth = 0;
        DEDRAWINFO* d = de->drawInfo;
        if (d && (d->flags & DEDF_INPAINT)) {
            EndPaint(hwnd, &d->paint);
            d->flags &= ~DEDF_INPAINT;
        }
        GlobalUnlock(handle);
        // Sent after the unlock, as the last step. The cast through SHORT keeps a negative code
        // negative when it is widened to WPARAM.
        SendMessage(GetParent(hwnd), VWM_BAILOUT, static_cast<WPARAM>(static_cast<SHORT>(b.code)), 0);
        return 0;
    }
    GlobalUnlock(handle);
    return r;
}

// Paints a child window that has no engine: the status title in red with its message below, or
// failing a status, the view's logo. Handles a missing view by painting nothing.
extern "C" LRESULT KQVVWNOFILEWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    View* v = viewOf(GetParent(hwnd));
    switch (msg) {
        case WM_SIZE:
            // Text and logo are placed relative to the client size, so a resize has to repaint the
            // whole window.
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (v && v->statusTitle != LOSTR_NOERROR) {
                char title[81] = {}, message[257] = {};
                LOGETSTRING(MAKELOID(v->statusTitle, LOID_STRING), title, sizeof title, 0);
                // Without a message number the text stays empty and just the title shows.
                if (v->statusMessage) LOGETSTRING(MAKELOID(v->statusMessage, LOID_STRING), message, sizeof message, 0);
                RECT rc;
                GetClientRect(hwnd, &rc);
                TEXTMETRIC tm{};
                GetTextMetrics(dc, &tm);
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, RGB(255, 0, 0));
                // The title starts a third of the way down and the message 3 pixels below it: at
                // height 300 with 16-pixel text, the title takes 100 to 116 and the message starts
                // at 119.
                RECT t = {rc.left, rc.bottom / 3, rc.right, rc.bottom / 3 + tm.tmHeight};
                DrawText(dc, title, -1, &t, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                RECT m = {rc.left + 8, t.bottom + 3, rc.right - 8, rc.bottom};
                DrawText(dc, message, -1, &m, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
            } else if (v && v->logoId && v->logoModule) {
                HBITMAP bm = LoadBitmap(v->logoModule, MAKEINTRESOURCE(v->logoId));
                if (bm) {
                    BITMAP info{};
                    GetObject(bm, sizeof info, &info);
                    RECT rc;
                    GetClientRect(hwnd, &rc);
                    HDC mem = CreateCompatibleDC(dc);
                    HGDIOBJ old = SelectObject(mem, bm);
                    // Centres the bitmap. One larger than the window gets a negative origin, for
                    // example (200 - 300) / 2 = -50, and shows its middle.
                    BitBlt(dc, (rc.right - info.bmWidth) / 2, (rc.bottom - info.bmHeight) / 2, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
                    // A bitmap should not be deleted while selected into a DC, so the old one goes
                    // back first.
                    SelectObject(mem, old);
                    DeleteDC(mem);
                    DeleteObject(bm);
                }
            }
            // Reached even when nothing was drawn, as the paint must be ended to match BeginPaint.
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_RBUTTONDOWN:
            PostMessage(GetParent(hwnd), VWN_CONTEXTMENU, wParam, lParam);
            return 0;
        case 1324:
            return 1;
        default:
            return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}
