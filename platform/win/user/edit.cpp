// The edit control: single-line (scrolling sideways) and multi-line (lines end with "\r\n",
// scrolling by lines), selection, limit, undo of the last change, the clipboard.
#include <algorithm>
#include <cstring>

#include "user/ctl.h"

namespace win::user {
namespace {

// Runs an edit control as one window procedure over an Edit record kept for each window. EditProc
// turns messages into calls on a few helpers: keys and mouse clicks end in setSelection, while
// typing, deleting and pasting end in replaceSelection, which records the undo state and calls
// changed to scroll, repaint and notify the parent. Lines are not stored: lineStarts works them
// out from the text whenever they are needed, and lineOf and lineEnd read that table. Painting,
// hit testing and caret placement all measure with the control's font inside formatRect, so they
// agree on where a character lies.
struct Edit {
    std::string text;
    HFONT font{};
    // Both are byte offsets into text, and either may be the larger. Equal values mean an empty
    // selection, and caret is the end that moves.
    size_t anchor = 0, caret = 0;  // selection: from anchor to caret
    size_t limit = 30000;          // Windows 3.1's default for an edit control
    bool modified = false;
    bool focus = false;
    // True from a button press until its release or the loss of focus; mouse moves extend the
    // selection only in that time.
    bool tracking = false;
    int scrollX = 0;        // single-line: pixels scrolled off on the left
    int firstLine = 0;      // multi-line: first line shown
    char password = '*';
    // The whole text as it stood before the last change, not a difference, so undo is a plain
    // swap.
    std::string undoText;
    size_t undoCaret = 0;
    bool canUndo = false;
};

// The style is read from the window at each call, so a change such as the one made by
// EM_SETREADONLY takes effect with the next message.
DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }
bool multiline(HWND h) { return styleOf(h) & ES_MULTILINE; }

size_t selStart(const Edit* e) { return std::min(e->anchor, e->caret); }
size_t selEnd(const Edit* e) { return std::max(e->anchor, e->caret); }

// Start offsets of the lines (a multi-line text breaks after each "\r\n").
std::vector<size_t> lineStarts(HWND h, const Edit* e) {
    std::vector<size_t> starts{0};
    if (!multiline(h)) return starts;
    // Written as i + 1 < size because size - 1 would wrap round for an empty text.
    for (size_t i = 0; i + 1 < e->text.size(); ++i)
        if (e->text[i] == '\r' && e->text[i + 1] == '\n') starts.push_back(i + 2);
    return starts;
}

size_t lineEnd(const Edit* e, const std::vector<size_t>& starts, size_t line) {
    if (line + 1 < starts.size()) return starts[line + 1] - 2;
    return e->text.size();
}

size_t lineOf(const std::vector<size_t>& starts, size_t pos) {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

// A DC with the control's font, for measuring.
struct Measure {
    HWND h;
    // Must stay declared before old: members are initialised in this order, and the initialiser of
    // old selects the font into dc.
    HDC dc;
    HGDIOBJ old;
    Measure(HWND hwnd, const Edit* e) : h(hwnd), dc(GetDC(hwnd)), old(SelectObject(dc, ControlFont(e->font))) {}
    ~Measure() {
        // The previous font goes back in before the DC is released, so the control's font is not
        // left selected in it.
        SelectObject(dc, old);
        ReleaseDC(h, dc);
    }
    // Width in pixels of s[from, to); an empty or reversed range counts as 0.
    int width(const std::string& s, size_t from, size_t to) const {
        if (to <= from) return 0;
        SIZE sz{};
        GetTextExtentPoint(dc, s.data() + from, static_cast<int>(to - from), &sz);
        return sz.cx;
    }
    int height() const {
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        return tm.tmHeight;
    }
};

// What is shown: the text, or the password characters.
std::string shown(HWND h, const Edit* e) {
    // The mask has exactly as many characters as the text, so offsets into one are valid in the
    // other. A multi-line control ignores ES_PASSWORD.
    if ((styleOf(h) & ES_PASSWORD) && !multiline(h)) return std::string(e->text.size(), e->password);
    return e->text;
}

// The text's rectangle in the client area. A bordered control keeps its text off the border
// as Windows does: half the narrower of the font's and the system font's average character
// width at the sides, a quarter of the lower line height above and below (measured from the
// border's outer edge, which here lies outside the client area), less where a low control
// would lose part of its line; one pixel at the sides without a border.
RECT formatRect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    if (!(styleOf(h) & WS_BORDER)) {
        rc.left += 1;
        rc.right -= 1;
        return rc;
    }
    // The state is read straight from the window's extra bytes and may be null here, in which case
    // ControlFont is given a null font.
    auto* e = reinterpret_cast<const Edit*>(GetWindowLongPtr(h, 0));
    HDC dc = GetDC(h);
    TEXTMETRIC font{}, system{};
    // Only this first call returns the DC's own font, the one to restore at the end; the second
    // SelectObject would merely return the system font.
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    GetTextMetrics(dc, &system);
    SelectObject(dc, ControlFont(e ? e->font : nullptr));
    GetTextMetrics(dc, &font);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    int border = GetSystemMetrics(SM_CXBORDER);
    // With average widths 8 and 7 and a border of 1, dx is 7 / 2 - 1 = 2. It never falls below 1,
    // the margin used without a border.
    int dx = std::max(std::min(font.tmAveCharWidth, system.tmAveCharWidth) / 2 - border, 1);
    int dy = std::max(std::min(font.tmHeight, system.tmHeight) / 4 - border, 0);
    // With line height 16 and border 1, dy starts as 16 / 4 - 1 = 3. A client height of 20 would
    // leave only 14, so dy becomes (20 - 16) / 2 = 2.
    if (rc.bottom - 2 * dy < font.tmHeight) dy = std::max(0, (static_cast<int>(rc.bottom) - font.tmHeight) / 2);  // a low control keeps a whole line
    InflateRect(&rc, -dx, -dy);
    return rc;
}

// Keeps the caret in view.
void scrollToCaret(HWND h, Edit* e) {
    Measure m(h, e);
    RECT fr = formatRect(h);
    if (multiline(h)) {
        auto starts = lineStarts(h, e);
        int line = static_cast<int>(lineOf(starts, e->caret));
        // At least one line counts as visible, however low the control is; otherwise the scrolling
        // below would put the caret's line above the first one shown.
        int visible = std::max(1, (fr.bottom - fr.top) / std::max(1, m.height()));
        if (line < e->firstLine) e->firstLine = line;
        else if (line >= e->firstLine + visible) e->firstLine = line - visible + 1;
        return;
    }
    std::string s = shown(h, e);
    int x = m.width(s, 0, e->caret);
    int room = fr.right - fr.left;
    // Jumps by a third of the width, so that some text stays visible beyond the caret and not
    // every keystroke scrolls. With room 90 and scrollX 0, a caret at x = 120 gives scrollX 120 -
    // 90 + 30 = 60, which shows it 60 pixels in.
    if (x < e->scrollX) e->scrollX = std::max(0, x - room / 3);
    else if (x > e->scrollX + room - 1) e->scrollX = x - room + room / 3;
}

// Client coordinates of the caret. They may lie outside the control when EM_LINESCROLL has moved
// the caret's line out of view.
POINT caretPoint(HWND h, Edit* e, const Measure& m) {
    RECT fr = formatRect(h);
    std::string s = shown(h, e);
    if (multiline(h)) {
        auto starts = lineStarts(h, e);
        size_t line = lineOf(starts, e->caret);
        return POINT{fr.left + m.width(s, starts[line], e->caret), fr.top + (static_cast<int>(line) - e->firstLine) * m.height()};
    }
    return POINT{fr.left + m.width(s, 0, e->caret) - e->scrollX, fr.top};
}

void placeCaret(HWND h, Edit* e) {
    // The system caret is shared between windows, so a control without the focus must not move it.
    if (!e->focus) return;
    Measure m(h, e);
    POINT p = caretPoint(h, e, m);
    SetCaretPos(p.x, p.y);
}

// The offset nearest to a point of the client area.
size_t hit(HWND h, Edit* e, int x, int y) {
    Measure m(h, e);
    RECT fr = formatRect(h);
    std::string s = shown(h, e);
    size_t from = 0, to = s.size();
    int origin = fr.left - e->scrollX;
    if (multiline(h)) {
        auto starts = lineStarts(h, e);
        int line = e->firstLine + (y - fr.top) / std::max(1, m.height());
        // A point above or below the text picks the first or last line, which lets a drag run
        // outside the control.
        line = std::clamp(line, 0, static_cast<int>(starts.size()) - 1);
        from = starts[static_cast<size_t>(line)];
        to = lineEnd(e, starts, static_cast<size_t>(line));
        origin = fr.left;
    }
    for (size_t i = from; i < to; ++i) {
        // The boundary lies in the middle of each character. With characters 10 pixels wide from
        // origin 0, x = 4 gives offset 0 and x = 5 gives offset 1; a point past the last middle
        // gives the line's end.
        int mid = origin + (m.width(s, from, i) + m.width(s, from, i + 1)) / 2;
        if (x < mid) return i;
    }
    return to;
}

// To be called once text and caret have their new values. The notifications come last, so a parent
// that queries the control while handling them finds the new state.
void changed(HWND h, Edit* e) {
    e->modified = true;
    scrollToCaret(h, e);
    InvalidateRect(h, nullptr, FALSE);
    NotifyParent(h, EN_UPDATE);
    NotifyParent(h, EN_CHANGE);
}

// Replaces the selection with `s` (cut to the limit); false when nothing could go in.
bool replaceSelection(HWND h, Edit* e, std::string s, bool keepUndo = true) {
    DWORD style = styleOf(h);
    // The case is converted before anything is cut or inserted, so typed and pasted text are
    // treated alike.
    if (style & ES_UPPERCASE) AnsiUpperBuff(s.data(), static_cast<UINT>(s.size()));
    if (style & ES_LOWERCASE) AnsiLowerBuff(s.data(), static_cast<UINT>(s.size()));
    if (!multiline(h)) {
        // A single line keeps no line breaks: the text ends at the first one.
        size_t cut = s.find_first_of("\r\n");
        if (cut != std::string::npos) s.resize(cut);
    }
    size_t a = selStart(e), b = selEnd(e);
    // The selected characters are about to go, so they count as free room. With limit 10, 9
    // characters and 3 of them selected, room is 10 - 6 = 4. The inner min gives 0 instead of
    // wrapping round when the text is already over the limit.
    size_t room = e->limit - std::min(e->limit, e->text.size() - (b - a));
    bool full = s.size() > room;
    if (full) s.resize(room);
    // Nothing to insert and nothing to delete: returning here leaves the undo record and the
    // modified flag alone. An empty s with a selection goes on and deletes it.
    if (s.empty() && a == b) {
        if (full) NotifyParent(h, EN_MAXTEXT);
        return false;
    }
    // Must come before the text is replaced. There is one level of undo, so each change overwrites
    // the record of the one before.
    if (keepUndo) {
        e->undoText = e->text;
        e->undoCaret = e->caret;
        e->canUndo = true;
    }
    e->text.replace(a, b - a, s);
    // The selection collapses behind the inserted text before changed scrolls to the caret.
    e->anchor = e->caret = a + s.size();
    changed(h, e);
    if (full) NotifyParent(h, EN_MAXTEXT);
    return true;
}

// Offsets past the end are cut to the text's length. Anchor and caret keep their order, so a
// selection made backwards still grows from its anchor.
void setSelection(HWND h, Edit* e, size_t anchor, size_t caret) {
    e->anchor = std::min(anchor, e->text.size());
    e->caret = std::min(caret, e->text.size());
    scrollToCaret(h, e);
    placeCaret(h, e);
    // The whole control is repainted, since the highlight may have changed on lines far from the
    // caret.
    InvalidateRect(h, nullptr, FALSE);
}

void paint(HWND h, HDC dc, Edit* e) {
    RECT rc;
    GetClientRect(h, &rc);
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(e->font));
    HBRUSH bg = ControlColors(h, dc, CTLCOLOR_EDIT);
    FillRect(dc, &rc, bg);
    bool enabled = IsWindowEnabled(h);
    // The colours are read back only after ControlColors has been given the DC, so any set there
    // are used. A disabled control takes the system's grey for its text instead.
    COLORREF ink = enabled ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
    COLORREF paper = GetBkColor(dc);
    std::string s = shown(h, e);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    RECT fr = formatRect(h);
    auto starts = lineStarts(h, e);
    // Without the focus the selection is kept but not highlighted, unless ES_NOHIDESEL asks for
    // it.
    bool showSel = e->focus || (styleOf(h) & ES_NOHIDESEL);
    size_t sa = selStart(e), sb = selEnd(e);
    SetBkMode(dc, OPAQUE);
    for (size_t line = multiline(h) ? static_cast<size_t>(e->firstLine) : 0; line < starts.size(); ++line) {
        int y = fr.top + (static_cast<int>(line) - (multiline(h) ? e->firstLine : 0)) * tm.tmHeight;
        if (y >= fr.bottom) break;
        size_t from = starts[line], to = lineEnd(e, starts, line);
        int x = fr.left - (multiline(h) ? 0 : e->scrollX);
        // Three runs: before, inside and after the selection.
        size_t cuts[4] = {from, std::clamp(sa, from, to), std::clamp(sb, from, to), to};
        // A line from 0 to 4 with selection 2 to 6 gives cuts 0, 2, 4, 4: a plain run, a
        // highlighted run and an empty one, which is skipped. A line wholly outside the selection
        // comes out as a single plain run.
        for (int run = 0; run < 3; ++run) {
            size_t a = cuts[run], b = cuts[run + 1];
            if (b <= a) continue;
            bool sel = run == 1 && showSel;
            SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
            SetBkColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHT) : paper);
            SIZE sz{};
            GetTextExtentPoint(dc, s.data() + a, static_cast<int>(b - a), &sz);
            // Clipped to the format rectangle, so scrolled text and a partly visible last line
            // stay out of the margins. x advances by the full width even where a run is clipped
            // away.
            RECT clip{std::max(x, fr.left), y, std::min(x + sz.cx, fr.right), std::min(y + tm.tmHeight, fr.bottom)};
            if (!IsRectEmpty(&clip)) ExtTextOut(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &clip, s.data() + a, static_cast<UINT>(b - a), nullptr);
            x += sz.cx;
        }
    }
    SelectObject(dc, oldFont);
}

// Skips the spaces before p, then the word before them, and returns that word's start. In "one
// two", offset 4 leads to 0.
size_t wordLeft(const std::string& s, size_t p) {
    while (p > 0 && s[p - 1] == ' ') --p;
    while (p > 0 && s[p - 1] != ' ') --p;
    return p;
}
// Skips the rest of the word and the spaces after it, landing on the next word's start. In "one
// two", offset 0 leads to 5.
size_t wordRight(const std::string& s, size_t p) {
    while (p < s.size() && s[p] != ' ') ++p;
    while (p < s.size() && s[p] == ' ') ++p;
    return p;
}

// Movement keys only choose the offset in to, which is applied once at the end. The editing and
// clipboard keys return earlier, as they set the selection themselves.
void key(HWND h, Edit* e, UINT vk) {
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    auto starts = lineStarts(h, e);
    size_t line = lineOf(starts, e->caret);
    size_t to = e->caret;
    bool readOnly = styleOf(h) & ES_READONLY;
    auto lineCol = [&](size_t target) {
        // The same column in another line, by characters.
        size_t col = e->caret - starts[line];
        // In a shorter line the caret stops at its end: from column 6, a line "xy" gives column 2.
        return std::min(starts[target] + col, lineEnd(e, starts, target));
    };
    switch (vk) {
    case VK_LEFT:
        // Without Shift, a selection collapses to its near edge instead of moving the caret by
        // one. Otherwise "\r\n" is crossed as one unit, so the caret does not stop between the two
        // characters.
        if (!shift && selStart(e) != selEnd(e)) to = selStart(e);
        else if (to > 0) to = ctrl ? wordLeft(e->text, to) : (to >= 2 && e->text.compare(to - 2, 2, "\r\n") == 0 ? to - 2 : to - 1);
        break;
    case VK_RIGHT:
        if (!shift && selStart(e) != selEnd(e)) to = selEnd(e);
        else if (to < e->text.size()) to = ctrl ? wordRight(e->text, to) : (e->text.compare(to, 2, "\r\n") == 0 ? to + 2 : to + 1);
        break;
    case VK_HOME: to = ctrl ? 0 : starts[line]; break;
    case VK_END: to = ctrl ? e->text.size() : lineEnd(e, starts, line); break;
    case VK_UP: if (line > 0) to = lineCol(line - 1); break;
    case VK_DOWN: if (line + 1 < starts.size()) to = lineCol(line + 1); break;
    case VK_DELETE:
        if (readOnly) return;
        if (shift) SendMessage(h, WM_CUT, 0, 0);
        else {
            // With no selection, the next character, or a whole line break, is selected first and
            // then deleted. At the end of the text nothing gets selected, and replaceSelection
            // does nothing.
            if (selStart(e) == selEnd(e)) e->caret = std::min(e->text.size(), e->caret + (e->text.compare(e->caret, 2, "\r\n") == 0 ? 2 : 1));
            replaceSelection(h, e, "");
        }
        return;
    case VK_INSERT:
        if (shift && !readOnly) SendMessage(h, WM_PASTE, 0, 0);
        else if (ctrl) SendMessage(h, WM_COPY, 0, 0);
        return;
    default: return;
    }
    // Shift leaves the anchor in place and so extends the selection; without it both ends meet at
    // the new offset.
    setSelection(h, e, shift ? e->anchor : to, to);
}

void character(HWND h, Edit* e, char c) {
    if (styleOf(h) & ES_READONLY) return;
    if (c == '\b') {
        // Backspace selects backwards by moving the anchor, taking "\r\n" as one unit. At offset 0
        // the selection stays empty and nothing happens.
        if (selStart(e) == selEnd(e) && e->caret > 0)
            e->anchor = e->caret - (e->caret >= 2 && e->text.compare(e->caret - 2, 2, "\r\n") == 0 ? 2 : 1);
        replaceSelection(h, e, "");
        return;
    }
    // Enter is stored as the pair that lineStarts looks for; a single-line control drops it.
    if (c == '\r') {
        if (multiline(h)) replaceSelection(h, e, "\r\n");
        return;
    }
    // Ctrl with C, V, X and Z arrives as the control codes 3, 22, 24 and 26.
    if (c == 3) SendMessage(h, WM_COPY, 0, 0);
    else if (c == 22) SendMessage(h, WM_PASTE, 0, 0);
    else if (c == 24) SendMessage(h, WM_CUT, 0, 0);
    else if (c == 26) SendMessage(h, EM_UNDO, 0, 0);
    // This also ends the four shortcuts above, so their codes are not inserted as text.
    if (static_cast<unsigned char>(c) < 32 && c != '\t') return;
    if (c == '\t' && !multiline(h)) return;
    replaceSelection(h, e, std::string(1, c));
}

void copySelection(HWND h, Edit* e) {
    // Password text never reaches the clipboard.
    if (selStart(e) == selEnd(e) || (styleOf(h) & ES_PASSWORD)) return;
    std::string s = e->text.substr(selStart(e), selEnd(e) - selStart(e));
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, s.size() + 1);
    if (!g) return;
    memcpy(GlobalLock(g), s.c_str(), s.size() + 1);
    GlobalUnlock(g);
    if (OpenClipboard(h)) {
        EmptyClipboard();
        // From here on the block belongs to the clipboard and must not be freed. Only when the
        // clipboard could not be opened is it still ours to free.
        SetClipboardData(CF_TEXT, g);
        CloseClipboard();
    } else {
        GlobalFree(g);
    }
}

void paste(HWND h, Edit* e) {
    if (!OpenClipboard(h)) return;
    if (HANDLE g = GetClipboardData(CF_TEXT)) {
        auto* p = static_cast<const char*>(GlobalLock(g));
        // The length stops at the terminator or at the block's size, so a block without a
        // terminator is not read past its end. The string is a copy, made while the block is
        // locked.
        if (p) replaceSelection(h, e, std::string(p, strnlen(p, GlobalSize(g))));
        GlobalUnlock(g);
    }
    CloseClipboard();
}

}  // namespace

LRESULT EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before ControlState is called, so no pointer to the state is held while it is
    // dropped.
    if (msg == WM_NCDESTROY) {
        DropControlState<Edit>(h);
        return 0;
    }
    Edit* e = ControlState<Edit>(h);
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The name may be a resource number instead of a pointer, and must not be read as a string
        // then.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) e->text = cs->lpszName;
        return TRUE;
    }
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        auto* m = reinterpret_cast<const MSG*>(lParam);
        // All keys are claimed only while Enter is being asked about, so Tab and Escape keep their
        // meaning in a dialog.
        if (multiline(h) && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN && (styleOf(h) & ES_WANTRETURN))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETTEXT:
        e->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        if (e->text.size() > e->limit) e->text.resize(e->limit);
        // Offsets and scrolling refer to the old text and are reset with it. The undo record goes
        // too, and a text set by the program does not count as modified.
        e->anchor = e->caret = 0;
        e->scrollX = e->firstLine = 0;
        e->modified = false;
        e->canUndo = false;
        InvalidateRect(h, nullptr, FALSE);
        NotifyParent(h, EN_UPDATE);
        NotifyParent(h, EN_CHANGE);
        return TRUE;
    case WM_GETTEXT: {
        int size = static_cast<int>(wParam);
        auto* out = reinterpret_cast<LPSTR>(lParam);
        if (!out || size <= 0) return 0;
        // Copies at most size - 1 characters and a terminator, so the length returned may be less
        // than the text's.
        lstrcpyn(out, e->text.c_str(), size);
        return lstrlen(out);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(e->text.size());
    case WM_SETFONT:
        e->font = reinterpret_cast<HFONT>(wParam);
        if (lParam) InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(e->font);
    case WM_PAINT: PaintControl(h, [&](HDC dc) { paint(h, dc, e); }); return 0;
    // Reported as done because paint fills the whole client area itself; erasing first would only
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFOCUS: {
        // The order matters: placeCaret does nothing until focus is set, the caret must exist
        // before it is positioned, and a new caret stays hidden until ShowCaret.
        e->focus = true;
        Measure m(h, e);
        CreateCaret(h, nullptr, 1, m.height());
        placeCaret(h, e);
        ShowCaret(h);
        InvalidateRect(h, nullptr, FALSE);
        NotifyParent(h, EN_SETFOCUS);
        return 0;
    }
    case WM_KILLFOCUS:
        e->focus = false;
        e->tracking = false;
        DestroyCaret();
        InvalidateRect(h, nullptr, FALSE);
        NotifyParent(h, EN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The focus comes first, so that setSelection can already place the caret.
        SetFocus(h);
        // The casts to SHORT keep the sign: with the mouse captured, a point left of or above the
        // control has negative coordinates.
        size_t p = hit(h, e, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
        if (msg == WM_LBUTTONDBLCLK) {
            // Takes the word and the spaces behind it: in "one two three", offset 5 selects 4 to
            // 8, "two ".
            setSelection(h, e, wordLeft(e->text, p), wordRight(e->text, p));
            return 0;
        }
        setSelection(h, e, (wParam & MK_SHIFT) ? e->anchor : p, p);
        e->tracking = true;
        SetCapture(h);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (e->tracking)
            setSelection(h, e, e->anchor, hit(h, e, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))));
        return 0;
    case WM_LBUTTONUP:
        if (e->tracking) {
            e->tracking = false;
            ReleaseCapture();
        }
        return 0;
    case WM_KEYDOWN: key(h, e, static_cast<UINT>(wParam)); return 0;
    case WM_CHAR: character(h, e, static_cast<char>(wParam)); return 0;
    case WM_CUT:
        if (styleOf(h) & ES_READONLY) return 0;
        copySelection(h, e);
        replaceSelection(h, e, "");
        return 0;
    case WM_COPY: copySelection(h, e); return 0;
    case WM_PASTE:
        if (!(styleOf(h) & ES_READONLY)) paste(h, e);
        return 0;
    case WM_CLEAR:
        if (!(styleOf(h) & ES_READONLY)) replaceSelection(h, e, "");
        return 0;
    case WM_UNDO:
    case EM_UNDO: {
        if (!e->canUndo) return FALSE;
        // Swapping leaves the undone text in the record, so a second undo brings it back.
        std::swap(e->text, e->undoText);
        std::swap(e->caret, e->undoCaret);
        e->caret = std::min(e->caret, e->text.size());
        e->anchor = e->caret;
        changed(h, e);
        return TRUE;
    }
    case EM_CANUNDO: return e->canUndo;
    case EM_EMPTYUNDOBUFFER: e->canUndo = false; return 0;
    // The low word is always the smaller offset, so the caller cannot tell which end holds the
    // caret.
    case EM_GETSEL: return MAKELONG(static_cast<WORD>(selStart(e)), static_cast<WORD>(selEnd(e)));
    case EM_SETSEL: {
        WORD a = LOWORD(lParam), b = HIWORD(lParam);
        if (a == 0xFFFF) {  // no selection: the caret stays
            setSelection(h, e, e->caret, e->caret);
            return TRUE;
        }
        // An end of 0xFFFF means the end of the text, so 0 and 0xFFFF together select everything.
        size_t from = std::min<size_t>(a, e->text.size()), to = b == 0xFFFF ? e->text.size() : std::min<size_t>(b, e->text.size());
        setSelection(h, e, from, to);
        return TRUE;
    }
    case EM_REPLACESEL:
        replaceSelection(h, e, lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
        return 0;
    case EM_LIMITTEXT:
        // Zero asks for the largest limit. A text already longer is not cut; it just cannot grow.
        e->limit = wParam ? std::min<size_t>(wParam, 65535) : 65535;
        return 0;
    case EM_GETMODIFY: return e->modified;
    case EM_SETMODIFY: e->modified = wParam != 0; return 0;
    case EM_GETLINECOUNT: return static_cast<LRESULT>(lineStarts(h, e).size());
    case EM_LINEINDEX: {
        auto starts = lineStarts(h, e);
        int line = static_cast<int>(static_cast<SHORT>(wParam));
        // A negative line number, usually -1, asks for the line with the caret. A line past the
        // last one gives -1.
        if (line < 0) line = static_cast<int>(lineOf(starts, e->caret));
        return static_cast<size_t>(line) < starts.size() ? static_cast<LRESULT>(starts[static_cast<size_t>(line)]) : -1;
    }
    case EM_LINEFROMCHAR: {
        auto starts = lineStarts(h, e);
        int pos = static_cast<int>(static_cast<SHORT>(wParam));
        return static_cast<LRESULT>(lineOf(starts, pos < 0 ? selStart(e) : std::min<size_t>(static_cast<size_t>(pos), e->text.size())));
    }
    case EM_LINELENGTH: {
        auto starts = lineStarts(h, e);
        int pos = static_cast<int>(static_cast<SHORT>(wParam));
        // The argument is a character offset, not a line number. A negative one stands for the
        // line where the selection starts.
        size_t line = lineOf(starts, pos < 0 ? selStart(e) : std::min<size_t>(static_cast<size_t>(pos), e->text.size()));
        return static_cast<LRESULT>(lineEnd(e, starts, line) - starts[line]);
    }
    case EM_GETLINE: {
        auto starts = lineStarts(h, e);
        auto* out = reinterpret_cast<LPSTR>(lParam);
        if (!out || wParam >= starts.size()) return 0;
        // The caller puts the buffer's size in its first word, which must be read before the text
        // overwrites it. No terminator is added; the count returned is the only mark of the end.
        WORD room;
        memcpy(&room, out, sizeof room);
        size_t n = std::min<size_t>(room, lineEnd(e, starts, wParam) - starts[wParam]);
        memcpy(out, e->text.data() + starts[wParam], n);
        return static_cast<LRESULT>(n);
    }
    case EM_GETFIRSTVISIBLELINE: return multiline(h) ? e->firstLine : 0;
    case EM_LINESCROLL:
        if (multiline(h)) {
            int lines = static_cast<SHORT>(LOWORD(lParam));
            int count = static_cast<int>(lineStarts(h, e).size());
            // The last line can be scrolled up to the top but not out of view. The caret keeps its
            // offset and is not scrolled back into view.
            e->firstLine = std::clamp(e->firstLine + lines, 0, std::max(0, count - 1));
            InvalidateRect(h, nullptr, FALSE);
            placeCaret(h, e);
        }
        return TRUE;
    case EM_SETREADONLY: {
        DWORD style = styleOf(h);
        SetWindowLong(h, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
        return TRUE;
    }
    case EM_SETPASSWORDCHAR:
        e->password = static_cast<char>(wParam);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case EM_GETPASSWORDCHAR: return static_cast<unsigned char>(e->password);
    case EM_GETRECT: {
        if (auto* r = reinterpret_cast<LPRECT>(lParam)) *r = formatRect(h);
        return 0;
    }
    case EM_SETRECT:
    case EM_SETRECTNP:
    case EM_SETTABSTOPS:
        return TRUE;
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace win::user
