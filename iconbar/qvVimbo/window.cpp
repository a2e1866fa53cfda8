/*
 * Turns window messages from a host into calls on one manager object, whose pointer lives in the
 * window's extra bytes. WM_CREATE makes the manager and WM_DESTROY takes it down. Codes in between
 * are sorted into three groups: bar messages find their bar by the id in wParam, while set and
 * icon messages mostly work on a cursor, the current set or the current icon. The cursor is shared
 * by all callers of the window, so a host selects first and then reads or changes. A result of 0
 * mostly means that nothing matched.
 */
#include "window.h"

#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "sets.h"
#include "texts.h"

namespace vimbo {

const char kManagerClass[] = "qvManager01";

namespace {

HINSTANCE g_instance = nullptr;

// A string of the host, lower-cased and cut to its field.
struct Lowered {
    // The smaller of the two sizes wins, so a field longer than the buffer is cut and does not
    // overrun it.
    Lowered(LPARAM lp, size_t field) {
        CopyField(text, field < sizeof text ? field : sizeof text, reinterpret_cast<const char*>(lp));
        AnsiLower(text);
    }
    char text[kDescriptionField];
};

// The two 82-byte strings of the user icon messages.
struct UserRef {
    // The second string starts at kPathField however short the first one is. strnlen stops one
    // short of the field, so a first string without a terminator does not run on into the second.
    explicit UserRef(LPARAM lp) {
        const char* p = reinterpret_cast<const char*>(lp);
        LowerCopy(file, sizeof file, std::string(p, strnlen(p, kPathField - 1)).c_str());
        LowerCopy(command, sizeof command, std::string(p + kPathField, strnlen(p + kPathField, kPathField - 1)).c_str());
    }
    char file[kPathField];
    char command[kPathField];
};

// Null for no icon as well as for the wrong kind, so callers need a single test for both.
UserIcon* asUser(IconItem* i) { return i && i->IsUser() ? static_cast<UserIcon*>(i) : nullptr; }
BuiltinIcon* asBuiltin(IconItem* i) { return i && !i->IsUser() ? static_cast<BuiltinIcon*>(i) : nullptr; }

void relayoutAll(BarManager& m) {
    for (IconBar* b = m.firstBar; b; b = b->nextBar) {
        if (!b->first) continue;
        b->Relayout();
        b->Repaint();
    }
}

// Answers 1 even when the file cannot be opened: the path is kept all the same, as destroyManager
// writes the catalogue there.
LRESULT loadCatalogue(WindowBarManager& m, const char* path) {
    IconCatalogue& cat = *m.catalogue;
    // Taken before the file is read, because reading can add user icons. The bitmap directory is
    // scanned below only if there were none at this point.
    bool hadUser = cat.Next(nullptr, IconFilter::User) != nullptr;
    ObjFree(m.cataloguePath);
    m.cataloguePath = static_cast<char*>(ObjAlloc(kPathField));
    if (m.cataloguePath) LowerCopy(m.cataloguePath, kPathField, path);
    // Only the low byte of the host's answer counts. Zero stands for no stored size and gives way
    // to the default.
    WORD code = LOBYTE(static_cast<WORD>(m.Notify(nullptr, ICBN_GETSTOREDSIZE, 0, 0)));
    m.Notify(nullptr, ICBN_SETICONSIZE, code ? code : BarManager::DefaultSizeCode(), 0);
    // If the path's allocation failed, the caller's string still serves for reading, but
    // destroyManager will then have no path to write to.
    VimboFile f(m.cataloguePath ? m.cataloguePath : path);
    if (f.OpenRead()) {
        // a file without the magic is no catalogue: it reads as empty and stays until a
        // good one replaces it
        char magic[6];
        if (f.Read(magic, sizeof magic) && memcmp(magic, "PRQMGR", 6) == 0) cat.ReadCatalogue(f);
        f.Close();
    }
    if (!hadUser) cat.ScanBitmapDirectory();
    return 1;
}

// One user icon with a command or a description is enough. Built-in icons, and user icons with
// neither, do not cause a write.
bool catalogueWorthWriting(const IconCatalogue& cat) {
    for (IconItem* i = cat.Next(nullptr, IconFilter::User); i; i = cat.Next(i, IconFilter::User)) {
        auto* u = static_cast<UserIcon*>(i);
        if (u->command[0] || u->description[0]) return true;
    }
    return false;
}

// The catalogue is written first, while its icons still exist. Bars go before the set list, since
// a bar can point to one of its sets.
void destroyManager(WindowBarManager* m) {
    if (m->cataloguePath && !m->catalogueClean && catalogueWorthWriting(*m->catalogue))
        m->catalogue->WriteCatalogue(m->cataloguePath);
    if (m->setList) {
        while (m->firstBar) DestroyBar(m->firstBar);
        delete m->setList;
        m->setList = nullptr;
    }
    delete m;
}

// The list exists only after ICB_SETSETDIR has made it; until then each set message answers 0. A
// failed search leaves the current set as it was.
LRESULT setMessage(WindowBarManager& m, UINT msg, LPARAM lParam) {
    SetList* list = m.setList;
    if (!list) return 0;
    switch (msg) {
    case ICB_SELECTSETFILE: {
        Lowered name(lParam, kPathField);
        IconSet* s = list->FindPath(name.text);
        if (!s) return 0;
        list->current = s;
        return 1;
    }
    case ICB_FIRSTSET: list->current = nullptr; return 1;
    case ICB_NEXTSET:
        // Null means "before the first". With sets A and B, ICB_FIRSTSET and then four calls give
        // A, B, 0 and A again: running off the end resets the cursor.
        list->current = list->current ? list->current->next : list->first;
        return list->current ? 1 : 0;
    // Points into the set itself, not to a copy, so the host must be done with it before the set
    // goes away.
    case ICB_GETSETNAME: return list->current ? reinterpret_cast<LRESULT>(list->current->description) : 0;
    case ICB_SELECTSETNAME: {
        char text[kSetDescription];
        CopyField(text, sizeof text, reinterpret_cast<const char*>(lParam));
        IconSet* s = list->FindDescription(text);
        if (!s) return 0;
        list->current = s;
        return 1;
    }
    }
    return 0;
}

// The current icon is looked up once, before the switch. At most one of user and builtin is
// non-null, so a message meant for one kind answers 0 on the other.
LRESULT iconMessage(WindowBarManager& m, UINT msg, WPARAM wParam, LPARAM lParam) {
    IconCatalogue& cat = *m.catalogue;
    IconItem* icon = cat.current;
    UserIcon* user = asUser(icon);
    BuiltinIcon* builtin = asBuiltin(icon);
    switch (msg) {
    case ICB_GETICONSTATE: return icon ? icon->state : 0;
    case ICB_GETICONID: return builtin ? builtin->commandId : 0;
    case ICB_FINDICON: {
        BuiltinIcon* b = cat.FindBuiltin(reinterpret_cast<HINSTANCE>(lParam), static_cast<WORD>(wParam));
        if (!b) return 0;
        cat.current = b;
        return 1;
    }
    case ICB_FINDUSERICON: {
        UserRef ref(lParam);
        UserIcon* u = cat.FindUser(ref.file, ref.command);
        if (!u) return 0;
        cat.current = u;
        return 1;
    }
    // Both icons must be built-in; ICB_REPLACEUSERICON does the same for two user icons, so the
    // kinds never mix.
    case ICB_REPLACEICON: {
        if (!builtin) return 0;
        BuiltinIcon* to = cat.FindBuiltin(reinterpret_cast<HINSTANCE>(lParam), static_cast<WORD>(wParam));
        if (!to) return 0;
        cat.Replace(builtin, to);
        return 1;
    }
    case ICB_REPLACEUSERICON: {
        if (!user) return 0;
        UserRef ref(lParam);
        UserIcon* to = cat.FindUser(ref.file, ref.command);
        if (!to) return 0;
        cat.Replace(user, to);
        return 1;
    }
    case ICB_SETLATCHING:
        if (!icon) return 0;
        icon->kind |= kKindLatching;
        return 1;
    case ICB_FIRSTICON: cat.current = nullptr; return 1;
    // Unlike ICB_NEXTSET, the end leaves the cursor on the last icon, so further calls go on
    // answering 0 until ICB_FIRSTICON.
    case ICB_NEXTICON: {
        IconItem* next = cat.Next(icon, IconFilter::All);
        if (!next) return 0;
        cat.current = next;
        return 1;
    }
    case ICB_CLEARLATCHING:
        if (!icon) return 0;
        icon->kind &= static_cast<BYTE>(~kKindLatching);
        // An icon that is down at this moment is released too, or it would stay latched although
        // its kind no longer latches.
        if (icon->state & kIconLatched) {
            icon->state &= static_cast<WORD>(~kIconLatched);
            icon->RepaintSlots();
        }
        return 1;
    case ICB_GETCOMMAND: return user ? reinterpret_cast<LRESULT>(user->command) : 0;
    case ICB_GETICONTEXT: return icon ? reinterpret_cast<LRESULT>(icon->description) : 0;
    case ICB_SETCOMMAND:
        if (!user) return 0;
        user->SetCommand(reinterpret_cast<const char*>(lParam));
        return 1;
    case ICB_SETICONTEXT:
        if (!icon) return 0;
        icon->SetDescription(reinterpret_cast<const char*>(lParam));
        return 1;
    case ICB_GETBITMAPFILE: return user ? reinterpret_cast<LRESULT>(user->file) : 0;
    case ICB_SETBITMAP: return user && lParam && cat.SetUserBitmap(user, reinterpret_cast<void*>(lParam)) ? 1 : 0;
    // The bitmap handle doubles as the answer: non-zero means the icon has an image.
    case ICB_ISICONVALID: return icon ? reinterpret_cast<LRESULT>(icon->Bitmap()) : 0;
    case ICB_NEWUSERICON: {
        UserIcon* u = UserIcon::Make(&cat, "", "", "");
        if (!u) return 0;
        cat.AppendUser(u);
        cat.current = u;
        return 1;
    }
    case ICB_SETBITMAPFILE: {
        if (!user) return 0;
        Lowered name(lParam, kPathField);
        // A non-zero wParam asks the user before an existing file's name is taken, and any answer
        // but Yes leaves the icon unchanged. With zero the name is set without a question.
        if (wParam && Exists(name.text)) {
            char text[300];
            snprintf(text, sizeof text, Str(9), name.text);
            if (MessageBox(m.hostWindow, text, Str(10), MB_YESNO) != IDYES) return 0;
        }
        user->SetFile(name.text);
        return 1;
    }
    case ICB_DELETEICON:
        if (!icon) return 0;
        delete icon;
        // The cursor must not keep the deleted icon. The next ICB_NEXTICON therefore starts again
        // from the beginning, which matters to a host that deletes while walking.
        cat.current = nullptr;
        return 1;
    case ICB_GETICONSIZE: {
        if (!icon) return 0;
        WORD* out = reinterpret_cast<WORD*>(lParam);
        out[0] = icon->Width();
        out[1] = icon->Height();
        return 1;
    }
    case ICB_NEWICON: {
        auto* ref = reinterpret_cast<const ICONBAR_ICONREF*>(lParam);
        // A null library means the one the catalogue has loaded.
        HINSTANCE lib = ref->library ? ref->library : cat.library;
        BuiltinIcon* b = BuiltinIcon::Make(&cat, lib, static_cast<WORD>(wParam), ref->commandId);
        if (!b) return 0;
        cat.InsertBuiltin(b);
        cat.current = b;
        return 1;
    }
    }
    return 0;
}

// The option goes first because the new layout has to take it into account.
void optionChanged(IconBar& bar, WORD bit, bool on) {
    bar.SetOption(bit, on);
    bar.Relayout();
    bar.Repaint();
}

// The caller has already found the bar. After ICB_DESTROYBAR the reference is dead, so nothing may
// touch it past that call.
LRESULT barMessage(WindowBarManager& m, IconBar& bar, UINT msg, LPARAM lParam) {
    IconCatalogue& cat = *m.catalogue;
    switch (msg) {
    case ICB_REDRAWBAR: bar.Repaint(); return 1;
    case ICB_SHOWBAR: bar.Show(); return 1;
    case ICB_HIDEBAR: bar.Hide(); return 1;
    case ICB_MOVEBAR: {
        auto* p = reinterpret_cast<const POINT*>(lParam);
        if (!p) return 0;
        if (bar.hwnd) SetWindowPos(bar.hwnd, nullptr, p->x, p->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 1;
    }
    case ICB_SETPOSITION: bar.SetPosition(LOBYTE(static_cast<WORD>(lParam))); return 1;
    case ICB_LOADSET:
        if (!m.setList) return 0;
        // With a set list but no current set this changes nothing and still answers 1.
        if (m.setList->current) GiveSet(&bar, m.setList->current);
        return 1;
    case ICB_CONFIGURE: {
        if (!(bar.options & kOptConfigurable)) return 1;
        // The bar takes no input while the dialog runs. It is enabled again before the result is
        // tested, so a failure does not leave it disabled.
        if (bar.hwnd) EnableWindow(bar.hwnd, FALSE);
        int r = RunConfigure(&m);
        if (bar.hwnd) EnableWindow(bar.hwnd, TRUE);
        if (r < 0) return 0;
        cat.DropUnshownBitmaps();
        m.Notify(&bar, ICBN_DONE, 0, 0);
        return 1;
    }
    case ICB_SETBARSPACING:
        // Only the low byte is kept, so 300 would become 44. A floating bar stores the value
        // without a new layout.
        bar.spacing = LOBYTE(static_cast<WORD>(lParam));
        if (bar.Docked()) bar.Relayout();
        return 1;
    case ICB_SETBARLINES:
        bar.lineLimit = LOBYTE(static_cast<WORD>(lParam));
        if (bar.Docked()) bar.Relayout();
        return 1;
    case ICB_INSERTICON:
        if (!bar.InsertCurrentAt(static_cast<int>(lParam))) return 0;
        // A palette bar is neither placed nor repainted here.
        if (!(bar.state & kStatePalette)) {
            bar.Place();
            bar.Repaint();
        }
        return 1;
    case ICB_RESETBAR: bar.ResetToPalette(); return 1;
    case ICB_SIZEBAR: {
        auto* r = reinterpret_cast<const RECT*>(lParam);
        if (bar.hwnd)
            SetWindowPos(bar.hwnd, nullptr, 0, 0, r->right - r->left, r->bottom - r->top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 1;
    }
    case ICB_SELECTBARICON: {
        auto* ref = reinterpret_cast<const ICONBAR_ICONREF*>(lParam);
        BuiltinIcon* b = cat.FindBuiltin(ref->library, ref->commandId);
        return b && bar.SelectIcon(b) ? 1 : 0;
    }
    case ICB_GETBARSTATE: return bar.state;
    case ICB_GETBARRECT: {
        RECT* r = reinterpret_cast<RECT*>(lParam);
        if (!bar.hwnd) {
            SetRectEmpty(r);
            return 1;
        }
        GetWindowRect(bar.hwnd, r);
        // A docked bar is reported in the host's client coordinates, a floating one in screen
        // coordinates. With the client area starting at (100, 50), a docked bar at (100, 50)-(400,
        // 80) gives (0, 0)-(300, 30).
        if (bar.Docked()) {
            POINT a{r->left, r->top}, b{r->right, r->bottom};
            ScreenToClient(m.hostWindow, &a);
            ScreenToClient(m.hostWindow, &b);
            *r = RECT{a.x, a.y, b.x, b.y};
        }
        return 1;
    }
    case ICB_GETPOSITION:
        // Floating is tested first, then the edge bits in turn; left has no test and is what
        // remains.
        if (!bar.Docked()) return ICBP_FLOATING;
        if (bar.state & kStateBottom) return ICBP_BOTTOM;
        if (bar.state & kStateTop) return ICBP_TOP;
        if (bar.state & kStateRight) return ICBP_RIGHT;
        return ICBP_LEFT;
    case ICB_ENABLEBAR: if (bar.hwnd) EnableWindow(bar.hwnd, TRUE); return 1;
    case ICB_DISABLEBAR: if (bar.hwnd) EnableWindow(bar.hwnd, FALSE); return 1;
    case ICB_DESTROYBAR: DestroyBar(&bar); return 1;
    case ICB_NOGRIP: optionChanged(bar, kOptGrip, false); return 1;
    case ICB_GRIP: optionChanged(bar, kOptGrip, true); return 1;
    case ICB_FIXEDSIZE: optionChanged(bar, kOptManaged, false); return 1;
    case ICB_SIZABLE: optionChanged(bar, kOptManaged, true); return 1;
    // The bit is stored in the negative: set means no autosave.
    case ICB_NOAUTOSAVE: bar.options |= kOptNoAutosave; return 1;
    case ICB_AUTOSAVE: bar.options &= static_cast<WORD>(~kOptNoAutosave); return 1;
    case ICB_SELECTBARSET:
        if (!bar.set || !m.setList) return 0;
        // Moves the set cursor to this bar's set, so that ICB_GETSETNAME can follow.
        // ICB_GETSELECTED does the same for the icon cursor.
        m.setList->current = bar.set;
        return 1;
    case ICB_GETSELECTED:
        if (!bar.selected) return 0;
        cat.current = bar.selected->icon;
        return 1;
    case ICB_SELECTBARUSERICON: {
        UserRef ref(lParam);
        UserIcon* u = cat.FindUser(ref.file, ref.command);
        return u && bar.SelectIcon(u) ? 1 : 0;
    }
    case ICB_GETBARFLOATRECT: memcpy(reinterpret_cast<WORD*>(lParam), bar.stored, sizeof bar.stored); return 1;
    }
    return 0;
}

// Must name every case of barMessage. One left out would end up in iconMessage and answer 0.
bool isBarMessage(UINT msg) {
    switch (msg) {
    case ICB_REDRAWBAR: case ICB_SHOWBAR: case ICB_HIDEBAR: case ICB_MOVEBAR: case ICB_SETPOSITION:
    case ICB_LOADSET: case ICB_CONFIGURE: case ICB_SETBARSPACING: case ICB_SETBARLINES: case ICB_INSERTICON:
    case ICB_RESETBAR: case ICB_SIZEBAR: case ICB_SELECTBARICON: case ICB_GETBARSTATE: case ICB_GETBARRECT:
    case ICB_GETPOSITION: case ICB_ENABLEBAR: case ICB_DISABLEBAR: case ICB_DESTROYBAR: case ICB_NOGRIP:
    case ICB_GRIP: case ICB_FIXEDSIZE: case ICB_SIZABLE: case ICB_NOAUTOSAVE: case ICB_AUTOSAVE:
    case ICB_SELECTBARSET: case ICB_GETSELECTED: case ICB_SELECTBARUSERICON: case ICB_GETBARFLOATRECT:
        return true;
    }
    return false;
}

bool isSetMessage(UINT msg) {
    return msg == ICB_SELECTSETFILE || msg == ICB_FIRSTSET || msg == ICB_NEXTSET || msg == ICB_GETSETNAME ||
           msg == ICB_SELECTSETNAME;
}

}  // namespace

HINSTANCE LibraryInstance() { return g_instance; }

// The name comes from string 17, or kManagerClass if that cannot be loaded. The instance is stored
// only on success, so LibraryInstance is null until then.
bool RegisterManagerClass(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = ManagerProc;
    // Room for the manager pointer at offset 0, where ManagerOf reads it.
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = instance;
    char name[200] = {};
    if (!LoadString(instance, 17, name, sizeof name)) CopyField(name, sizeof name, kManagerClass);
    wc.lpszClassName = name;
    if (!RegisterClass(&wc)) return false;
    g_instance = instance;
    return true;
}

WindowBarManager* ManagerOf(HWND hwnd) { return reinterpret_cast<WindowBarManager*>(GetWindowLongPtr(hwnd, 0)); }

LRESULT ManagerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        WindowBarManager* m = WindowBarManager::Make(hwnd, GetParent(hwnd));
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(m));
        // Neither value is -1, so the window comes into being even without a manager; its messages
        // then answer 0.
        return m ? 1 : 0;
    }
    // Relies on ICB_SETHOST and ICB_NEWICON being the lowest and highest codes. A new message
    // outside them would go to DefWindowProc.
    if (msg < ICB_SETHOST || msg > ICB_NEWICON) {
        if (msg == WM_DESTROY) {
            if (WindowBarManager* m = ManagerOf(hwnd)) {
                // The host hears of it while the manager is still whole. The pointer is cleared
                // before the teardown, so messages arriving during it find no manager.
                m->Notify(nullptr, ICBN_DESTROY, 0, 0);
                SetWindowLongPtr(hwnd, 0, 0);
                destroyManager(m);
            }
            return 0;
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    WindowBarManager* m = ManagerOf(hwnd);
    if (!m) return 0;
    IconCatalogue& cat = *m->catalogue;
    if (isBarMessage(msg)) {
        // An unknown id also sets currentBar to null.
        m->currentBar = m->FindBar(static_cast<WORD>(wParam));
        return m->currentBar ? barMessage(*m, *m->currentBar, msg, lParam) : 0;
    }
    if (isSetMessage(msg)) return setMessage(*m, msg, lParam);
    switch (msg) {
    case ICB_SETHOST:
        if (lParam) m->host = *reinterpret_cast<const ICONBAR_HOST*>(lParam);
        return 1;
    case ICB_LOADLIBRARY: {
        if (!cat.LoadLibrary(reinterpret_cast<const char*>(lParam), static_cast<WORD>(wParam))) return 0;
        // The order counts: load the library, ask the host for the size, set the cells, and only
        // then lay out the bars that use them.
        WORD code = LOWORD(static_cast<DWORD>(m->Notify(m->firstBar, ICBN_GETICONSIZE, 0, 0)));
        cat.SetCellSize(code);
        relayoutAll(*m);
        return 1;
    }
    case ICB_REPLACEDOCKED:
        for (IconBar* b = m->firstBar; b; b = b->nextBar)
            if (b->Docked()) b->Place();
        return 1;
    case ICB_SETSETDIR: {
        // wParam matters only on the first call, which makes the list; later calls just change the
        // directory.
        if (!m->setList && !(m->setList = SetList::Make(m, static_cast<WORD>(wParam)))) return 0;
        Lowered dir(lParam, kPathField);
        m->setList->SetDirectory(dir.text);
        return 1;
    }
    case ICB_SETBITMAPDIR: {
        Lowered dir(lParam, kPathField);
        bool before = cat.bitmapDir[0] != 0;
        CopyField(cat.bitmapDir, sizeof cat.bitmapDir, dir.text);
        // The first directory is only stored, and loadCatalogue does the scan; a later change
        // scans at once.
        if (before) cat.ScanBitmapDirectory();
        return 1;
    }
    case ICB_LOADCATALOGUE: return lParam ? loadCatalogue(*m, reinterpret_cast<const char*>(lParam)) : 0;
    case ICB_CREATEBAR: {
        IconBar* b = m->CreateBar(reinterpret_cast<HWND>(lParam));
        return b ? ICONBAR_BARHANDLE(b->id, hwnd) : 0;
    }
    case ICB_GETLIBRARY: return reinterpret_cast<LRESULT>(cat.library);
    default: return iconMessage(*m, msg, wParam, lParam);
    }
}

}  // namespace vimbo
