// Press and drag tracking: one record per bar from a button going down to it going up.
//
// The record keeps the mechanics (capture, the pressed slot, latching shown only while the
// pointer is over the slot, the drag of an icon image or of a floating bar's outline); the
// bar's manager decides through its press and release policies what a press means.
#pragma once

#include "bar.h"

namespace vimbo {

// Tracking flags.
constexpr BYTE kTrackLeft = 0x01;
constexpr BYTE kTrackRight = 0x02;
constexpr BYTE kTrackControl = 0x04;   // icon drag
constexpr BYTE kTrackMayDrag = 0x08;   // a move of more than 4 pixels drags the bar
constexpr BYTE kTrackDragging = 0x10;
constexpr BYTE kTrackLatched = 0x20;   // this press latched a latching icon
constexpr BYTE kTrackReleased = 0x40;  // this press released one
constexpr BYTE kTrackDone = 0x80;

// The icon's image following the pointer over the screen, with what it covers saved.
class IconDrag : public Object {
public:
    static IconDrag* Make(IconBar* bar, BarSlot* slot, POINT press);
    ~IconDrag();
    void MoveTo(int x, int y);  // bar client coordinates
    void Remove();
    POINT ScreenPos() const { return pos_; }

private:
    IconDrag() = default;
    void restore();
    void moveOverlapping(const RECT& from, const RECT& to);
    IconBar* bar_ = nullptr;
    POINT last_{};
    HBITMAP icon_ = nullptr;
    POINT hot_{};
    int w_ = 0, h_ = 0;
    HDC screen_ = nullptr;
    HBITMAP saved_ = nullptr;
    HDC mem_ = nullptr;
    POINT pos_{};
    bool shown_ = false;
};

// The dotted outline of a floating bar, drawn and erased with XOR on the screen.
class FrameDrag : public Object {
public:
    static FrameDrag* Make(IconBar* bar, POINT press);
    ~FrameDrag();
    void Draw();
    void MoveTo(int x, int y);  // bar client coordinates
    POINT Pos() const { return pos_; }

private:
    FrameDrag() = default;
    POINT pos_{};
    DrawObject* draw_ = nullptr;
    POINT hot_{};
    int w_ = 0, h_ = 0;
    IconBar* bar_ = nullptr;
};

class Tracker : public Object {
public:
    // Mouse input of a bar (mode: kTrackLeft, kTrackLeft | kTrackControl, kTrackRight).
    static void ButtonDown(IconBar* bar, int x, int y, BYTE mode);
    static void Moved(IconBar* bar, int x, int y);
    static void ButtonUp(IconBar* bar, int x, int y, BYTE button);

    ~Tracker();
    // The slot is going away.
    void Forget(BarSlot* slot) { if (slot_ == slot) slot_ = nullptr; }

    BYTE flags = 0;
    POINT press{};
    IconDrag* iconDrag = nullptr;
    FrameDrag* frame = nullptr;
    BarSlot* slot_ = nullptr;
    BarManager* manager = nullptr;
    IconBar* bar = nullptr;

private:
    Tracker() = default;
    bool pressAt(int x, int y);
    void moveTo(int x, int y);
    bool releaseAt(int x, int y);
    void setLatched(bool down);
};

}  // namespace vimbo
