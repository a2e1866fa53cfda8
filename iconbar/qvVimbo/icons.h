// Icons, slots and the icon catalogue.
//
// An icon is a built-in icon (a bitmap of an icon library and a command id the host acts
// on; id 0 is a separator) or a user icon (a bitmap file and a command string). All icons of
// a manager live in its catalogue, built-in icons first, then user icons. A bar shows icons
// through slots; the slots of one icon are chained newest first. Bitmaps are loaded when
// first needed and dropped when no slot shows the icon any more.
#pragma once

#include "draw.h"
#include "file.h"

namespace vimbo {

class IconBar;
class IconCatalogue;
class BarManager;
struct BarSlot;

constexpr size_t kDescriptionField = 121;

// Icon kind and state bits.
constexpr BYTE kKindUser = 0x1;
constexpr BYTE kKindLatching = 0x2;
constexpr WORD kIconUser = 0x1;
constexpr WORD kIconLatched = 0x2;
constexpr WORD kIconPressed = 0x4;
constexpr WORD kIconHidden = 0x8;  // from a library's second table: not in the palette

// Paint edge flags.
constexpr WORD kEdgePrevSeparator = 0x1;
constexpr WORD kEdgeNextSeparator = 0x2;
constexpr WORD kEdgeFirst = 0x4;
constexpr WORD kEdgeLast = 0x8;

class IconItem : public Object {
public:
    IconItem* next = nullptr;
    BarSlot* firstSlot = nullptr;
    BYTE kind = 0;
    IconCatalogue* catalogue = nullptr;
    WORD state = 0;
    char description[kDescriptionField] = {};
    // The loaded bitmap (null when not loaded) and its size.
    HBITMAP bitmap = nullptr;
    WORD width = 0, height = 0;

    // Destroys its slots, drops its bitmap and leaves the catalogue.
    virtual ~IconItem();
    virtual WORD IsSeparator() const = 0;
    // It is loaded again when next needed.
    virtual void DropBitmap();
    // At (0, 0) of `draw` (the slot's origin).
    virtual void Paint(DrawObject& draw, IconBar& bar, WORD edges) = 0;
    virtual WORD Width() = 0;
    virtual WORD Height() = 0;
    virtual HBITMAP Bitmap() = 0;

    bool IsUser() const { return kind & kKindUser; }
    bool IsLatching() const { return kind & kKindLatching; }
    void SetDescription(const char* text) { CopyField(description, sizeof description, text); }
    // Invalidates every slot that shows the icon.
    void RepaintSlots();

protected:
    explicit IconItem(IconCatalogue* cat) : catalogue(cat) {}
    // Plain or sunken (latched or pressed) bitmap of w x h at (0, 0).
    void PaintBitmap(DrawObject& draw, HBITMAP bitmap, int w, int h);
};

class BuiltinIcon : public IconItem {
public:
    static BuiltinIcon* Make(IconCatalogue* cat, HINSTANCE library, WORD bitmapId, WORD commandId);
    WORD IsSeparator() const override { return commandId == 0; }
    void Paint(DrawObject& draw, IconBar& bar, WORD edges) override;
    WORD Width() override { return Bitmap() ? width : 0; }
    WORD Height() override { return Bitmap() ? height : 0; }
    HBITMAP Bitmap() override;

    HINSTANCE library = nullptr;
    bool libraryOwned = false;  // never set for icons
    WORD bitmapId = 0;
    WORD commandId = 0;

private:
    using IconItem::IconItem;
};

class UserIcon : public IconItem {
public:
    // Null when out of memory. Names and commands are kept lower-cased.
    static UserIcon* Make(IconCatalogue* cat, const char* file, const char* command, const char* description);
    WORD IsSeparator() const override { return 0; }
    void Paint(DrawObject& draw, IconBar& bar, WORD edges) override;
    WORD Width() override;
    WORD Height() override;
    HBITMAP Bitmap() override;
    void SetFile(const char* name) { LowerCopy(file, sizeof file, name); }
    void SetCommand(const char* text) { LowerCopy(command, sizeof command, text); }
    bool FileOpens() const { return Exists(file); }

    char file[kPathField] = {};
    char command[kPathField] = {};

private:
    using IconItem::IconItem;
};

// Slot flags.
constexpr WORD kSlotPressed = 0x01;
constexpr WORD kSlotListRow = 0x02;
constexpr WORD kSlotPlain = 0x04;
constexpr WORD kSlotHighlight = 0x08;
constexpr WORD kSlotDropRight = 0x10;
constexpr WORD kSlotDropLeft = 0x20;

struct BarSlot : Object {
    BarSlot* nextSameIcon = nullptr;
    BarSlot* prevSameIcon = nullptr;  // the icon's slots are a doubly linked list: detached in one step
    BarSlot* nextInBar = nullptr;
    int x = 0, y = 0;
    IconItem* icon = nullptr;
    WORD flags = 0;
    IconBar* bar = nullptr;
    WORD rightGap = 0, bottomGap = 0;

    // A slot of `bar` showing `icon` (linked into the icon's chain, not yet into the bar).
    static BarSlot* Make(IconBar* bar, IconItem* icon);
    // Leaves the icon (the last slot drops its bitmap) and the bar.
    ~BarSlot();
    void Attach(IconItem* to);
    void Detach();
    // The cell without gaps.
    RECT Rect() const;
    // The cell for hits and repaints: list rows reach the bar's right edge.
    RECT HitRect() const;
    void Repaint();
    void Paint(DrawObject& draw, WORD edges);
};

// Catalogue enumeration filters.
enum class IconFilter { All, Palette, User, Builtin };

class IconCatalogue : public Object {
public:
    static IconCatalogue* Make(BarManager* manager);
    ~IconCatalogue();

    BarManager* manager = nullptr;
    HINSTANCE library = nullptr;  // the current icon library
    bool libraryOwned = false;
    IconItem* first = nullptr;
    IconItem* current = nullptr;
    WORD cellWidth = 0, cellHeight = 0;  // 0 means 24
    char bitmapDir[kPathField] = {};
    DirScan scan;
    char scanExt[4] = "bmp";
    WORD separatorWidth = 8, separatorHeight = 8;

    WORD CellWidth() const { return cellWidth ? cellWidth : 24; }
    WORD CellHeight() const { return cellHeight ? cellHeight : 24; }

    // ---- Lists
    IconItem* Next(const IconItem* after, IconFilter filter) const;
    void InsertBuiltin(IconItem* icon);  // after the last built-in icon
    void AppendUser(IconItem* icon);
    void Unlink(IconItem* icon);

    // ---- Lookups (library 0 = the current library)
    BuiltinIcon* FindBuiltin(HINSTANCE lib, WORD commandId) const;
    UserIcon* FindUser(const char* file, const char* command) const;
    UserIcon* FindUserByFile(const char* file) const;
    // Moves every slot of `from` to `to`, marks the sets concerned modified, repaints.
    void Replace(IconItem* from, IconItem* to);

    // ---- Cell size from the host, else from the icon size code
    void SetCellSize(WORD sizeCode);

    // ---- Bitmaps
    void DropBuiltinBitmaps();
    void DropUnshownBitmaps();
    void ReloadUserBitmaps(const char* file);
    // The host's packed DIB written to the user icon's bitmap file; then every user icon of
    // that file drops its bitmap and repaints. False (the old file kept) on any failure.
    bool SetUserBitmap(UserIcon* icon, void* dib);

    // ---- User icons from files
    // Appended when its file opens, else destroyed: null.
    UserIcon* AddUserForFile(const char* path, const char* command = "", const char* description = "");
    void ScanBitmapDirectory();
    // The catalogue file: magic "PRQMGR", count, records of 82 + 82 + 121 bytes.
    void ReadCatalogue(VimboFile& file);  // after the magic
    bool WriteCatalogue(const char* path) const;
    // A name without drive letter in the bitmap directory.
    void InBitmapDirectory(char* name, size_t size) const;

    // ---- Icon libraries
    bool LoadLibrary(const char* path, WORD firstTable);

private:
    IconCatalogue() = default;
    bool readTable(HINSTANCE lib, std::vector<BuiltinIcon*>& stale, WORD id, bool palette);
};

// Names match when equal, or when exactly one has a drive letter and its name part equals
// the other whole.
bool NamesMatch(const char* a, const char* b);

constexpr size_t kCatalogueRecord = 82 + 82 + 121;

}  // namespace vimbo
