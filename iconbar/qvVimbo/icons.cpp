/*
 * Keeps the icons that can stand on a bar and the slots that show them, as linked lists running
 * through the objects themselves. An icon heads the chain of its slots and the catalogue heads the
 * list of icons; destructors take an object out of its lists, which the deleting loops rely on.
 * Bitmaps are loaded when first asked for and dropped when the last slot leaves the icon. User
 * icons come from a directory scan or from fixed-size catalogue records, and those with a command
 * or description are written back.
 */
#include "icons.h"

#include <cstring>

#include "bar.h"
#include "bmp.h"
#include "manager.h"

namespace vimbo {

namespace {
bool hasDrive(const char* s) { return s[0] && s[1] == ':'; }

// Ends because each slot's destructor detaches it, which moves firstSlot on to the next one.
void destroySlots(IconItem* icon) {
    while (icon->firstSlot) delete icon->firstSlot;
}
}  // namespace

bool NamesMatch(const char* a, const char* b) {
    if (strcmp(a, b) == 0) return true;
    // A full path matches a bare name: "c:\icons\a.bmp" and "a.bmp" do, but "icons\a.bmp" does
    // not, since the side without a drive is compared whole. Two different names that both have a
    // drive, or both lack one, never match.
    if (hasDrive(a) == hasDrive(b)) return false;
    const char* withDrive = hasDrive(a) ? a : b;
    const char* other = hasDrive(a) ? b : a;
    return strcmp(NamePart(withDrive), other) == 0;
}

// ---- Icons -------------------------------------------------------------------------------------

IconItem::~IconItem() {
    destroySlots(this);
    DropBitmap();
    if (catalogue) {
        if (catalogue->current == this) catalogue->current = nullptr;
        catalogue->Unlink(this);
    }
}

void IconItem::DropBitmap() {
    if (bitmap) DeleteObject(bitmap);
    bitmap = nullptr;
    width = height = 0;
}

void IconItem::RepaintSlots() {
    for (BarSlot* s = firstSlot; s; s = s->nextSameIcon) s->Repaint();
}

void IconItem::PaintBitmap(DrawObject& d, HBITMAP bm, int w, int h) {
    if (!(state & (kIconLatched | kIconPressed))) {
        d.CopyBitmap(bm, 0, 0, w, h);
        return;
    }
    // sunken: the picture moves down and right inside a grey and light grey frame
    d.CopyBitmap(bm, 2, 2, w - 3, h - 3);
    d.Pen(0x808080);
    d.Line(w - 1, 0, 0, 0);
    d.LineTo(0, h);
    d.Pen(0xC0C0C0);
    d.Line(w - 1, 1, 1, 1);
    d.LineTo(1, h - 1);
    d.Line(1, h - 2, w - 2, h - 2);
    d.LineTo(w - 2, 0);
    d.Line(1, h - 1, w - 1, h - 1);
    d.LineTo(w - 1, 0);
}

BuiltinIcon* BuiltinIcon::Make(IconCatalogue* cat, HINSTANCE library, WORD bitmapId, WORD commandId) {
    BuiltinIcon* icon = new BuiltinIcon(cat);
    if (!icon) return nullptr;
    icon->library = library;
    icon->bitmapId = bitmapId;
    icon->commandId = commandId;
    return icon;
}

HBITMAP BuiltinIcon::Bitmap() {
    if (!bitmap && library) {
        bitmap = LoadBitmap(library, MAKEINTRESOURCE(bitmapId));
        BITMAP info{};
        if (bitmap && GetObject(bitmap, sizeof info, &info)) {
            width = static_cast<WORD>(info.bmWidth);
            height = static_cast<WORD>(info.bmHeight);
        }
    }
    return bitmap;
}

void BuiltinIcon::Paint(DrawObject& d, IconBar& bar, WORD edges) {
    if (!IsSeparator() || (bar.options & kOptSeparatorIcons)) {
        if (HBITMAP bm = Bitmap()) PaintBitmap(d, bm, width, height);
        return;
    }
    if (bar.Floating()) return;  // a floating bar's separators take no room
    IconCatalogue& cat = bar.Catalogue();
    d.Pen(0x808080);
    d.Brush(0x808080);
    if (bar.Vertical()) {
        int w = cat.CellWidth(), h = cat.separatorHeight;
        d.Rectangle(0, 0, w, h);
        d.Pen(0);
        // The black end lines are left out at the bar's ends and towards another separator, so
        // that a run of separators looks like one block.
        if (!(edges & (kEdgePrevSeparator | kEdgeFirst))) d.Line(0, 0, w, 0);
        if (!(edges & (kEdgeNextSeparator | kEdgeLast))) d.Line(0, h - 1, w, h - 1);
    } else {
        int w = cat.separatorWidth, h = cat.CellHeight();
        d.Rectangle(0, 0, w, h);
        d.Pen(0);
        if (!(edges & (kEdgePrevSeparator | kEdgeFirst))) d.Line(0, 0, 0, h);
        if (!(edges & (kEdgeNextSeparator | kEdgeLast))) d.Line(w - 1, 0, w - 1, h);
    }
}

UserIcon* UserIcon::Make(IconCatalogue* cat, const char* file, const char* command, const char* description) {
    UserIcon* icon = new UserIcon(cat);
    if (!icon) return nullptr;
    icon->kind = kKindUser;
    icon->state = kIconUser;
    icon->SetFile(file);
    icon->SetCommand(command);
    icon->SetDescription(description);
    return icon;
}

// The size comes from the catalogue's cell and not from the picture, so a bar can be laid out
// before the file is read.
WORD UserIcon::Width() { return catalogue ? catalogue->CellWidth() : 24; }
WORD UserIcon::Height() { return catalogue ? catalogue->CellHeight() : 24; }

HBITMAP UserIcon::Bitmap() {
    if (!bitmap && file[0]) {
        int w = Width(), h = Height();
        bitmap = ReadUserBitmap(file, w, h);
        if (bitmap) {
            width = static_cast<WORD>(w);
            height = static_cast<WORD>(h);
        }
    }
    return bitmap;
}

void UserIcon::Paint(DrawObject& d, IconBar&, WORD) {
    if (HBITMAP bm = Bitmap()) PaintBitmap(d, bm, width, height);
}

// ---- Slots -------------------------------------------------------------------------------------

BarSlot* BarSlot::Make(IconBar* bar, IconItem* icon) {
    BarSlot* s = new BarSlot;
    if (!s) return nullptr;
    s->bar = bar;
    s->Attach(icon);
    return s;
}

BarSlot::~BarSlot() {
    Detach();
    if (bar) bar->Unlink(this);
}

// Puts the slot at the head of the icon's chain. A slot that still has an icon must be detached
// first, or the old chain keeps pointing to it.
void BarSlot::Attach(IconItem* to) {
    icon = to;
    if (!to) return;
    prevSameIcon = nullptr;
    nextSameIcon = to->firstSlot;
    if (nextSameIcon) nextSameIcon->prevSameIcon = this;
    to->firstSlot = this;
}

void BarSlot::Detach() {
    if (!icon) return;
    if (prevSameIcon) prevSameIcon->nextSameIcon = nextSameIcon;
    else if (icon->firstSlot == this) icon->firstSlot = nextSameIcon;
    if (nextSameIcon) nextSameIcon->prevSameIcon = prevSameIcon;
    nextSameIcon = prevSameIcon = nullptr;
    // With the last slot gone nothing shows the picture; Bitmap loads it again when it is needed.
    if (!icon->firstSlot) icon->DropBitmap();
    icon = nullptr;
}

// Gives an empty rectangle at (x, y) for a slot without icon and for a plain separator on a
// floating bar. On a vertical bar with separatorHeight 8, a separator at y = 48 ends at 56.
RECT BarSlot::Rect() const {
    RECT r{x, y, x, y};
    if (!icon) return r;
    if (!icon->IsSeparator() || (bar->options & kOptSeparatorIcons)) {
        r.right = x + icon->Width();
        r.bottom = y + icon->Height();
    } else if (bar->Floating()) {
        // takes no room
    } else if (bar->Vertical()) {
        r.right = x + icon->Width();
        r.bottom = y + bar->Catalogue().separatorHeight;
    } else {
        r.right = x + bar->Catalogue().separatorWidth;
        r.bottom = y + icon->Height();
    }
    return r;
}

RECT BarSlot::HitRect() const {
    RECT r = Rect();
    // A list row reaches to the right edge of the window, so its description is hit and repainted
    // with the icon.
    if ((flags & kSlotListRow) && bar->hwnd) {
        RECT client;
        GetClientRect(bar->hwnd, &client);
        r.right = client.right;
    }
    return r;
}

void BarSlot::Repaint() {
    if (!bar || !bar->hwnd) return;
    RECT r = HitRect();
    InvalidateRect(bar->hwnd, &r, FALSE);
}

void BarSlot::Paint(DrawObject& d, WORD edges) {
    RECT cell = Rect();
    int w = cell.right - cell.left, h = cell.bottom - cell.top;
    RECT whole = HitRect();
    whole.right += rightGap;
    whole.bottom += bottomGap;
    if (!d.Visible(whole)) return;
    POINT old = d.Origin();
    d.ShiftOrigin(x, y);
    // The icon's state is shared by its slots, so this slot's own look is put into it for one
    // Paint call and taken back below. Without that, other slots would show as pressed.
    WORD saved = icon->state;
    if ((flags & kSlotPlain) && (icon->state & kIconLatched)) icon->state &= ~kIconLatched;
    if (flags & kSlotPressed) icon->state |= kIconPressed;
    icon->Paint(d, *bar, edges);
    if (flags & kSlotHighlight) {
        // COLORREF keeps blue in the high byte, so this is a blue frame; the null brush leaves the
        // picture inside it visible.
        d.Pen(0xFF0000);
        d.NullBrush();
        d.Rectangle(0, 0, w, h);
    }
    d.Pen(0);
    if (flags & kSlotDropLeft) {
        d.Line(3, 0, 0, 0);
        d.Line(0, 1, 0, h);
        d.Line(3, h, 0, h);
    }
    if (flags & kSlotDropRight) {
        d.Line(w - 4, 0, w - 1, 0);
        d.Line(w - 1, 1, w - 1, h);
        d.Line(w - 4, h, w - 1, h);
    }
    icon->state = saved;
    COLORREF bg = bar->background;
    if (flags & kSlotListRow) {
        // The origin now lies on the slot, so the right edge is turned into slot coordinates. With
        // w = 24, x = 0 and a right edge at 200, margin is 2 and the text runs from 26 to 198.
        int right = whole.right - x;
        d.Pen(bg);
        d.Brush(bg);
        d.Rectangle(w, 0, right, h);
        int margin = w / 12;
        RECT text{w + margin, 0, right - margin, h};
        if (!icon->IsSeparator() || (bar->options & kOptSeparatorIcons)) {
            SetTextColor(d.Dc(), 0);
            d.TextIn(text, icon->description);
        }
        // SetPixel goes straight to the context, so the origin is added by hand; taking every
        // second pixel makes a dotted line.
        for (int px = text.left; px < text.right; px += 2)
            SetPixel(d.Dc(), px + d.Origin().x, h - 2 + d.Origin().y, 0);
    } else {
        d.Pen(bg);
        d.Brush(bg);
        if (rightGap) d.Rectangle(w, 0, w + rightGap, h + bottomGap);
        if (bottomGap) d.Rectangle(0, h, w, h + bottomGap);
    }
    d.SetOrigin(old.x, old.y);
}

// ---- Catalogue ---------------------------------------------------------------------------------

IconCatalogue* IconCatalogue::Make(BarManager* manager) {
    IconCatalogue* c = new IconCatalogue;
    if (c) c->manager = manager;
    return c;
}

IconCatalogue::~IconCatalogue() {
    while (first) delete first;
    if (library && libraryOwned) FreeLibrary(library);
}

// Call it with null to start and then with the icon last returned. That icon must still be on the
// list, because the search goes on from its next link.
IconItem* IconCatalogue::Next(const IconItem* after, IconFilter filter) const {
    for (IconItem* i = after ? after->next : first; i; i = i->next) {
        switch (filter) {
        case IconFilter::All: return i;
        case IconFilter::Palette: if (!(i->state & kIconHidden)) return i; break;
        case IconFilter::User: if (i->IsUser()) return i; break;
        case IconFilter::Builtin: if (!i->IsUser()) return i; break;
        }
    }
    return nullptr;
}

void IconCatalogue::InsertBuiltin(IconItem* icon) {
    icon->catalogue = this;
    // at points to the link to be changed, so an empty list needs no case of its own. The new icon
    // lands behind the built-in ones and before the first user icon.
    IconItem** at = &first;
    while (*at && !(*at)->IsUser()) at = &(*at)->next;
    icon->next = *at;
    *at = icon;
}

void IconCatalogue::AppendUser(IconItem* icon) {
    icon->catalogue = this;
    IconItem** at = &first;
    while (*at) at = &(*at)->next;
    icon->next = nullptr;
    *at = icon;
}

void IconCatalogue::Unlink(IconItem* icon) {
    for (IconItem** p = &first; *p; p = &(*p)->next) {
        if (*p == icon) {
            *p = icon->next;
            break;
        }
    }
    icon->next = nullptr;
}

BuiltinIcon* IconCatalogue::FindBuiltin(HINSTANCE lib, WORD commandId) const {
    if (!lib) lib = library;
    for (IconItem* i = Next(nullptr, IconFilter::Builtin); i; i = Next(i, IconFilter::Builtin)) {
        auto* b = static_cast<BuiltinIcon*>(i);
        if (b->library == lib && b->commandId == commandId) return b;
    }
    return nullptr;
}

UserIcon* IconCatalogue::FindUser(const char* file, const char* command) const {
    for (IconItem* i = Next(nullptr, IconFilter::User); i; i = Next(i, IconFilter::User)) {
        auto* u = static_cast<UserIcon*>(i);
        if (NamesMatch(u->file, file) && NamesMatch(u->command, command)) return u;
    }
    return nullptr;
}

UserIcon* IconCatalogue::FindUserByFile(const char* file) const {
    for (IconItem* i = Next(nullptr, IconFilter::User); i; i = Next(i, IconFilter::User)) {
        auto* u = static_cast<UserIcon*>(i);
        if (NamesMatch(u->file, file)) return u;
    }
    return nullptr;
}

void IconCatalogue::Replace(IconItem* from, IconItem* to) {
    // Ends because each turn takes a slot off from, so from and to must be different icons. Detach
    // comes before Attach, which overwrites the chain links.
    while (BarSlot* s = from->firstSlot) {
        s->Detach();
        s->Attach(to);
        if (s->bar) s->bar->MarkSetModified();
        s->Repaint();
    }
}

void IconCatalogue::SetCellSize(WORD code) {
    // A size from the manager wins over the code, width in the high word: 0x00200030 gives cells
    // 32 wide and 48 high with separators of 48 / 3 = 16. Zero means that the code decides.
    LRESULT r = manager ? manager->Notify(nullptr, ICBN_GETCELLSIZE, 0, 0) : 0;
    if (static_cast<DWORD>(r) != 0) {
        cellWidth = HIWORD(static_cast<DWORD>(r));
        cellHeight = LOWORD(static_cast<DWORD>(r));
        separatorWidth = separatorHeight = static_cast<WORD>(cellHeight / 3);
        return;
    }
    // Only the measures change here; bitmaps loaded for the old size stay until they are dropped.
    switch (code) {
    case 1: cellWidth = 24; cellHeight = 18; separatorWidth = separatorHeight = 5; break;
    case 3: cellWidth = 40; cellHeight = 40; separatorWidth = separatorHeight = 13; break;
    default: cellWidth = 24; cellHeight = 24; separatorWidth = separatorHeight = 8; break;
    }
}

void IconCatalogue::DropBuiltinBitmaps() {
    for (IconItem* i = Next(nullptr, IconFilter::Builtin); i; i = Next(i, IconFilter::Builtin)) i->DropBitmap();
}

void IconCatalogue::DropUnshownBitmaps() {
    for (IconItem* i = first; i; i = i->next)
        if (!i->firstSlot) i->DropBitmap();
}

void IconCatalogue::ReloadUserBitmaps(const char* file) {
    for (IconItem* i = Next(nullptr, IconFilter::User); i; i = Next(i, IconFilter::User)) {
        auto* u = static_cast<UserIcon*>(i);
        if (NamesMatch(u->file, file)) {
            u->DropBitmap();
            u->RepaintSlots();
        }
    }
}

bool IconCatalogue::SetUserBitmap(UserIcon* icon, void* dib) {
    // The file is written first: when that fails, the icons keep the picture they have.
    if (!icon || !WriteUserBitmap(icon->file, dib)) return false;
    ReloadUserBitmaps(icon->file);
    return true;
}

UserIcon* IconCatalogue::AddUserForFile(const char* path, const char* command, const char* description) {
    UserIcon* u = UserIcon::Make(this, path, command, description);
    if (!u) return nullptr;
    if (!u->FileOpens()) {
        u->catalogue = nullptr;
        delete u;
        return nullptr;
    }
    AppendUser(u);
    return u;
}

void IconCatalogue::ScanBitmapDirectory() {
    if (!bitmapDir[0]) return;
    char name[kPathField];
    // Files that an icon already names are passed over, so scanning again adds no second icon for
    // them.
    for (bool more = scan.First(bitmapDir, scanExt, name, sizeof name); more; more = scan.Next(name, sizeof name))
        if (!FindUserByFile(name)) AddUserForFile(name);
}

void IconCatalogue::InBitmapDirectory(char* name, size_t size) const {
    if (hasDrive(name) || !bitmapDir[0]) return;
    std::string joined = std::string(bitmapDir) + "\\" + name;
    CopyField(name, size, joined.c_str());
}

void IconCatalogue::ReadCatalogue(VimboFile& f) {
    // The count is the first word read, so the file must stand just behind the six letters that
    // WriteCatalogue puts in front. A short record ends the reading and keeps the icons added
    // before it.
    WORD count = 0;
    if (!f.ReadWords(&count, 1)) return;
    for (WORD n = 0; n < count; ++n) {
        char record[kCatalogueRecord];
        if (!f.Read(record, sizeof record)) return;
        // each field is cut at its end when its terminator is missing
        char file[kPathField], command[kPathField], text[kDescriptionField];
        CopyField(file, sizeof file, record);
        CopyField(command, sizeof command, record + 82);
        CopyField(text, sizeof text, record + 164);
        AnsiLower(file);
        InBitmapDirectory(file, sizeof file);
        UserIcon* known = FindUserByFile(file);
        // An icon that has only its file so far is completed from the record. Otherwise the record
        // becomes a further icon, so one file can serve several commands.
        if (known && !known->command[0] && !known->description[0]) {
            known->SetCommand(command);
            known->SetDescription(text);
            continue;
        }
        AddUserForFile(file, command, text);
    }
}

bool IconCatalogue::WriteCatalogue(const char* path) const {
    // written beside the old file and renamed over it: a failed write keeps the old one
    std::vector<BYTE> out{'P', 'R', 'Q', 'M', 'G', 'R', 0, 0};
    WORD count = 0;
    for (IconItem* i = Next(nullptr, IconFilter::User); i; i = Next(i, IconFilter::User)) {
        auto* u = static_cast<UserIcon*>(i);
        if (!u->command[0] && !u->description[0]) continue;
        ++count;
        char record[kCatalogueRecord] = {};
        // The record starts as zeros and at most 81 of the field's 82 bytes are copied, so each
        // name keeps its terminator.
        memcpy(record, u->file, strnlen(u->file, 81));
        memcpy(record + 82, u->command, strnlen(u->command, 81));
        memcpy(record + 164, u->description, strnlen(u->description, 120));
        out.insert(out.end(), record, record + sizeof record);
    }
    // Fills the two places kept for the count, low byte first as ReadWords expects: 300 goes in as
    // 2C 01 in hex.
    out[6] = static_cast<BYTE>(count);
    out[7] = static_cast<BYTE>(count >> 8);
    return ReplaceFile(path, out.data(), out.size());
}

}  // namespace vimbo
