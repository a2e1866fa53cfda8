// The picture component while open for editing: its menu, the processing dialog, help, the
// clipboard copy and panning the picture with the mouse.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "component.h"
#include "ivrcomp.h"

namespace ivr::comp {

namespace {

// The buffer starts zeroed, so an id with no string gives an empty text. Texts longer than 255
// characters are cut.
std::string loadString(UINT id) {
    char buffer[256] = {0};
    LoadString(g.instance, id, buffer, sizeof buffer);
    return buffer;
}

VLONG menuRequest(Live* l, WORD operation, WORD kind, uintptr_t id, const std::string& text, HMENU menu) {
    // The request needs a writable char pointer, so the text is copied first. The copy and req are
    // locals: the pointers in the message are valid only until Send returns.
    std::string t = text;
    VelkMenuRequest req{kind, id, t.data(), menu};
    return Send(l, VHC_MENU, operation, reinterpret_cast<VLONG>(&req));
}

// Ticks the halftone item held in the record and has the host insert the menu as a popup. kMenu
// records whether the host answered with a nonzero value, and LibClose() asks for the removal only
// when it did.
void installMenu(void* record) {
    Live* l = LiveOf(record);
    BYTE* r = R(record);
    if (!l->menu) l->menu = LoadMenu(g.instance, "PicThis");
    if (!l->menu) return;
    CheckMenuItem(l->menu, Get16(r, kHalftone), MF_BYCOMMAND | MF_CHECKED);
    VLONG host = menuRequest(l, VMO_INSERT, VMK_POPUP, reinterpret_cast<uintptr_t>(l->menu), loadString(105), nullptr);
    Put16(r, kMenu, host ? 1 : 0);
    g.copyId = static_cast<UINT>(menuRequest(l, VMO_INSERT, 3, 0, "&Copy", nullptr));
    menuRequest(l, VMO_ENABLE, 3, 0, "&Copy", nullptr);
    for (auto [kind, text] : {std::pair<WORD, const char*>{2, "Cu&t"}, {4, "&Paste"}, {6, "&Undo"}}) {
        menuRequest(l, VMO_INSERT, kind, 0, text, nullptr);
        menuRequest(l, VMO_DISABLE, kind, 0, text, nullptr);
    }
}

void openHelp(HWND window) { WinHelp(window, (g.dir + "/" + loadString(104)).c_str(), HELP_INDEX, 0); }

void invalidate(BOOL erase) {
    if (g.window) InvalidateRect(g.window, &g.frame, erase);
}

// Converts two corners and sorts them, because a mapping mode whose y axis points up swaps top and
// bottom, and PtInRect and the blits need left <= right and top <= bottom. Without a DC the
// corners are only sorted: (0, 0, 50, -30) becomes (0, -30, 50, 0).
RECT deviceRect(HDC dc, const RECT& r) {
    POINT p[2] = {{r.left, r.top}, {r.right, r.bottom}};
    if (dc) LPtoDP(dc, p, 2);
    return RECT{std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x),
                std::max(p[0].y, p[1].y)};
}

void copyToClipboard(void* record, HDC dc, const VelkViewInfo* v) {
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    HBITMAP bm = dc ? RenderBitmap(record, dc, v) : nullptr;
    SetCursor(old);
    if (!bm) {
        MessageBox(g.window, loadString(103).c_str(), g.caption.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (OpenClipboard(g.window)) {
        EmptyClipboard();
        // Once the clipboard has the bitmap the system owns it, so it must not be deleted here.
        // The other branch deletes it because the clipboard could not be opened.
        SetClipboardData(CF_BITMAP, bm);
        CloseClipboard();
    } else {
        DeleteObject(bm);
    }
}

// ---- The click tracker ----------------------------------------------------------------------
struct Tracker {
    // 0 is idle, 1 a button just pressed, 2 pressed with one move seen and 3 dragging; track()
    // makes the steps.
    int state = 0;
    UINT button = 0;  // the button pressed (its down message)
    bool tracking = false;
    POINT press{};
    int pressDevX = 0, pressDevY = 0, pressX = 0, pressY = 0;
} g_track;

UINT buttonOf(UINT m) {
    switch (m) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: return 1;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK: return 2;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK: return 3;
    default: return 0;
    }
}
bool isDown(UINT m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN; }
bool isUp(UINT m) { return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP; }
bool isDouble(UINT m) { return m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK; }

// Turns a mouse message into an action code for mouse(): 1 or 2 for a press with the left or
// another button, 5 for a drag step, 3 for a release before dragging began, 6 for one after it, 0
// for nothing to do.
int track(UINT m) {
    Tracker& t = g_track;
    switch (t.state) {
    case 0:
        if (isDown(m)) {
            t.state = 1;
            t.button = buttonOf(m);
            return t.button == 1 ? 1 : 2;
        }
        if (isDouble(m) && buttonOf(m) == t.button) {
            t.state = 4;
            return 4;
        }
        return 0;
    case 1:
    case 2:
        // The first move after a press is swallowed and the second starts the drag, so press,
        // move, move, release gives 1, 0, 5, 6.
        if (m == WM_MOUSEMOVE) {
            t.state = t.state == 1 ? 2 : 3;
            return t.state == 3 ? 5 : 0;
        }
        if (isUp(m) && buttonOf(m) == t.button) {
            t.state = 0;
            return 3;
        }
        return 0;
    case 3:
        if (m == WM_MOUSEMOVE) return 5;
        if (isUp(m) && buttonOf(m) == t.button) {
            t.state = 0;
            return 6;
        }
        return 0;
    case 4:
        if (isUp(m) && buttonOf(m) == t.button) t.state = 0;
        return 0;
    }
    return 0;
}

// Moves the picture to the point and redraws the frame from the cached bitmap.
void moveTo(void* record, HDC dc, VelkViewInfo* v, POINT pt) {
    BYTE* r = R(record);
    Live* l = LiveOf(record);
    Tracker& t = g_track;
    int dx = pt.x - t.press.x, dy = pt.y - t.press.y;
    // Both offsets are worked out from the press, not from the previous move, so rounding does not
    // add up over a long drag and repeating the call for the same point changes nothing.
    Put16(r, kDevOffsetX, static_cast<WORD>(t.pressDevX + dx));
    Put16(r, kDevOffsetY, static_cast<WORD>(t.pressDevY + dy));
    // Converting a single point would mix in the DC's origin. The difference between two converted
    // points leaves just the scale and the axis direction: if 0 maps to 100 and dx = 10 maps to
    // 120, the logical move is 20.
    POINT d[2] = {{0, 0}, {dx, dy}};
    if (dc) DPtoLP(dc, d, 2);
    POINT origin{t.pressX + (d[1].x - d[0].x), t.pressY + (d[1].y - d[0].y)};
    Put16(r, kOffsetX, static_cast<WORD>(origin.x));
    Put16(r, kOffsetY, static_cast<WORD>(origin.y));
    Send(l, VHC_SETORIGIN, 0, reinterpret_cast<VLONG>(&origin));
    v->origin = static_cast<LONG>(MAKELONG(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    if (!dc) return;
    // Both rectangles are converted while the caller's mapping is still in force, and after the
    // record and v have the new origin. Below, MM_TEXT with zero origins makes logical and device
    // units equal, so they can be used as they are.
    RECT frame = deviceRect(dc, v->instance), pic = deviceRect(dc, PictureRect(r, v));
    int saved = SaveDC(dc);
    SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    SetViewportOrg(dc, 0, 0);
    IntersectClipRect(dc, frame.left, frame.top, frame.right, frame.bottom);
    FillRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (l && l->cache) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, l->cache);
        BitBlt(dc, pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    } else {
        FillRect(dc, &pic, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    }
    RestoreDC(dc, saved);
}

// Runs one press-to-release cycle. Until a press lands on the picture, moves only change the
// cursor and return 0; a press beside it returns 1 without starting anything. From then on
// messages go through track().
WORD mouse(void* record, VelkMessageInfo* m, HDC dc, VelkViewInfo* v) {
    BYTE* r = R(record);
    // A captured mouse can be left of or above the client area, so the halves are signed: 65526
    // means -10.
    POINT pt{static_cast<SHORT>(LOWORD(m->lParam)), static_cast<SHORT>(HIWORD(m->lParam))};
    RECT pic = deviceRect(dc, PictureRect(r, v));
    Tracker& t = g_track;
    UINT msg = m->message;
    if (!t.tracking) {
        if (msg == WM_MOUSEMOVE) {
            if (PtInRect(&pic, pt) && g.hand) SetCursor(g.hand);
            return 0;
        }
        if (!isDown(msg) && !isDouble(msg)) return 0;
        if (!PtInRect(&pic, pt)) return 1;
        SetCapture(m->window.hwnd);
        if (g.hand) SetCursor(g.hand);
        // A release of another button ends tracking while track() keeps its state, so each cycle
        // must start from a fresh tracker.
        t = Tracker{};
        t.tracking = true;
    }
    int result = track(msg);
    if (isUp(msg)) {
        t.tracking = false;
        ReleaseCapture();
    }
    switch (result) {
    case 1:
    case 2:
        t.press = pt;
        t.pressDevX = static_cast<SHORT>(Get16(r, kDevOffsetX));
        t.pressDevY = static_cast<SHORT>(Get16(r, kDevOffsetY));
        t.pressX = static_cast<SHORT>(Get16(r, kOffsetX));
        t.pressY = static_cast<SHORT>(Get16(r, kOffsetY));
        if (dc) MakeCache(record, dc, v);
        break;
    case 5: moveTo(record, dc, v, pt); break;
    case 3:
    case 6: {
        // A release without a drag moves the picture too: press, one move and release 3 pixels
        // away shifts it by 3. The frame is then invalidated so that a normal repaint follows the
        // quick blit.
        moveTo(record, dc, v, pt);
        RECT frame = deviceRect(dc, v->instance);
        if (m->window.hwnd) InvalidateRect(m->window.hwnd, &frame, TRUE);
        break;
    }
    default: break;
    }
    return 1;
}

WORD command(void* record, UINT id, HDC dc, VelkViewInfo* v) {
    BYTE* r = R(record);
    Live* l = LiveOf(record);
    if (id == g.copyId && g.copyId) {
        copyToClipboard(record, dc, v);
        return 1;
    }
    // Accepts 10001 to 10003 and 10101 to 10106; 10050, for example, falls in the gap and returns
    // 0 as not handled.
    if (id < 10001 || id > 10106 || (id > 10003 && id < 10101)) return 0;
    g.frame = deviceRect(dc, PictureRect(r, v));
    switch (id) {
    case 10001:
        DialogBoxParam(g.instance, g.ivrdlg ? "IPWITHHELP" : "IMAGEPROC", g.window, &ProcessDlg,
                       reinterpret_cast<LPARAM>(record));
        break;
    case 10002:
        PutSettings(r, kCurrent, GetSettings(r, kSaved));
        DropCache(record);
        invalidate(TRUE);
        break;
    case 10003: Send(l, VHC_CLOSE, 0, 0); break;
    default:
        if (l->menu) {
            // The old id must be unticked before kHalftone is overwritten, since the record is
            // where it is read from.
            CheckMenuItem(l->menu, Get16(r, kHalftone), MF_BYCOMMAND | MF_UNCHECKED);
            CheckMenuItem(l->menu, id, MF_BYCOMMAND | MF_CHECKED);
        }
        Put16(r, kHalftone, static_cast<WORD>(id));
        break;
    }
    return 1;
}

// ---- The processing dialog ------------------------------------------------------------------
struct DialogState {
    BYTE* record = nullptr;
    // A working copy: the dialog changes the record's settings only when 601 or 1 copies it back.
    Settings work;
} g_dialog;

// Ids of the scroll bars; the number field of a bar has the id one lower, such as 603 for 604.
constexpr int kBars[4] = {604, 607, 610, 613};

int* settingOf(Settings& s, int bar) {
    switch (bar) {
    case 604: return &s.brightness;
    case 607: return &s.contrast;
    case 610: return &s.edge;
    default: return &s.smoothing;
    }
}

}  // namespace

// Dialog procedure for the four settings and the invert box. Scrolling changes just the bar and
// its number; the numbers are read into the working copy when the settings are applied, so typed
// values count as well.
BOOL CALLBACK ProcessDlg(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogState& d = g_dialog;
    switch (message) {
    case WM_INITDIALOG:
        d.record = reinterpret_cast<BYTE*>(lParam);
        d.work = GetSettings(d.record, kCurrent);
        CheckDlgButton(dlg, 620, d.work.invert ? 1 : 0);
        for (int bar : kBars) {
            HWND h = GetDlgItem(dlg, bar);
            SetScrollRange(h, SB_CTL, 0, 100, FALSE);
            SetScrollPos(h, SB_CTL, *settingOf(d.work, bar), TRUE);
            SetDlgItemInt(dlg, bar - 1, static_cast<UINT>(*settingOf(d.work, bar)), FALSE);
        }
        Put16(d.record, kDialogShown, 1);
        return TRUE;
    case WM_HSCROLL: {
        HWND bar = reinterpret_cast<HWND>(static_cast<uintptr_t>(HIWORD(lParam)));
        if (!bar) bar = reinterpret_cast<HWND>(lParam);
        int id = GetDlgCtrlID(bar);
        int pos = GetScrollPos(bar, SB_CTL);
        switch (LOWORD(wParam)) {
        case SB_LINELEFT: pos = std::max(0, pos - 1); break;
        case SB_LINERIGHT: pos = std::min(100, pos + 1); break;
        case SB_PAGELEFT: pos = std::max(0, pos - 20); break;
        case SB_PAGERIGHT: pos = std::min(100, pos + 20); break;
        case SB_THUMBPOSITION: pos = static_cast<SHORT>(LOWORD(lParam)); break;
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = 100; break;
        default: return TRUE;
        }
        pos = std::clamp(pos, 0, 100);
        SetScrollPos(bar, SB_CTL, pos, TRUE);
        SetDlgItemInt(dlg, id - 1, static_cast<UINT>(pos), FALSE);
        return TRUE;
    }
    case WM_KEYUP:
        if (wParam == VK_F1) openHelp(dlg);
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            Put16(d.record, kDialogShown, 0);
            invalidate(TRUE);
            EndDialog(dlg, 2);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // 601 applies the settings and leaves the dialog open; 1 applies them and falls through to
        // the closing code it shares with 2.
        case 601:
        case 1: {
            for (int bar : kBars) {
                BOOL ok = FALSE;
                UINT v = GetDlgItemInt(dlg, bar - 1, &ok, FALSE);
                // An empty or non-numeric field keeps its earlier value, and 250 is cut to 100.
                if (ok) *settingOf(d.work, bar) = static_cast<int>(std::min<UINT>(v, 100));
            }
            d.work.invert = IsDlgButtonChecked(dlg, 620) ? 1 : 0;
            // The record may sit beside other live state: find it by its pointer.
            DropCache(d.record);
            PutSettings(d.record, kCurrent, d.work);
            invalidate(FALSE);
            if (LOWORD(wParam) == 601) return TRUE;
            [[fallthrough]];
        }
        case 2:
            Put16(d.record, kDialogShown, 0);
            invalidate(TRUE);
            EndDialog(dlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// ---- Entry points ---------------------------------------------------------------------------
WORD LibOpen(void* record, VelkWindowInfo* w, VelkDeviceInfo* device, VelkViewInfo* v, WORD flag) {
    BYTE* r = R(record);
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    auto done = [&](WORD result) {
        SetCursor(old);
        return result;
    };
    if (!Get16(r, kActive) || Get16(r, kOpen)) return done(2);
    if (!Get16(r, kOpened)) return done(1);
    Put16(r, kOpen, 1);
    Put16(r, kOpenFlag, flag);
    // A nonzero flag marks the record open without a menu, window or cache, and LibMessage() then
    // ignores its messages.
    if (flag) return done(0);
    g.window = w ? w->hwnd : nullptr;
    if (v) {
        Put16(r, kOffsetX, LOWORD(v->origin));
        Put16(r, kOffsetY, HIWORD(v->origin));
    }
    installMenu(record);
    if (!g.hand) g.hand = LoadCursor(g.instance, "hand");
    HDC dc = device ? device->hdcInfo : nullptr;
    if (dc) BuildPalette(dc);
    // MakeCache() is reached only with both a DC and view data. A failure is reported to the user,
    // yet the component stays open and the result is 0.
    if (!dc || !v || !MakeCache(record, dc, v))
        MessageBox(g.window, loadString(101).c_str(), g.caption.c_str(), MB_OK | MB_ICONINFORMATION);
    return done(0);
}

WORD LibClose(void* record, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*) {
    BYTE* r = R(record);
    if (!Get16(r, kActive) || !Get16(r, kOpen)) return 2;
    Put16(r, kOpen, 0);
    Live* l = LiveOf(record);
    if (l && l->menu && Get16(r, kMenu)) {
        menuRequest(l, VMO_REMOVE, VMK_POPUP, reinterpret_cast<uintptr_t>(l->menu), loadString(105), nullptr);
        Put16(r, kMenu, 0);
        l->menu = nullptr;  // the host's menu owned it
    }
    return 0;
}

WORD LibMessage(void* record, VelkMessageInfo* m, VelkDeviceInfo* device, VelkViewInfo* v) {
    BYTE* r = R(record);
    // Messages count only for an active record opened with flag 0; a result of 0 means not handled
    // here.
    if (!m || !Get16(r, kActive) || !Get16(r, kOpened) || !Get16(r, kOpen) || Get16(r, kOpenFlag)) return 0;
    HDC dc = device ? device->hdcInfo : nullptr;
    switch (m->message) {
    case WM_KEYUP:
        if (m->wParam == VK_DELETE) {
            Send(LiveOf(record), VHC_DELETE, 0, 0);
            return 1;
        }
        if (m->wParam == VK_F1) {
            openHelp(m->window.hwnd);
            return 1;
        }
        return 0;
    case WM_KEYDOWN:
    case WM_CHAR: return 0;
    case WM_COMMAND: return v ? command(record, static_cast<UINT>(LOWORD(m->wParam)), dc, v) : 0;
    default:
        if ((m->message >= WM_MOUSEFIRST && m->message <= WM_MOUSELAST) && v) return mouse(record, m, dc, v);
        return 0;
    }
}

}  // namespace ivr::comp
