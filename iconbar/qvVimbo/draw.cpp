/*
 * Draws for a window, or the screen, through one device context, taking positions relative to a
 * movable origin and colours instead of GDI handles. Make gets the context and the font, setUp
 * selects the standing state into it, and the drawing calls add origin_ just before GDI sees a
 * position. Brush and Pen remember the last colour to skip needless selection, so code that
 * changes the selected brush or pen another way must reset that memory, as setUp and NullBrush do.
 * Between BeginPaint and EndPaint, Visible tests against the update rectangle.
 */
#include "draw.h"

#include <algorithm>
#include <cstring>

namespace vimbo {

DrawObject* DrawObject::Make(HWND hwnd) {
    DrawObject* d = new DrawObject;
    if (!d) return nullptr;
    d->hwnd_ = hwnd;
    d->dc_ = GetDC(hwnd);
    if (!d->dc_) {
        delete d;
        return nullptr;
    }
    LOGFONT lf{};
    // A negative height asks for character height without the internal leading. At 96 dots per
    // inch this is -(96 / 16) = -6, six pixels.
    lf.lfHeight = -(GetDeviceCaps(d->dc_, LOGPIXELSY) / 16);
    lf.lfWeight = FW_NORMAL;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    strcpy(lf.lfFaceName, "Helv");
    d->font_ = CreateFontIndirect(&lf);
    d->setUp();
    return d;
}

// Runs again for a context taken over in BeginPaint, because a different context has none of the
// font, alignment or stretch mode selected here.
void DrawObject::setUp() {
    if (font_) SelectObject(dc_, font_);
    SetTextAlign(dc_, TA_LEFT | TA_TOP);
    SetStretchBltMode(dc_, COLORONCOLOR);
    brushColour_ = penColour_ = 0xFFFFFFFFu;  // chosen again on the next use
}

DrawObject::~DrawObject() {
    // The stock objects go in first because GDI cannot delete a font, brush or pen that is still
    // selected. A destroyed window took its context with it, so only the objects are deleted then.
    if (dc_ && (!hwnd_ || IsWindow(hwnd_))) {
        SelectObject(dc_, GetStockObject(DEVICE_DEFAULT_FONT));
        SelectObject(dc_, GetStockObject(WHITE_PEN));
        SelectObject(dc_, GetStockObject(WHITE_BRUSH));
        ReleaseDC(hwnd_, dc_);
    }
    if (font_) DeleteObject(font_);
    if (ownBrush_) DeleteObject(ownBrush_);
    if (ownPen_) DeleteObject(ownPen_);
}

void DrawObject::BeginPaint() {
    ::BeginPaint(hwnd_, &ps_);
    painting_ = true;
    if (ps_.hdc && ps_.hdc != dc_) {
        dc_ = ps_.hdc;
        setUp();
    }
}

void DrawObject::EndPaint() {
    if (!painting_) return;
    ::EndPaint(hwnd_, &ps_);
    painting_ = false;
}

bool DrawObject::Visible(const RECT& rc) const {
    if (!painting_) return true;
    RECT r = rc, meet;
    // The update rectangle is in client coordinates: with the origin at (24, 0), a cell from 0 to
    // 24 is tested as 24 to 48.
    OffsetRect(&r, origin_.x, origin_.y);
    return IntersectRect(&meet, &r, &ps_.rcPaint) && RectVisible(dc_, &r);
}

void DrawObject::Brush(COLORREF colour) {
    if (colour == brushColour_) return;
    int stock = colour == 0 ? BLACK_BRUSH
              : colour == 0x808080 ? GRAY_BRUSH
              : colour == 0xC0C0C0 ? LTGRAY_BRUSH
              : colour == 0xFFFFFF ? WHITE_BRUSH : -1;
    HBRUSH made = stock < 0 ? CreateSolidBrush(colour) : nullptr;
    // Select before delete: the old brush must be out of the context first. For a stock colour
    // made is null, so ownBrush_ never holds a stock brush.
    SelectObject(dc_, stock < 0 ? static_cast<HGDIOBJ>(made) : GetStockObject(stock));
    if (ownBrush_) DeleteObject(ownBrush_);
    ownBrush_ = made;
    brushColour_ = colour;
}

void DrawObject::NullBrush() {
    SelectObject(dc_, GetStockObject(NULL_BRUSH));
    // Forgets the colour, so the next Brush call selects again even for the colour used before.
    brushColour_ = 0xFFFFFFFFu;
}

void DrawObject::Pen(COLORREF colour, int style) {
    if (colour == penColour_ && style == penStyle_) return;
    HPEN made = nullptr;
    HGDIOBJ pick;
    if (style != 0) pick = made = CreatePen(style, 0, colour);
    else if (colour == 0) pick = GetStockObject(BLACK_PEN);
    else if (colour == 0xFFFFFF) pick = GetStockObject(WHITE_PEN);
    else pick = made = CreatePen(PS_SOLID, 0, colour);
    SelectObject(dc_, pick);
    if (ownPen_) DeleteObject(ownPen_);
    ownPen_ = made;
    penColour_ = colour;
    penStyle_ = style;
}

void DrawObject::MoveTo(int x, int y) { ::MoveToEx(dc_, x + origin_.x, y + origin_.y, nullptr); }
void DrawObject::LineTo(int x, int y) { ::LineTo(dc_, x + origin_.x, y + origin_.y); }
void DrawObject::Rectangle(int l, int t, int r, int b) {
    ::Rectangle(dc_, l + origin_.x, t + origin_.y, r + origin_.x, b + origin_.y);
}
void DrawObject::PatFill(int x, int y, int w, int h) { ::PatBlt(dc_, x + origin_.x, y + origin_.y, w, h, PATCOPY); }

void DrawObject::CopyBitmap(HBITMAP bitmap, int x, int y, int w, int h, int sx, int sy) {
    HDC mem = CreateCompatibleDC(dc_);
    if (!mem) return;
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(dc_, x + origin_.x, y + origin_.y, w, h, mem, sx, sy, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

void DrawObject::Text(int x, int y, const char* text, int count) {
    ::TextOut(dc_, x + origin_.x, y + origin_.y, text, count);
}

void DrawObject::Scroll(int dx, int dy) {
    ScrollWindow(hwnd_, dx, dy, nullptr, nullptr);
    UpdateWindow(hwnd_);
}

int DrawObject::SetBkMode(int mode) { return ::SetBkMode(dc_, mode); }
int DrawObject::SetRop2(int rop) { return ::SetROP2(dc_, rop); }

POINT DrawObject::SetOrigin(int x, int y) {
    POINT old = origin_;
    origin_ = {x, y};
    return old;
}

std::vector<std::pair<int, int>> BreakText(const char* text, int width,
                                           const std::function<int(const char*, int)>& extent) {
    std::vector<std::pair<int, int>> lines;
    const char* line = text;
    while (*line) {
        int end = 0;
        while (line[end]) {
            int next = end;
            while (line[next] == ' ') ++next;
            while (line[next] && line[next] != ' ') ++next;
            // Without the end > 0 test a first word that is too wide would give an empty line and
            // the loop would not advance. At 10 units a character and width 55, "ab cd ef" takes
            // "ab cd" (50), refuses the next word (80) and gives {0, 5} and {6, 2}.
            if (end > 0 && extent(line, next) >= width) break;
            end = next;
        }
        lines.emplace_back(static_cast<int>(line - text), end);
        line += end;
        if (*line == ' ') ++line;
    }
    return lines;
}

void DrawObject::TextIn(const RECT& rc, const char* text) {
    int oldMode = ::SetBkMode(dc_, TRANSPARENT);
    int len = static_cast<int>(strlen(text));
    int width = rc.right - rc.left;
    std::function<int(const char*, int)> extent = [&](const char* s, int n) { return static_cast<int>(LOWORD(GetTextExtent(dc_, s, n))); };
    if (extent(text, len) <= width) {
        int h = HIWORD(GetTextExtent(dc_, text, len));
        // a text taller than the rectangle sits at its top rather than far below it
        int room = std::max((rc.bottom - rc.top) - h, 0);
        Text(rc.left, rc.top + room / 2, text, len);
    } else {
        TEXTMETRIC tm{};
        GetTextMetrics(dc_, &tm);
        int y = rc.top;
        for (auto [start, n] : BreakText(text, width, extent)) {
            Text(rc.left, y, text + start, n);
            y += tm.tmHeight - tm.tmDescent - 1;
        }
    }
    ::SetBkMode(dc_, oldMode);
}

}  // namespace vimbo
