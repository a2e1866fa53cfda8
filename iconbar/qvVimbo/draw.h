// Drawing objects: a window's device context with the brush, pen and font the icon bar
// draws with, and an origin added to every coordinate (slots paint at (0, 0) of their
// cell). The DC is taken when the object is made and kept for its life (bar windows have
// their own DC). Brushes and pens are chosen by colour; a stock object serves where one
// exists, and the one brush and one pen the object made are deleted when replaced.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "alloc.h"

namespace vimbo {

// Where text breaks into lines of at most `width` (by `extent`): {start, length} per line.
// A line takes words, each with the spaces before it, while it stays narrower than the
// width; the first word of a line is taken even when it alone is too wide; the next line
// starts after the space the line was cut at.
std::vector<std::pair<int, int>> BreakText(const char* text, int width,
                                           const std::function<int(const char*, int)>& extent);

class DrawObject : public Object {
public:
    // hwnd 0 draws on the screen. Null when the DC or the font cannot be had.
    static DrawObject* Make(HWND hwnd);
    ~DrawObject();
    DrawObject(const DrawObject&) = delete;
    DrawObject& operator=(const DrawObject&) = delete;

    HDC Dc() const { return dc_; }
    HWND Window() const { return hwnd_; }

    // ---- Painting
    // A window whose own DC was renewed (it grew beyond its surface) hands the new one out
    // here; the object takes it over with its font.
    void BeginPaint();
    void EndPaint();
    bool Painting() const { return painting_; }
    // Outside painting always true; while painting, whether the rectangle (in object
    // coordinates) meets the update rectangle and is visible.
    bool Visible(const RECT& rc) const;

    // ---- Brushes and pens
    void Brush(COLORREF colour);
    void NullBrush();
    void Pen(COLORREF colour, int style = 0);
    HBRUSH CreatedBrush() const { return ownBrush_; }
    HPEN CreatedPen() const { return ownPen_; }

    // ---- Drawing (object coordinates)
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Line(int x0, int y0, int x1, int y1) { MoveTo(x0, y0); LineTo(x1, y1); }
    void Rectangle(int left, int top, int right, int bottom);
    void PatFill(int x, int y, int width, int height);
    void CopyBitmap(HBITMAP bitmap, int x, int y, int width, int height, int srcX = 0, int srcY = 0);
    void Text(int x, int y, const char* text, int count);
    // Text broken at spaces into the rectangle; one centred line when it fits.
    void TextIn(const RECT& rc, const char* text);
    void Scroll(int dx, int dy);
    int SetBkMode(int mode);
    int SetRop2(int rop);

    // ---- Origin
    POINT SetOrigin(int x, int y);
    void ShiftOrigin(int dx, int dy) { origin_.x += dx; origin_.y += dy; }
    POINT Origin() const { return origin_; }

private:
    DrawObject() = default;
    void setUp();
    HWND hwnd_ = nullptr;
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    bool painting_ = false;
    PAINTSTRUCT ps_{};
    COLORREF brushColour_ = 0xFFFFFFFFu;  // none chosen yet
    COLORREF penColour_ = 0xFFFFFFFFu;
    int penStyle_ = 0;
    HBRUSH ownBrush_ = nullptr;
    HPEN ownPen_ = nullptr;
    POINT origin_{0, 0};
};

}  // namespace vimbo
