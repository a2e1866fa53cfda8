// Menus on the screen, with the display shown: pop-up menu windows (class "#32768"), and
// tracking them with the mouse and the keyboard, from TrackPopupMenu or the menu bar.
#include <algorithm>
#include <string>
#include <vector>

#include "user/ctl.h"

namespace win::user {
namespace {

// Runs menus as a modal loop over a stack of pop-up windows. TrackMenuOnScreen and TrackMenuBar
// both go through track, which keeps the open pop-ups in a chain, root first, and reads messages
// until an End code is decided. A pop-up's menu and highlighted item sit in its window's control
// state, where paintPopup finds them. Painting, hit testing and sub-menu placement take their rows
// from itemRects, so they agree on the geometry. TrackMenuBar acts on the End code by moving along
// the bar or posting WM_COMMAND, while TrackMenuOnScreen just returns the chosen id.
constexpr int kSeparatorHeight = 8;
constexpr int kMarkWidth = 16;   // room for the check mark on the left
constexpr int kArrowWidth = 16;  // and for the sub-menu arrow on the right

struct PopupState {
    HMENU menu{};
    // Index of the highlighted item; -1 means none, as when a pop-up has just been opened with the
    // mouse.
    int hot = -1;
};

// The zeroed buffer gives an empty string when nothing is written to it; text beyond 255
// characters is cut.
std::string itemText(HMENU m, int i) {
    char text[256] = {};
    GetMenuString(m, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    return text;
}

bool isSeparator(HMENU m, int i) { return GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR; }
bool isEnabled(HMENU m, int i) { return !(GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)); }

int itemHeight() { return GetSystemMetrics(SM_CYMENU); }

// Item rectangles of a pop-up, in its client coordinates, and the client size.
std::vector<RECT> itemRects(HMENU m, SIZE* size) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    int width = 60, y = 0;
    std::vector<RECT> rects;
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
        int h = isSeparator(m, i) ? kSeparatorHeight : itemHeight();
        std::string t = itemText(m, i);
        // Text before the tab is the label, text after it the shortcut. Without a tab, find gives
        // npos and substr(0, npos) is the whole text.
        size_t tab = t.find('\t');
        RECT r{0, 0, 0, 0};
        DrawText(dc, t.substr(0, tab).c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
        int w = r.right;
        if (tab != std::string::npos) {
            RECT a{0, 0, 0, 0};
            DrawText(dc, t.c_str() + tab + 1, -1, &a, DT_CALCRECT | DT_SINGLELINE);
            w += a.right + 24;
        }
        width = std::max(width, w + kMarkWidth + kArrowWidth);
        rects.push_back(RECT{0, y, 0, y + h});
        y += h;
    }
    // The common width is known after the last item is measured, so the right edges are filled in
    // afterwards.
    for (RECT& r : rects) r.right = width;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (size) *size = SIZE{width, y};
    return rects;
}

void paintPopup(HWND h, HDC dc, PopupState* s) {
    RECT rc;
    GetClientRect(h, &rc);
    FillSolid(dc, rc, GetSysColor(COLOR_MENU));
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    auto rects = itemRects(s->menu, nullptr);
    for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
        RECT r = rects[static_cast<size_t>(i)];
        r.right = rc.right;
        // A separator is a one-pixel line at mid-height: a row from 20 to 28 gets it at 24. It
        // skips the highlight and text steps.
        if (isSeparator(s->menu, i)) {
            int mid = (r.top + r.bottom) / 2;
            FillSolid(dc, RECT{r.left, mid, r.right, mid + 1}, GetSysColor(COLOR_MENUTEXT));
            continue;
        }
        UINT state = GetMenuState(s->menu, static_cast<UINT>(i), MF_BYPOSITION);
        bool hot = i == s->hot;
        if (hot) FillSolid(dc, r, GetSysColor(COLOR_HIGHLIGHT));
        // Disabled wins over highlighted, so a disabled item under the highlight keeps its grey
        // text. The check mark and arrow use the same ink.
        COLORREF ink = !isEnabled(s->menu, i) ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
        SetTextColor(dc, ink);
        std::string t = itemText(s->menu, i);
        size_t tab = t.find('\t');
        RECT tr{r.left + kMarkWidth, r.top, r.right - kArrowWidth, r.bottom};
        DrawText(dc, t.substr(0, tab).c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        // The shortcut shares the label's rectangle but is right-aligned. DT_NOPREFIX draws an
        // ampersand in it as a plain character.
        if (tab != std::string::npos) DrawText(dc, t.c_str() + tab + 1, -1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        int cy = (r.top + r.bottom) / 2;
        // Columns 0 to 2 go down from cy - 1 to cy + 1, then columns 3 to 6 go up from cy to cy -
        // 3, each two pixels tall.
        if (state & MF_CHECKED)  // a check mark: a short and a long stroke
            for (int k = 0; k < 7; ++k) {
                int x = r.left + 4 + k;
                int y = k < 3 ? cy + k - 1 : cy + 1 - (k - 2);
                FillSolid(dc, RECT{x, y, x + 1, y + 2}, ink);
            }
        // Four columns of height 7, 5, 3 and 1 form a triangle pointing right, inside the space
        // kArrowWidth reserves.
        if (state & MF_POPUP)
            for (int k = 0; k < 4; ++k)
                FillSolid(dc, RECT{r.right - 10 + k, cy - 3 + k, r.right - 9 + k, cy + 4 - k}, ink);
    }
    SelectObject(dc, old);
}

// One pop-up on the screen.
struct Open {
    HWND window{};
    HMENU menu{};
};

// Returns null when the window can't be created. The owner gets WM_INITMENUPOPUP before anything
// is measured, so changes it makes to the items there count in the size.
HWND openPopup(HMENU menu, int x, int y, HWND owner, int index) {
    SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(static_cast<WORD>(index), 0));
    SIZE size;
    itemRects(menu, &size);
    RECT r{0, 0, size.cx, size.cy};
    AdjustWindowRect(&r, WS_POPUP | WS_BORDER, FALSE);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Shifts the pop-up so it stays on the screen: on a 640 wide screen one 200 wide starts at 440
    // at most. The inner max keeps the upper bound from going below 0, which std::clamp requires,
    // when the pop-up is larger than the screen.
    x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - w));
    y = std::clamp(y, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - h));
    HWND p = CreateWindowEx(WS_EX_TOPMOST, "#32768", "", WS_POPUP | WS_BORDER, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    if (!p) return nullptr;
    // The menu must be stored before the window is shown, because UpdateWindow paints at once and
    // paintPopup reads it. SW_SHOWNA leaves the activation where it was.
    ControlState<PopupState>(p)->menu = menu;
    ShowWindow(p, SW_SHOWNA);
    UpdateWindow(p);
    return p;
}

// Repaints at once rather than waiting for the queue to run dry; an unchanged highlight costs no
// repaint.
void setHot(const Open& o, int hot) {
    PopupState* s = ControlState<PopupState>(o.window);
    if (s->hot == hot) return;
    s->hot = hot;
    InvalidateRect(o.window, nullptr, FALSE);
    UpdateWindow(o.window);
}

int hotOf(const Open& o) { return ControlState<PopupState>(o.window)->hot; }

// Moves the highlight to the next item that is not a separator.
void step(const Open& o, int dir) {
    int n = GetMenuItemCount(o.menu);
    if (n <= 0) return;
    int i = hotOf(o);
    for (int k = 0; k < n; ++k) {
        i = ((i < 0 && dir < 0 ? 0 : i) + dir + n) % n;
        if (!isSeparator(o.menu, i)) {
            setHot(o, i);
            return;
        }
    }
}

// Returns -1 for a point inside the pop-up that is on no selectable row, such as a separator.
// track needs this apart from -2, which makes it try the next pop-up down.
int itemAt(const Open& o, POINT screen) {
    POINT c = screen;
    ScreenToClient(o.window, &c);
    RECT rc;
    GetClientRect(o.window, &rc);
    if (!PtInRect(&rc, c)) return -2;  // outside the pop-up
    auto rects = itemRects(o.menu, nullptr);
    for (size_t i = 0; i < rects.size(); ++i)
        if (c.y >= rects[i].top && c.y < rects[i].bottom) return isSeparator(o.menu, static_cast<int>(i)) ? -1 : static_cast<int>(i);
    return -1;
}

// Menu bar highlight (the bar item whose menu is open).
HWND g_barWindow{};
// Set by setBarHot and read through MenuBarHotItem; -1 when no bar item is highlighted.
int g_barHot = -1;

// Why track stopped. Chosen comes with an id in *chosen and BarItem with an index in *barTarget;
// the Left and Right codes leave the new index to the caller.
enum class End { Chosen, Cancelled, BarLeft, BarRight, BarItem };

// Runs pop-ups until an item is chosen (its id in *chosen) or the menu is left. `bar` is
// the menu bar's window when the pop-up hangs from it: clicks on other bar items and
// Left/Right at the top level move along the bar.
End track(HMENU menu, int x, int y, HWND owner, HWND bar, int barIndex, bool keyboard, UINT* chosen, int* barTarget) {
    std::vector<Open> chain;
    HWND w = openPopup(menu, x, y, owner, barIndex < 0 ? 0 : barIndex);
    if (!w) return End::Cancelled;
    chain.push_back(Open{w, menu});
    if (keyboard) step(chain.back(), 1);
    // With the capture on the root pop-up, mouse input outside the menus still arrives here, which
    // is how a click elsewhere can cancel.
    HWND oldCapture = SetCapture(w);
    End end = End::Cancelled;
    // Destroys the innermost pop-ups first until `keep` are left; closeTo(level + 1) keeps the
    // pop-up at `level` itself.
    auto closeTo = [&](size_t keep) {
        while (chain.size() > keep) {
            DestroyWindow(chain.back().window);
            chain.pop_back();
        }
    };
    // Does nothing when the highlighted item has no sub-menu or is disabled. The reference `o`
    // survives closeTo, which pops just deeper levels, but push_back may move the vector, so `o`
    // must not be used after it.
    auto openSub = [&](size_t level, bool select) {
        const Open& o = chain[level];
        int i = hotOf(o);
        HMENU sub = i >= 0 ? GetSubMenu(o.menu, i) : nullptr;
        if (!sub || !isEnabled(o.menu, i)) return;
        closeTo(level + 1);
        RECT wr;
        GetWindowRect(o.window, &wr);
        auto rects = itemRects(o.menu, nullptr);
        POINT at{0, rects[static_cast<size_t>(i)].top};
        ClientToScreen(o.window, &at);
        // The sub-menu overlaps its parent by 4 pixels and starts level with the item's row;
        // openPopup then shifts it onto the screen if needed.
        if (HWND p = openPopup(sub, wr.right - 4, at.y, owner, i)) {
            chain.push_back(Open{p, sub});
            if (select) step(chain.back(), 1);
        }
    };
    // Refuses a negative index, a disabled item and an item with a sub-menu. The callers then
    // leave `done` alone, so the menu stays open.
    auto choose = [&](const Open& o, int i) -> bool {
        if (i < 0 || !isEnabled(o.menu, i)) return false;
        if (GetSubMenu(o.menu, i)) return false;
        *chosen = GetMenuItemID(o.menu, i);
        end = End::Chosen;
        return true;
    };
    bool done = false;
    while (!done && WinDisplayShown()) {
        MSG m;
        if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            WaitMessage();
            continue;
        }
        if (m.message == WM_QUIT) {
            // The quit was removed from the queue here, so it is posted again for the outer
            // message loop to end on.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
            // The coordinates are relative to m.hwnd and can be negative left of or above it; the
            // casts to SHORT keep the sign before they become screen coordinates.
            POINT pt{static_cast<SHORT>(LOWORD(m.lParam)), static_cast<SHORT>(HIWORD(m.lParam))};
            ClientToScreen(m.hwnd, &pt);
            size_t level = chain.size();
            int item = -2;
            // Searches from the innermost pop-up outwards, because later pop-ups overlap earlier
            // ones.
            for (size_t k = chain.size(); k-- > 0;)
                if ((item = itemAt(chain[k], pt)) != -2) {
                    level = k;
                    break;
                }
            if (level == chain.size()) {
                // Outside every pop-up: on another bar item, or a click that cancels.
                if (bar && (m.message == WM_LBUTTONDOWN || m.message == WM_MOUSEMOVE)) {
                    int b = MenuBarItemAt(bar, pt);
                    if (b >= 0 && b != barIndex) {
                        *barTarget = b;
                        end = End::BarItem;
                        done = true;
                        continue;
                    }
                    // Over the bar item whose menu is already open nothing changes, not even on a
                    // click.
                    if (b == barIndex) continue;
                }
                // A button release outside doesn't cancel, so letting go of the press that opened
                // the menu leaves it open.
                if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) done = true;
                continue;
            }
            const Open& o = chain[level];
            if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONDOWN) {
                // Entering another item closes the pop-ups below this level before its own
                // sub-menu opens. Staying on the same item or crossing a separator changes
                // nothing, so an open sub-menu remains.
                if (item >= 0 && hotOf(o) != item) {
                    closeTo(level + 1);
                    setHot(chain[level], item);
                    openSub(level, false);
                }
            } else if (m.message == WM_LBUTTONUP || m.message == WM_RBUTTONUP) {
                if (choose(o, item)) done = true;
            }
            continue;
        }
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
            // Keys go to the innermost pop-up, wherever the mouse is.
            Open& o = chain.back();
            switch (m.wParam) {
            case VK_ESCAPE:
                if (chain.size() > 1) closeTo(chain.size() - 1);
                else done = true;
                break;
            case VK_UP: step(o, -1); break;
            case VK_DOWN: step(o, 1); break;
            case VK_RIGHT:
                // On an item without a sub-menu, Right moves along the bar from any depth, while
                // Left does so just from the root pop-up.
                if (hotOf(o) >= 0 && GetSubMenu(o.menu, hotOf(o))) openSub(chain.size() - 1, true);
                else if (bar) {
                    end = End::BarRight;
                    done = true;
                }
                break;
            case VK_LEFT:
                if (chain.size() > 1) closeTo(chain.size() - 1);
                else if (bar) {
                    end = End::BarLeft;
                    done = true;
                }
                break;
            case VK_RETURN:
                if (hotOf(o) >= 0 && GetSubMenu(o.menu, hotOf(o))) openSub(chain.size() - 1, true);
                else if (choose(o, hotOf(o))) done = true;
                break;
            case VK_MENU:
            case VK_F10: done = true; break;
            }
            continue;
        }
        if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
            Open& o = chain.back();
            char want = static_cast<char>(toupper(static_cast<unsigned char>(m.wParam)));
            // The first match wins. A disabled match is highlighted, but choose refuses it and the
            // menu stays open.
            for (int i = 0; i < GetMenuItemCount(o.menu); ++i)
                if (!isSeparator(o.menu, i) && MnemonicOf(itemText(o.menu, i)) == want) {
                    setHot(o, i);
                    if (GetSubMenu(o.menu, i)) openSub(chain.size() - 1, true);
                    else if (choose(o, i)) done = true;
                    break;
                }
            continue;
        }
        if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) continue;
        DispatchMessage(&m);
    }
    closeTo(0);
    ReleaseCapture();
    // A message dispatched in the loop may have destroyed the former capture window, so it is
    // checked before it gets the capture back.
    if (oldCapture && IsWindow(oldCapture)) SetCapture(oldCapture);
    return end;
}

void setBarHot(HWND bar, int i) {
    g_barWindow = bar;
    g_barHot = i;
    if (IsWindow(bar)) ScreenDirtyWindow(bar);
}

}  // namespace

LRESULT PopupMenuProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCDESTROY) {
        DropControlState<PopupState>(h);
        return 0;
    }
    if (msg == WM_PAINT) {
        PaintControl(h, [&](HDC dc) { paintPopup(h, dc, ControlState<PopupState>(h)); });
        return 0;
    }
    // Claims the erase as done, since paintPopup fills the whole client area itself.
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == WM_MOUSEACTIVATE) return 3;  // MA_NOACTIVATE
    return DefWindowProc(h, msg, wParam, lParam);
}

int MenuBarHotItem(HWND top) { return top == g_barWindow ? g_barHot : -1; }

// Returns the chosen id, or 0 when the menu was left; no WM_COMMAND is sent from here.
UINT TrackMenuOnScreen(HMENU menu, UINT flags, int x, int y, HWND owner) {
    UINT chosen = 0;
    // TPM_CENTERALIGN / TPM_RIGHTALIGN: x is the pop-up's middle or its right edge.
    if (flags & (TPM_CENTERALIGN | TPM_RIGHTALIGN)) {
        SIZE size;
        itemRects(menu, &size);
        // With a 1 pixel border, a client width of 200 makes 202: right alignment moves x left by
        // 202, centring by 101. Right alignment wins if both flags are set.
        int width = size.cx + 2 * GetSystemMetrics(SM_CXBORDER);
        x -= (flags & TPM_RIGHTALIGN) ? width : width / 2;
    }
    int barTarget = -1;
    track(menu, x, y, owner, nullptr, -1, false, &chosen, &barTarget);
    return chosen;
}

void TrackMenuBar(HWND top, int index, bool keyboard) {
    HMENU bar = GetMenu(top);
    if (!bar || !WinDisplayShown()) return;
    int n = GetMenuItemCount(bar);
    if (n <= 0) return;
    SendMessage(top, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    index = std::clamp(index, 0, n - 1);
    // One pass handles one bar item. Handlers run during tracking can destroy `top`, so it is
    // checked again before each pass.
    for (int guard = 0; guard < 1000 && IsWindow(top); ++guard) {
        setBarHot(top, index);
        RECT item = MenuBarItemRect(top, index);
        HMENU sub = GetSubMenu(bar, index);
        UINT chosen = 0;
        int target = -1;
        End end;
        if (sub && isEnabled(bar, index)) {
            end = track(sub, item.left, item.bottom, top, top, index, keyboard, &chosen, &target);
        } else {
            if (!keyboard) {
                // A bar item without a sub-menu acts at once when reached by mouse; id 0 or a
                // disabled item counts as cancelled.
                if (isEnabled(bar, index) && !sub) chosen = GetMenuItemID(bar, index);
                end = chosen ? End::Chosen : End::Cancelled;
            } else {
                end = End::Cancelled;  // a command on the bar itself: Enter chooses it
                MSG m;
                while (WinDisplayShown() && IsWindow(top)) {
                    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
                        WaitMessage();
                        continue;
                    }
                    // Left and Right move along the bar; a key other than these or a usable Enter
                    // leaves `end` at Cancelled and so closes the bar.
                    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
                        if (m.wParam == VK_LEFT) end = End::BarLeft;
                        else if (m.wParam == VK_RIGHT) end = End::BarRight;
                        else if (m.wParam == VK_RETURN && isEnabled(bar, index)) {
                            chosen = GetMenuItemID(bar, index);
                            end = End::Chosen;
                        }
                        break;
                    }
                    if (m.message == WM_LBUTTONDOWN || m.message == WM_QUIT) {
                        if (m.message == WM_QUIT) PostQuitMessage(static_cast<int>(m.wParam));
                        break;
                    }
                    if (m.message != WM_KEYUP && m.message != WM_SYSKEYUP && m.message != WM_CHAR && m.message != WM_SYSCHAR)
                        DispatchMessage(&m);
                }
            }
        }
        // Adding n - 1 steps back without going negative: with 5 items, index 0 goes to (0 + 4) %
        // 5 = 4, and Right from 4 returns to 0.
        if (end == End::BarLeft) index = (index + n - 1) % n;
        else if (end == End::BarRight) index = (index + 1) % n;
        else if (end == End::BarItem) index = target;
        else {
            setBarHot(nullptr, -1);
            // setBarHot(nullptr, -1) has no window to redraw, so the old highlight needs this call
            // to disappear.
            ScreenDirtyWindow(top);
            // Posted rather than sent, so the command runs after the tracking has returned.
            if (end == End::Chosen && chosen) PostMessage(top, WM_COMMAND, chosen, 0);
            return;
        }
    }
    setBarHot(nullptr, -1);
}

}  // namespace win::user
