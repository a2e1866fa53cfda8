// Icon bars: a row, column or block of slots in a window of the class "qvVimboBar".
//
// A bar is docked (a child window glued to one side of an area of its owner) or floating
// (a pop-up owned by its owner, with an optional sizing frame and a grip strip). The bar
// keeps its slots in display order, lays them out in lines, paints them with the edge
// flags of their neighbours, scrolls them in list mode and hit-tests them. Window long 0
// of its window holds the bar.
#pragma once

#include "icons.h"

namespace vimbo {

class Tracker;

struct IconSet;

// State word.
constexpr WORD kStateLeft = 0x0001, kStateTop = 0x0002, kStateRight = 0x0004, kStateBottom = 0x0008;
constexpr WORD kStateSides = 0x000F;
constexpr WORD kStateDocked = 0x0010;
constexpr WORD kStateShown = 0x0020;
constexpr WORD kStateList = 0x0040;      // list rows with the vertical scroll bar
constexpr WORD kStateGripTop = 0x0080;   // a floating bar's grip along the top
constexpr WORD kStateSizing = 0x0100;    // the library sizes the floating window
constexpr WORD kStatePalette = 0x0200;
constexpr WORD kStateBatch = 0x0400;     // slots removed in a batch
constexpr WORD kStateRepos = 0x0800;     // a position change: hiding says nothing

// Option word.
constexpr WORD kOptMovable = 0x0001;
constexpr WORD kOptManaged = 0x0002;     // placed in the host's dock area; floating: sizing frame
constexpr WORD kOptCanFloat = 0x0004;
constexpr WORD kOptConfigurable = 0x0008;
constexpr WORD kOptPaletteScroll = 0x0010;
constexpr WORD kOptRightHighlight = 0x0040;
constexpr WORD kOptSeparatorIcons = 0x0080;
constexpr WORD kOptNoAutosave = 0x0100;
constexpr WORD kOptControlSelect = 0x0200;
constexpr WORD kOptPressShows = 0x0400;
constexpr WORD kOptPressSelects = 0x0800;
constexpr WORD kOptGrip = 0x1000;
constexpr WORD kDefaultOptions = 0x165F;

constexpr int kGrip = 10;  // grip strip thickness

class IconBar : public Object {
public:
    // A bar without window: line limit 1, spacing 0, the default options.
    static IconBar* Make(BarManager* manager, HWND owner, COLORREF background);
    // Frees the host block, removes the slots, leaves the manager, destroys the window.
    ~IconBar();

    HWND hwnd = nullptr;
    DrawObject* draw = nullptr;
    BarSlot* first = nullptr;
    WORD state = 0;
    WORD options = kDefaultOptions;
    BYTE lineLimit = 1;
    BYTE spacing = 0;
    Tracker* tracker = nullptr;
    BarManager* manager = nullptr;
    WORD stored[4] = {};  // left, top, right, bottom (screen) of the floating window
    COLORREF background = 0x808080;
    COLORREF grip = 0;
    IconSet* set = nullptr;
    WORD id = 0;
    IconBar* nextBar = nullptr;
    BarSlot* selected = nullptr;
    HANDLE hostBlock = nullptr;
    HWND owner = nullptr;

    bool Docked() const { return state & kStateDocked; }
    bool Floating() const { return !(state & kStateDocked); }
    bool Vertical() const { return state & (kStateLeft | kStateRight); }
    IconCatalogue& Catalogue() const;
    void MarkSetModified();

    // ---- Position
    bool Dock(int code);
    bool Float();
    void SetPosition(int code, bool show = true);
    void Show();
    void Hide();
    void Place();
    void Relayout();
    void ResetToPalette();
    void SetOption(WORD bit, bool on);

    // ---- Selection
    void Select(BarSlot* slot);
    bool SelectIcon(IconItem* icon);

    // ---- Slots
    void Append(BarSlot* slot);
    void InsertBefore(BarSlot* slot, BarSlot* before);  // before null: at the end
    // Links `slot` after `last`, the bar's last slot (null: the bar is empty), without walking
    // the bar; for loading a set, which renews the scroll range once at its end.
    void AppendAfter(BarSlot* slot, BarSlot* last);
    // The current icon in a new slot at `index` (the end when past the last); null without one.
    BarSlot* InsertCurrentAt(int index);
    void Unlink(BarSlot* slot);
    void RemoveAll();
    BarSlot* Hit(int x, int y) const;
    BarSlot* Last() const;
    int SlotCount() const;

    // ---- Layout (rectangles in client coordinates)
    RECT RowLayout(RECT r);
    RECT ColumnLayout(RECT r);
    void FloatingLayout(int width, int height);
    void RenewStoredRect();

    // ---- Painting and scrolling
    void Paint();
    void Repaint() { if (hwnd) InvalidateRect(hwnd, nullptr, FALSE); }
    void VScroll(int code, int pos);
    void ScrollTo(int y);
    void RenewScrollRange();

    // Window procedure of "qvVimboBar".
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static IconBar* Of(HWND hwnd);

private:
    IconBar() = default;
    bool attach(HWND window);
    void destroyWindow();
    RECT lineLayout(RECT r, bool columns);
    int minWidth() const;
    int minHeight() const;
    RECT dockArea();
    void moveSlots(BarSlot* from, int dy);
    void scrollContent(int dy);
    int scrollPos_ = 0;
};

// Registers "qvVimboBar" for `instance`; false when it fails.
bool RegisterBarClass(HINSTANCE instance);
extern const char kBarClass[];

}  // namespace vimbo
