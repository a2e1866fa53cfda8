// The view window's context menus and their check marks.
#include "kq/kqlocal.h"
#include "local.h"
#include "win/windows.h"

using namespace kqlocal;

namespace {

// Builds context menus for a display class and keeps their marks in step with the options. One
// numbering ties it together: the item for string 16000 + n has command base + n, and n is the
// offset that LODOMENUITEM looks up. LOGETMENU appends the items first and then calls LOFIXUPMENU
// for the options concerned, because marks can only be put on items that exist. LOFIXUPMENU can
// also be called alone when an option changes while the menu is kept.
void appendItem(HMENU menu, WORD stringId, WORD base, UINT flags = MF_STRING) {
    char text[64];
    LOGETSTRING(MAKELOID(stringId, LOID_STRING), text, sizeof text, 0);
    AppendMenu(menu, flags, base + (stringId - 16000), text);
}

// A pop-up of the string `title` holding the items `ids`, in that order.
void appendPopup(HMENU menu, WORD title, std::initializer_list<WORD> ids, WORD base) {
    HMENU sub = CreatePopupMenu();
    if (!sub) return;
    for (WORD id : ids) appendItem(sub, id, base);
    char text[64];
    LOGETSTRING(MAKELOID(title, LOID_STRING), text, sizeof text, 0);
    // Once attached, the pop-up belongs to the parent menu and is destroyed with it.
    AppendMenu(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), text);
}

// Searching by command also reaches items inside pop-ups, so callers pass the top menu; an item
// that is not there is left out without harm.
void check(HMENU menu, WORD base, WORD offset, bool on) {
    CheckMenuItem(menu, base + offset, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}
void enable(HMENU menu, WORD base, WORD offset, bool on) {
    EnableMenuItem(menu, base + offset, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Check marks of options with one item per value: item offsets and their values.
void checkValues(HMENU menu, WORD base, DWORD value, std::initializer_list<std::pair<WORD, DWORD>> items) {
    // Every listed item is set or cleared, so the mark moves when the value changes, and a value
    // outside the list leaves none checked.
    for (auto& [offset, v] : items) check(menu, base, offset, value == v);
}

}  // namespace

extern "C" {

// Each of the three option dialogs has its own bit in the flags, and a set bit leaves its item
// out.
WORD LOADDOPTIONSTOMENU(HMENU menu, LPVOID context, DWORD, WORD base) {
    DWORD ui = getOption(context, VWOPT_UIFLAGS);
    if (!(ui & 0x10)) appendItem(menu, 16129, base);
    if (!(ui & 0x20)) appendItem(menu, 16130, base);
    if (!(ui & 0x40)) appendItem(menu, 16131, base);
    return 0;
}

// Reads the current value through the callback and does not take it from the caller, so it must
// run after the option has been changed.
WORD LOFIXUPMENU(DWORD option, HMENU menu, LPVOID context, WORD base) {
    if (!menu || HIWORD(option) != LOID_OPTION) return 0;
    const WORD id = LOWORD(option);
    auto opt = [&](WORD o) { return getOption(context, o); };
    switch (id) {
    case VWOPT_HASSELECTION:
        // These items depend on the selection too. The nested calls do not come back to this case,
        // so the recursion is one level deep.
        LOFIXUPMENU(MAKELOID(VWOPT_BMPZOOM, LOID_OPTION), menu, context, base);
        LOFIXUPMENU(MAKELOID(VWOPT_VECZOOM, LOID_OPTION), menu, context, base);
        LOFIXUPMENU(MAKELOID(VWOPT_ARCSAVE, LOID_OPTION), menu, context, base);
        enable(menu, base, 145, opt(VWOPT_HASSELECTION) & 0xFFFF);
        break;
    case VWOPT_DOCDISPLAYMODE:
        checkValues(menu, base, opt(id), {{1, 1}, {2, 2}, {3, 3}});
        break;
    case VWOPT_BMPROTATION:
        checkValues(menu, base, opt(id), {{82, 0}, {83, 90}, {84, 180}, {85, 270}});
        break;
    case VWOPT_BMPDITHER:
    case VWOPT_BMPCANDITHER:
        // One item serves two options: whether dithering is possible greys it, and whether it is
        // on checks it. A change of either refreshes both.
        enable(menu, base, 86, opt(VWOPT_BMPCANDITHER) & 0xFFFF);
        check(menu, base, 86, opt(VWOPT_BMPDITHER) & 0xFFFF);
        break;
    case VWOPT_BMPSIZEMODE:
        checkValues(menu, base, opt(id), {{66, 1}, {67, 2}, {68, 4}, {69, 3}});
        break;
    case VWOPT_BMPZOOM:
        // Of the four zoom items only offset 72 needs a selection; the others are left as they
        // are.
        enable(menu, base, 72, opt(VWOPT_HASSELECTION) & 0xFFFF);
        break;
    case VWOPT_VECSIZEMODE:
        // The pairs are not in step: offset 36 stands for value 4 and offset 37 for value 3, as in
        // kCommands.
        checkValues(menu, base, opt(id), {{34, 1}, {35, 2}, {37, 3}, {36, 4}, {38, 5}});
        break;
    case VWOPT_VECZOOM:
        enable(menu, base, 41, opt(VWOPT_HASSELECTION) & 0xFFFF);
        break;
    case VWOPT_SSGRIDLINES:
        check(menu, base, 112, opt(id) & 0xFFFF);
        break;
    case VWOPT_DBGRIDLINES:
        check(menu, base, 113, opt(id) & 0xFFFF);
        break;
    case VWOPT_ARCSAVE:
        enable(menu, base, 96, opt(VWOPT_HASSELECTION) & 0xFFFF);
        break;
    default:
        break;
    }
    return 0;
}

WORD LOGETMENU(DWORD displayClass, HMENU* out, LPVOID context, DWORD reserved, WORD base) {
    *out = nullptr;
    HMENU menu = CreatePopupMenu();
    if (!menu) return LORET_FAILED;
    const DWORD ui = getOption(context, VWOPT_UIFLAGS);
    bool any = false;
    if (!(ui & 0x100)) appendItem(menu, 16145, base), any = true;
    if (!(ui & 0x80)) appendItem(menu, 16146, base), any = true;
    // The separator is added only if at least one of the two items above it was.
    if (any) AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    auto fix = [&](WORD option) { LOFIXUPMENU(MAKELOID(option, LOID_OPTION), menu, context, base); };
    // The display class arrives as a string id; one of another kind becomes 0 and ends in the
    // default case.
    const WORD cls = HIWORD(displayClass) == LOID_STRING ? LOWORD(displayClass) : 0;
    switch (cls) {
    case 1:
        appendItem(menu, 16112, base);
        fix(VWOPT_SSGRIDLINES);
        break;
    case 2:
        appendItem(menu, 16113, base);
        fix(VWOPT_DBGRIDLINES);
        break;
    case 3:
        for (WORD id : {16001, 16002, 16003}) appendItem(menu, id, base);
        fix(VWOPT_DOCDISPLAYMODE);
        break;
    case 4:
        appendItem(menu, 16064, base);
        appendPopup(menu, 16065, {16066, 16067, 16069, 16068}, base);
        appendPopup(menu, 16081, {16082, 16083, 16084, 16085}, base);
        appendPopup(menu, 16074, {16070, 16071, 16072, 16073}, base);
        appendItem(menu, 16086, base);
        // Has to follow the pop-ups, which hold most of the items being marked.
        fix(VWOPT_BMPDITHER);
        fix(VWOPT_BMPROTATION);
        fix(VWOPT_BMPSIZEMODE);
        fix(VWOPT_BMPZOOM);
        break;
    case 5:
        appendItem(menu, 16096, base);
        appendItem(menu, 16097, base);
        fix(VWOPT_ARCSAVE);
        break;
    case 7:
        appendItem(menu, 16032, base);
        appendPopup(menu, 16033, {16034, 16035, 16037, 16036, 16038}, base);
        appendPopup(menu, 16043, {16039, 16040, 16041, 16042}, base);
        fix(VWOPT_VECSIZEMODE);
        fix(VWOPT_VECZOOM);
        break;
    case 9:
        appendItem(menu, 16144, base, MF_STRING | MF_GRAYED);
        break;
    default:
        // Frees the items already appended; the caller's handle is still null from the start of
        // the routine.
        DestroyMenu(menu);
        return LORET_NOTMINE;
    }
    // Class 9 has just one greyed item of its own and skips this, so its copy item is not tied to
    // the selection.
    if (cls != 9) fix(VWOPT_HASSELECTION);
    if (!(ui & 0x08)) {
        AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
        HMENU options = CreatePopupMenu();
        // Without the pop-up the menu is still returned, lacking only the options entry.
        if (options) {
            LOADDOPTIONSTOMENU(options, context, reserved, base);
            char text[64];
            LOGETSTRING(MAKELOID(16128, LOID_STRING), text, sizeof text, 0);
            AppendMenu(menu, MF_POPUP, reinterpret_cast<uintptr_t>(options), text);
        }
    }
    *out = menu;
    return LORET_OK;
}

}  // extern "C"
