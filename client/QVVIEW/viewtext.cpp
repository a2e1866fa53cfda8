// The qvView window: showing a file, scrolling, painting, resizing and fonts.
#include <cstring>
#include <memory>
#include <string>

#include "qvcommon/qvutil_import.h"
#include "qvcommon/startup.h"
#include "textcore.h"
#include "view.h"

using qvcommon::QvReportError;

namespace {

constexpr const char* kModule = "viewtext";
constexpr const char* kLibModule = "qvview";

// Reads through a DOS file handle.
struct FileSource : qvview::TextSource {
    // Closed by closeFile; the struct has no destructor that would do it.
    HFILE file = HFILE_ERROR;
    DWORD Read(DWORD pos, uint8_t* out, DWORD n) override {
        if (file == HFILE_ERROR) return 0;
        // A seek that lands anywhere but on `pos` counts as a failure, so bytes from another place
        // are not given out as the text at `pos`.
        if (_llseek(file, static_cast<LONG>(pos), 0) != static_cast<LONG>(pos)) return 0;
        UINT r = _lread(file, out, n);
        // _lread answers -1 on an error, while TextSource promises 0.
        return r == static_cast<UINT>(-1) ? 0 : r;
    }
};

// One per window, made in create and freed in destroy. The core is given a pointer to `source`, so
// both live in the same heap object.
struct View {
    char name[256] = "";  // empty: the whole text is in memory
    FileSource source;
    qvview::TextCore core;
    HFONT font = nullptr;
    // Kept at 1 or more, because layout and the column counts divide by them.
    int lineHeight = 1, charWidth = 1;
    RECT text{0, 0, 0, 0};
};

// Null before WM_CREATE has stored the pointer and after destroy has cleared it. Windows sends
// messages in both periods, so callers must test the result.
View* viewOf(HWND hwnd) {
    return hwnd && IsWindow(hwnd) ? reinterpret_cast<View*>(GetWindowLongPtr(hwnd, 0)) : nullptr;
}

void closeFile(View* v) {
    if (v->source.file != HFILE_ERROR) _lclose(v->source.file);
    v->source.file = HFILE_ERROR;
}

// Forgets the shown file: closed, and deleted when it is the client's temporary file.
void dropFile(View* v) {
    // The handle must be closed before the file is deleted. Clearing the name afterwards makes a
    // second call do nothing.
    closeFile(v);
    if (v->name[0]) qvview::DeleteIfTemporary(v->name);
    v->name[0] = 0;
}

// Measures the font in use. Rows and columns derive from the result, so a layout call has to
// follow.
void metrics(HWND hwnd, View* v) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, v->font ? static_cast<HGDIOBJ>(v->font) : GetStockObject(OEM_FIXED_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    // External leading belongs to the row height, so rows are spaced as the font asks.
    v->lineHeight = std::max(1, static_cast<int>(tm.tmHeight + tm.tmExternalLeading));
    v->charWidth = std::max(1, static_cast<int>(tm.tmAveCharWidth));
}

void layout(HWND hwnd, View* v, int columns) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    int rows = (rc.bottom - rc.top) / v->lineHeight;
    v->core.SetLayout(rows, columns);
    v->text = rc;
    // The text area ends on a whole row: with a client height of 100 and lines of 16, six rows end
    // at 96. ScrollWindow then leaves the strip below alone.
    v->text.bottom = rc.top + v->core.Rows() * v->lineHeight;
}

void showPosition(HWND hwnd, View* v) {
    // Not redrawn here; the position call that follows draws the bar once with both values.
    SetScrollRange(hwnd, SB_VERT, 0, v->core.Range(), FALSE);
    SetScrollPos(hwnd, SB_VERT, v->core.Position(), TRUE);
}

// After a move of `lines` (negative: back), scrolls the contents and updates the bar.
void moved(HWND hwnd, View* v, int lines, bool redraw) {
    // A move of a full screen or more leaves no row to reuse, so everything is repainted. A
    // smaller one shifts the pixels: 3 lines forward at height 16 moves the contents up by 48 and
    // uncovers three rows at the bottom.
    if (redraw || lines >= v->core.Rows() || -lines >= v->core.Rows()) InvalidateRect(hwnd, nullptr, TRUE);
    else if (lines) ScrollWindow(hwnd, 0, -lines * v->lineHeight, &v->text, &v->text);
    SetScrollPos(hwnd, SB_VERT, v->core.Position(), TRUE);
    // Paints the uncovered rows now instead of when the message queue runs empty.
    UpdateWindow(hwnd);
}

void scroll(HWND hwnd, View* v, int code, WORD pos) {
    qvview::TextCore& c = v->core;
    switch (code) {
    // Back answers a positive count, negated here because moved takes backward moves as negative.
    // At the top the count is 0 and nothing scrolls.
    case SB_LINEUP: moved(hwnd, v, -c.Back(1), false); break;
    case SB_LINEDOWN: moved(hwnd, v, c.Forward(1), false); break;
    // A page is one row short of the screen, so one line stays in sight; a view of one row still
    // moves by 1.
    case SB_PAGEUP: moved(hwnd, v, -c.Back(std::max(1, c.Rows() - 1)), false); break;
    case SB_PAGEDOWN: moved(hwnd, v, c.Forward(std::max(1, c.Rows() - 1)), false); break;
    // Home, End and Thumb give no distance, so the whole window is redrawn.
    case SB_TOP: c.Home(); moved(hwnd, v, 0, true); break;
    case SB_BOTTOM: c.End(); moved(hwnd, v, 0, true); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: c.Thumb(pos); moved(hwnd, v, 0, true); break;
    default: break;
    }
}

void paint(HWND hwnd, View* v) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    HGDIOBJ old = SelectObject(dc, v->font ? static_cast<HGDIOBJ>(v->font) : GetStockObject(OEM_FIXED_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    for (int k = 0; k < v->core.Shown(); ++k) {
        int y = k * v->lineHeight;
        // Rows outside the invalid area are skipped before their text is fetched, so a scroll by
        // one line does not fetch the whole screen again.
        if (y + v->lineHeight <= ps.rcPaint.top || y >= ps.rcPaint.bottom) continue;
        std::vector<char> line = v->core.LineText(k);
        if (!line.empty()) TextOut(dc, QVVIEW_MARGIN, y, line.data(), static_cast<int>(line.size()));
    }
    // The view's font must not stay selected in the DC, since it may be deleted later.
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

LRESULT create(HWND hwnd) {
    View* v = new (std::nothrow) View;
    if (!v) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        // An answer of -1 to WM_CREATE makes Windows give up creating the window.
        return -1;
    }
    SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(v));
    // Must come before layout, which divides by the line height; the column count divides by the
    // character width.
    metrics(hwnd, v);
    RECT rc;
    GetClientRect(hwnd, &rc);
    layout(hwnd, v, (rc.right - rc.left) / v->charWidth);
    v->core.SetText(nullptr, 0);
    return 0;
}

void destroy(HWND hwnd) {
    View* v = viewOf(hwnd);
    if (!v) return;
    // Cleared before the state is freed, so that a later message finds null. WM_CLOSE relies on
    // this: it calls destroy, and DestroyWindow then sends WM_DESTROY, which calls it again.
    SetWindowLongPtr(hwnd, 0, 0);
    dropFile(v);
    // Null while the stock font is in use, so the stock font is not deleted here.
    if (v->font) DeleteObject(v->font);
    delete v;
}

}  // namespace

BOOL REGISTERVIEWTEXT(HINSTANCE instance) {
    if (!instance) {
        QvReportError(kLibModule, __LINE__, QVERR_FAILURE);
        return FALSE;
    }
    WNDCLASS wc{};
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = VIEWTEXTWNDPROC;
    // Room for the View pointer that viewOf reads at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = QVVIEW_CLASS;
    return RegisterClass(&wc) != 0;
}

LRESULT VIEWTEXTWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: return create(hwnd);
    case WM_CLOSE:
        destroy(hwnd);
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY: destroy(hwnd); return 0;
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    case WM_PAINT:
        if (View* v = viewOf(hwnd)) {
            paint(hwnd, v);
            return 0;
        }
        break;
    case WM_SIZE:
        if (View* v = viewOf(hwnd)) {
            // The bar position is carried over, not a file position, and must be read before the
            // new layout replaces the old. Zero needs no move, as Home is already there.
            WORD old = v->core.Position();
            layout(hwnd, v, LOWORD(lParam) / v->charWidth);
            v->core.Home();
            // The line table was wrapped for the old columns.
            v->core.Rebuild();
            showPosition(hwnd, v);
            if (old) v->core.Thumb(old);
            SetScrollPos(hwnd, SB_VERT, v->core.Position(), TRUE);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        break;
    case WM_VSCROLL:
        if (View* v = viewOf(hwnd)) {
            // 16-bit Windows packing: the scroll code is in wParam and the thumb position in the
            // low word of lParam.
            scroll(hwnd, v, static_cast<int>(wParam), LOWORD(lParam));
            return 0;
        }
        break;
    case WM_KEYDOWN:
        if (View* v = viewOf(hwnd)) {
            switch (wParam) {
            // Keys share the scroll bar's path; the position 0 is ignored by these codes.
            case VK_UP: scroll(hwnd, v, SB_LINEUP, 0); return 0;
            case VK_DOWN: scroll(hwnd, v, SB_LINEDOWN, 0); return 0;
            case VK_PRIOR: scroll(hwnd, v, SB_PAGEUP, 0); return 0;
            case VK_NEXT: scroll(hwnd, v, SB_PAGEDOWN, 0); return 0;
            case VK_HOME: scroll(hwnd, v, SB_TOP, 0); return 0;
            case VK_END: scroll(hwnd, v, SB_BOTTOM, 0); return 0;
            default: break;
            }
        }
        break;
    default: break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

WORD SETVTFILE(HWND view, LPCSTR path) {
    View* v = viewOf(view);
    if (!v || !path) {
        QvReportError(kLibModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    HFILE f = _lopen(path, OF_READ);
    if (f == HFILE_ERROR) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    LONG size = _llseek(f, 0, 2);
    if (size < 0) {
        _lclose(f);
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    // When the same path is shown again it is only closed: dropFile would delete a temporary file
    // that has just been reopened.
    if (strcmp(v->name, path) != 0) dropFile(v);
    else closeFile(v);
    lstrcpyn(v->name, path, sizeof v->name);
    v->source.file = f;
    // True means the whole text is in the buffer, so the file is closed, and deleted if temporary,
    // at once. Otherwise the handle stays open for later reads.
    if (v->core.Open(&v->source, static_cast<DWORD>(size))) dropFile(v);
    showPosition(view, v);
    InvalidateRect(view, nullptr, TRUE);
    return 0;
}

WORD SETVTFONT(HWND view, HFONT font) {
    View* v = viewOf(view);
    if (!v) {
        QvReportError(kLibModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    WORD old = v->core.Position();
    // Setting the same font again must not delete it.
    if (v->font && v->font != font) DeleteObject(v->font);
    v->font = font;
    metrics(view, v);
    RECT rc;
    GetClientRect(view, &rc);
    layout(view, v, (rc.right - rc.left - 10) / v->charWidth);
    v->core.Home();
    v->core.Rebuild();
    showPosition(view, v);
    if (old) v->core.Thumb(old);
    SetScrollPos(view, SB_VERT, v->core.Position(), TRUE);
    InvalidateRect(view, nullptr, TRUE);
    return 0;
}

BOOL QVVIEWHOSTSTATE(HWND view, QVVIEWSTATE* out) {
    View* v = viewOf(view);
    if (!v || !out) return FALSE;
    // The two line starts bound the file range on screen; the last field tells whether text is
    // still being read from an open file.
    const qvview::TextCore& c = v->core;
    *out = QVVIEWSTATE{c.Size(), c.BufferSize(), c.SegmentSize(), static_cast<WORD>(c.Segments()),
                       static_cast<WORD>(c.Rows()), static_cast<WORD>(c.Columns()), static_cast<WORD>(c.Shown()),
                       c.Range(), c.Position(), c.LineStart(0), c.LineStart(c.Shown()),
                       v->source.file != HFILE_ERROR};
    return TRUE;
}
