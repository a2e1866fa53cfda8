// The engine list (KQSCENG.BIN) and binding engines to views. The list names every KQDE*.DLL
// of the engine directory with what it displays; it is rebuilt whenever the files found, in
// directory order, differ from the elements by name, date or time, or in number.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kq/kqlocal.h"
#include "kq/plugins.h"
#include "kq/kqutil.h"
#include "vwin.h"

namespace vw {
namespace {

// Null until openEngineList succeeds and again after closeEngineList. An element's position here
// is the engine number that views store and the index into g_loaded, so the list must not be
// reordered or rebuilt while an engine is bound.
HGLOBAL g_list = nullptr;
std::string g_override;
// Run-time fields kept beside the list (the element holds 16-bit slots for them).
struct Loaded {
    HINSTANCE module = nullptr;
    LPDEPROC proc = nullptr;
};
// Parallel to g_list: entry i holds the real module and procedure of element i. openEngineList
// sizes it to the list, and loadEngine and releaseEngine index it without a check of their own.
std::vector<Loaded> g_loaded;

using FoundFile = kqplugins::File;

// The override is read at each call, so a new directory affects the next library load at once,
// while the list is compared with the directory only in openEngineList.
std::string engineDirectory() {
    return kqplugins::absoluteDirectory(g_override.empty() ? viewerDirectory() : g_override);
}

// The engine libraries present, in search order.
std::vector<FoundFile> findEngines() {
    char pattern[64] = {};
    LOGETSTRING(MAKELOID(146, LOID_STRING), pattern, sizeof pattern, 0);
    return kqplugins::find(engineDirectory(), pattern);
}

HINSTANCE loadEngineLibrary(const char* name) { return kqplugins::load(engineDirectory(), name); }

// The engine is found by ordinal, so its exported name doesn't matter. A library without that
// ordinal gives null, and both callers then free it.
LPDEPROC entryOf(HINSTANCE h) { return WinProcAs<LPDEPROC>(GetProcAddress(h, MAKEINTRESOURCE(DEPROC_ORDINAL))); }

// Zero while there is no list, so the "index < count()" tests elsewhere also refuse every index
// before opening and after closing.
DWORD count() {
    DWORD n = 0;
    if (g_list) LSGETLISTCOUNT(g_list, &n);
    return n;
}

bool listIsCurrent(HGLOBAL list) {
    std::vector<FoundFile> files = findEngines();
    DWORD n = 0;
    LSGETLISTCOUNT(list, &n);
    if (n != files.size()) return false;
    for (DWORD i = 0; i < n; ++i) {
        DEENGINEREC e{};
        if (LSGETELEMENTBYINDEX(list, i, &e) != 0) return false;
        // The name is compared as a C string below, so a record read from the file gets its
        // terminator first.
        e.name[15] = 0;
        if (files[i].name != e.name || files[i].dosDate != e.dosDate || files[i].dosTime != e.dosTime) return false;
    }
    return true;
}

// Loads each library just long enough to question it and frees it again; loadEngine loads it anew
// when a view needs it. Files that don't load or lack the entry point get no element. The handle
// goes in by address because LSADDELEMENT takes it that way, and the write at the end uses
// whatever it then holds.
void rebuild(HGLOBAL* list) {
    LSCLEARLIST(*list);
    std::string dir = engineDirectory();
    for (const FoundFile& f : findEngines()) {
        HINSTANCE h = loadEngineLibrary(f.name.c_str());
        if (!h) continue;
        LPDEPROC proc = entryOf(h);
        if (!proc) {
            FreeLibrary(h);
            continue;
        }
        // Zeroing clears the run-time fields and, as the copy stops one byte short of the field,
        // leaves a terminator after a long name.
        DEENGINEREC e{};
        std::strncpy(e.name, f.name.c_str(), sizeof e.name - 1);
        e.dosDate = f.dosDate;
        e.dosTime = f.dosTime;
        // An answer of zero or less counts as one type, so 0 becomes 1 and 12 becomes 10.
        LRESULT types = proc(DEM_GETINFO, DEI_TYPECOUNT, 0, nullptr);
        // An element holds ten display types: an engine stating more is listed with ten.
        e.typeCount = static_cast<WORD>(types <= 0 ? 1 : types > DEMAXTYPES ? DEMAXTYPES : types);
        for (WORD t = 0; t < e.typeCount; ++t) {
            // The engine receives the type number through a pointer in the LPARAM, so it needs a
            // variable of its own with an address.
            WORD index = t;
            LPARAM lp = reinterpret_cast<LPARAM>(&index);
            e.types[t].sectionType = static_cast<DWORD>(proc(DEM_GETINFO, DEI_SECTIONTYPE, lp, nullptr));
            e.types[t].caps = static_cast<DWORD>(proc(DEM_GETINFO, DEI_CAPS, lp, nullptr));
            e.types[t].item7 = static_cast<DWORD>(proc(DEM_GETINFO, DEI_ITEM7, lp, nullptr));
            e.types[t].displayClass = static_cast<DWORD>(proc(DEM_GETINFO, DEI_DISPLAYCLASS, lp, nullptr));
        }
        LSADDELEMENT(list, &e);
        FreeLibrary(h);
    }
    LSWRITELIST(*list);
}

// Returns the engine's procedure, loading its library on first use. Each non-null result adds one
// use that a releaseEngine call must give back.
LPDEPROC loadEngine(int index) {
    DEENGINEREC* e = nullptr;
    if (index < 0 || static_cast<DWORD>(index) >= count()) return nullptr;
    if (LSLOCKELEMENTBYINDEX(g_list, index, reinterpret_cast<LPVOID*>(&e)) != 0) return nullptr;
    LPDEPROC proc = nullptr;
    // Already loaded: another use is counted and DEM_LOADED isn't sent again.
    if (e->useCount) {
        ++e->useCount;
        proc = g_loaded[index].proc;
    } else if (HINSTANCE h = loadEngineLibrary(e->name)) {
        proc = entryOf(h);
        if (proc) {
            g_loaded[index] = {h, proc};
            e->useCount = 1;
            // These two slots are just marks that the engine is loaded; the pointers themselves
            // are in g_loaded.
            e->module = 1;
            e->proc = 1;
            proc(DEM_LOADED, static_cast<WPARAM>(index), 0, nullptr);
        } else {
            // The use count stays zero here, so the next request tries the library again.
            FreeLibrary(h);
        }
    }
    LSUNLOCKELEMENTBYINDEX(g_list, index);
    return proc;
}

void releaseEngine(int index) {
    DEENGINEREC* e = nullptr;
    if (index < 0 || static_cast<DWORD>(index) >= count()) return;
    if (LSLOCKELEMENTBYINDEX(g_list, index, reinterpret_cast<LPVOID*>(&e)) != 0) return;
    // A release without a matching load finds zero and changes nothing, so the count can't wrap.
    if (e->useCount && --e->useCount == 0) {
        // The record is copied out and cleared first. DEM_UNLOADING must come before FreeLibrary,
        // since the procedure's code is gone after it.
        Loaded l = g_loaded[index];
        g_loaded[index] = {};
        e->module = 0;
        e->proc = 0;
        if (l.proc) l.proc(DEM_UNLOADING, static_cast<WPARAM>(index), 0, nullptr);
        if (l.module) FreeLibrary(l.module);
    }
    LSUNLOCKELEMENTBYINDEX(g_list, index);
}

}  // namespace

// Returns false only when a new list can't be created; a directory without engines gives an empty
// list and true.
bool openEngineList() {
    HGLOBAL list = nullptr;
    if (LSOPENLIST(VWENGINELIST_ID, 0, &list) == 0) {
        DWORD size = 0;
        LSGETLISTELEMENTSIZE(list, &size);
        // Elements of another size can't be read as DEENGINEREC, so that list is closed and a new
        // one is created below.
        if (size != DEENGINEREC_SIZE) {
            LSCLOSELIST(list, 0);
            list = nullptr;
        } else if (!listIsCurrent(list)) {
            rebuild(&list);
        }
    } else {
        list = nullptr;
    }
    if (!list) {
        if (LSCREATELIST(VWENGINELIST_ID, 0, DEENGINEREC_SIZE, &list) != 0) return false;
        rebuild(&list);
    }
    // Must be set before the next line, because count() reads g_list.
    g_list = list;
    g_loaded.assign(count(), Loaded{});
    // Run-time fields never come from the file.
    for (DWORD i = 0; i < count(); ++i) {
        DEENGINEREC* e = nullptr;
        if (LSLOCKELEMENTBYINDEX(g_list, i, reinterpret_cast<LPVOID*>(&e)) != 0) continue;
        // A use count left over from the file would make loadEngine skip the loading and return
        // the null procedure of an empty g_loaded entry.
        e->module = e->useCount = 0;
        e->proc = 0;
        e->name[sizeof e->name - 1] = 0;
        // typeCount bounds the walks over types, so it is brought into 1 to DEMAXTYPES whatever
        // the file says.
        if (e->typeCount == 0) e->typeCount = 1;
        if (e->typeCount > DEMAXTYPES) e->typeCount = DEMAXTYPES;
        LSUNLOCKELEMENTBYINDEX(g_list, i);
    }
    return true;
}

// Frees every library still loaded whatever its use count, so views must have released their
// engines before: a procedure pointer kept past this call points into unloaded code.
void closeEngineList() {
    if (!g_list) return;
    for (DWORD i = 0; i < count(); ++i) {
        DEENGINEREC* e = nullptr;
        if (LSLOCKELEMENTBYINDEX(g_list, i, reinterpret_cast<LPVOID*>(&e)) != 0) continue;
        e->module = e->useCount = 0;
        e->proc = 0;
        LSUNLOCKELEMENTBYINDEX(g_list, i);
        if (g_loaded[i].module) FreeLibrary(g_loaded[i].module);
    }
    g_loaded.clear();
    // The file was written when it was built, with the run-time fields zeroed: a list that
    // still matched is left untouched.
    LSCLOSELIST(g_list, 0);
    g_list = nullptr;
}

namespace {

// Binds into one slot of a view: its display's or its graphics'.
LPDEPROC bindSlot(View& v, int& engine, int& type, LPDEPROC& slotProc, WORD sectionType, WORD viewKind) {
    // Section type in the low word, view kind in the high word, as the engines state it: type 2
    // with kind 1 gives 0x00010002.
    DWORD want = static_cast<DWORD>(MAKELONG(sectionType, viewKind));
    for (DWORD i = 0; i < count(); ++i) {
        DEENGINEREC e{};
        if (LSGETELEMENTBYINDEX(g_list, i, &e) != 0) continue;
        for (WORD t = 0; t < e.typeCount && t < DEMAXTYPES; ++t) {
            if (e.types[t].sectionType != want) continue;
            // The engine is already in this slot: only the type changes, and the use count stays
            // as it is.
            if (engine == static_cast<int>(i) && slotProc) {
                type = t;
                return slotProc;
            }
            // The address of slotProc tells which slot this is. The old engine is released before
            // the new one loads, so after a failed load the slot is empty, not left with the old
            // one.
            if (&slotProc == &v.proc) releaseViewEngine(v);
            else releaseGraphicEngine(v);
            LPDEPROC proc = loadEngine(static_cast<int>(i));
            if (proc) {
                engine = static_cast<int>(i);
                type = t;
                slotProc = proc;
            } else {
                engine = type = -1;
            }
            // The first matching element decides; if its library fails to load, later matches
            // aren't tried.
            return proc;
        }
    }
    // Nothing displays this section: the slot keeps the engine it had.
    return nullptr;
}

}  // namespace

LPDEPROC bindEngine(View& v, WORD sectionType, WORD viewKind) {
    return bindSlot(v, v.engine, v.type, v.proc, sectionType, viewKind);
}

LPDEPROC bindGraphicEngine(View& v, WORD sectionType, WORD viewKind) {
    return bindSlot(v, v.gEngine, v.gType, v.gProc, sectionType, viewKind);
}

// Can be repeated: after the first call the index is -1 and no use is given back twice. The menu
// is destroyed while the engine is still loaded.
void releaseViewEngine(View& v) {
    if (v.engine >= 0 && static_cast<DWORD>(v.engine) < count()) {
        if (v.flags2 & VF2_MENU) {
            DestroyMenu(v.menu);
            v.menu = nullptr;
            v.flags2 &= ~VF2_MENU;
        }
        releaseEngine(v.engine);
    }
    v.engine = v.type = -1;
    v.proc = nullptr;
}

void releaseGraphicEngine(View& v) {
    if (v.gEngine >= 0 && static_cast<DWORD>(v.gEngine) < count()) releaseEngine(v.gEngine);
    v.gEngine = v.gType = -1;
    v.gProc = nullptr;
}

// Copies the bound type's description; out is written only when the result is true.
bool engineType(const View& v, DEENGINETYPE* out) {
    if (v.engine < 0 || static_cast<DWORD>(v.engine) >= count() || v.type < 0 || v.type >= DEMAXTYPES) return false;
    DEENGINEREC e{};
    if (LSGETELEMENTBYINDEX(g_list, v.engine, &e) != 0) return false;
    *out = e.types[v.type];
    return true;
}

}  // namespace vw

// Null or an empty string returns to the viewer's directory. Call it before openEngineList,
// because engines already listed are afterwards looked for by name in the new directory.
void VWSetEngineDirectory(const char* directory) { vw::g_override = directory ? directory : ""; }
// The list stays owned here and the handle is valid until closeEngineList.
HGLOBAL VWGetEngineList() { return vw::g_list; }
