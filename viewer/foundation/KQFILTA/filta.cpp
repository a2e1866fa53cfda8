// KQFILTA: the filter list (KQSCFLT.BIN) and loading a filter for one stream.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bytes/le.h"
#include "kq/kqfilta.h"
#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "kq/plugins.h"
#include "rebuild.h"
#include "win/windows.h"

namespace {

// Keeps one filter list for the whole process and uses it to turn a format id into a loaded,
// opened filter. _FAINIT opens or builds the list on its first use and _FADEINIT closes it on the
// last, counted by g_useCount. _FAOPEN searches that list, loads the library named by the matching
// entry and opens the stream through its routines; _FACLOSE undoes this. Both the building of the
// list and the loading of a filter resolve names through filterDirectory(), so the directory has
// to be chosen before _FAINIT and left alone while the list is in use.
int g_useCount = 0;
HGLOBAL g_list = nullptr;
std::string g_override;  // filter directory named by a host
bool g_unlisted = false;  // its list lives in memory only

// The library's own directory, as an absolute path with a trailing '/'.
std::string filterDirectory() {
    std::string dir = g_override;
    if (dir.empty()) {
        char path[PATH_MAX] = {};
        // Looks up the module by an address inside this code, so the result is this library's path
        // and not that of the host program.
        GetModuleFileName(WinModuleOfAddress(reinterpret_cast<const void*>(&filterDirectory)), path, sizeof path);
        dir = path;
        size_t cut = dir.find_last_of("/\\:");
        // Cuts at the last separator: "/opt/kq/a.dll" gives "/opt/kq". A path without one gives an
        // empty directory.
        dir = cut == std::string::npos ? std::string() : dir.substr(0, cut);
    }
    return kqplugins::absoluteDirectory(dir);
}

using FoundFile = kqplugins::File;

// The filter libraries present, in search order.
std::vector<FoundFile> findFilters() {
    char pattern[64] = {};
    LOGETSTRING(MAKELONG(145, LOID_STRING), pattern, sizeof pattern, 0);
    return kqplugins::find(filterDirectory(), pattern);
}

// Loads a filter library by its file name in the filter directory; null on failure.
HINSTANCE loadFilter(const char* name) { return kqplugins::load(filterDirectory(), name); }

// Fills `table` through the library's VWGETRTNS; false when it has none.
bool bindRoutines(HINSTANCE h, VWRTNS* table, WORD count) {
    // Callers pass a zeroed table, so a GetInfo the library left unset is still null and the final
    // test reports failure.
    auto getRtns = WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(VWGETRTNS_ORDINAL)));
    if (!getRtns) return false;
    getRtns(table, count);
    return table->GetInfo != nullptr;
}

// True when the list holds exactly the libraries present, in order.
bool listIsCurrent(HGLOBAL list) {
    std::vector<FoundFile> files = findFilters();
    DWORD count = 0;
    LSGETLISTCOUNT(list, &count);
    if (count != files.size()) return false;
    for (DWORD i = 0; i < count; ++i) {
        FAFILTERENTRY e{};
        if (LSGETELEMENTBYINDEX(list, i, &e) != 0) return false;
        // The name comes from a stored element, so it is terminated before being compared as a C
        // string.
        e.name[13] = 0;
        if (files[i].name != e.name || files[i].dosDate != e.dosDate || files[i].dosTime != e.dosTime) return false;
    }
    return true;
}

using le::get16;

}  // namespace

void FASetFilterDirectory(const char* directory) {
    g_override = directory ? directory : "";
    g_unlisted = false;
}
void FAUseFilterDirectory(const char* directory) {
    g_override = directory ? directory : "";
    g_unlisted = !g_override.empty();
}
// Null before the first _FAINIT and after the last _FADEINIT. The handle stays owned by this
// module.
HGLOBAL FAGetFilterList() { return g_list; }

extern "C" {

// Clears the list, then loads each library just long enough to ask for its format ids. One that
// cannot be loaded or has no routines is left out and the rest go on.
WORD _FABUILDFILTERLIST(HGLOBAL* list) {
    LSCLEARLIST(*list);
    std::vector<FoundFile> files = findFilters();
    if (files.empty()) return 0;
    HINSTANCE self = WinModuleOfAddress(reinterpret_cast<const void*>(&_FABUILDFILTERLIST));
    HWND window = FAShowRebuildWindow(self);
    for (const FoundFile& f : files) {
        if (window) SendMessage(window, FAWM_SHOWNAME, 0, reinterpret_cast<LPARAM>(f.name.c_str()));
        HINSTANCE h = loadFilter(f.name.c_str());
        if (!h) continue;
        VWRTNS table{};
        FAFILTERENTRY e{};
        bool ok = bindRoutines(h, &table, 6);
        if (ok) {
            BYTE count[2] = {};
            BYTE ids[512] = {};  // room for whatever a filter writes
            table.GetInfo(count, VWINFO_IDCOUNT, nullptr);
            table.GetInfo(ids, VWINFO_IDS, nullptr);
            e.idCount = get16(count) > VWMAXFORMATIDS ? VWMAXFORMATIDS : get16(count);
            // Ids are stored low byte first: the bytes 34 12 become 0x1234.
            for (WORD i = 0; i < e.idCount; ++i) e.ids[i] = get16(ids + 2 * i);
            std::strncpy(e.name, f.name.c_str(), sizeof e.name - 1);
            e.dosDate = f.dosDate;
            e.dosTime = f.dosTime;
        }
        // The table's pointers lead into the library and die with it; the entry holds only copies,
        // so it can be added afterwards.
        FreeLibrary(h);
        if (ok) LSADDELEMENT(list, &e);
    }
    FARemoveRebuildWindow(window, self);
    return 0;
}

// Nested calls only raise the count: after two calls the first _FADEINIT keeps the list and the
// second closes it. A failed call leaves the count unchanged and needs no _FADEINIT.
WORD _FAINIT(WORD check) {
    if (g_useCount == 0) {
        HGLOBAL list = nullptr;
        if (g_unlisted) {
            if (LSCREATELIST(FAFILTERLIST_ID, 0, FAFILTERENTRY_SIZE, &list) != 0) return FAERR_NOLIST;
            _FABUILDFILTERLIST(&list);
        } else if (LSOPENLIST(FAFILTERLIST_ID, 0, &list) != 0) {
            list = nullptr;
            if (LSCREATELIST(FAFILTERLIST_ID, 0, FAFILTERENTRY_SIZE, &list) != 0) return FAERR_NOLIST;
            _FABUILDFILTERLIST(&list);
            LSWRITELIST(list);
        } else {
            DWORD size = 0;
            LSGETLISTELEMENTSIZE(list, &size);
            // Tested before listIsCurrent, which reads elements into an FAFILTERENTRY and relies
            // on this size.
            if (size != FAFILTERENTRY_SIZE) {
                // Not a filter list: replace it with one built from the libraries present.
                LSCLOSELIST(list, 0);
                list = nullptr;
                if (LSCREATELIST(FAFILTERLIST_ID, 0, FAFILTERENTRY_SIZE, &list) != 0) return FAERR_NOLIST;
                _FABUILDFILTERLIST(&list);
                LSWRITELIST(list);
            } else if (check && !listIsCurrent(list)) {
                _FABUILDFILTERLIST(&list);
            }
        }
        g_list = list;
    }
    ++g_useCount;
    return 0;
}

WORD _FADEINIT() {
    if (g_useCount > 0 && --g_useCount == 0 && g_list) {
        LSCLOSELIST(g_list, g_unlisted ? 0 : 1);
        g_list = nullptr;
    }
    return 0;
}

HGLOBAL _FAOPEN(IOFILE file, WORD formatId, WORD* openResult, WORD* error) {
    *error = 0;
    *openResult = 0;
    // GHND zeroes the block, which lets the failure path tell from null pointers how far the
    // opening got.
    HGLOBAL fa = GlobalAlloc(GHND, sizeof(FAHANDLEBLOCK));
    if (!fa) {
        *error = FAERR_NOMEMORY;
        return nullptr;
    }
    auto* b = static_cast<FAHANDLEBLOCK*>(GlobalLock(fa));
    b->formatId = formatId;
    std::memset(b->reserved, 0, sizeof b->reserved);

    FAFILTERENTRY entry{};
    bool found = false;
    DWORD count = 0;
    if (g_list) LSGETLISTCOUNT(g_list, &count);
    // The first entry listing the id wins, so list order decides between libraries that share a
    // format. The loop stops before another read can overwrite the matching entry.
    for (DWORD i = 0; i < count && !found; ++i) {
        if (LSGETELEMENTBYINDEX(g_list, i, &entry) != 0) break;
        WORD n = entry.idCount > VWMAXFORMATIDS ? VWMAXFORMATIDS : entry.idCount;
        for (WORD k = 0; k < n; ++k) found = found || entry.ids[k] == formatId;
    }
    WORD err = 0;
    bool localUp = false;
    if (!found) {
        err = FAERR_NOFILTER;
    } else {
        entry.name[13] = 0;
        b->filter = loadFilter(entry.name);
        if (!b->filter || !bindRoutines(b->filter, &b->rtns, VWRTNS_COUNT)) {
            err = FAERR_NODLL;
        } else if (!(b->block = b->rtns.AllocProc())) {
            err = FAERR_NODLL;
        } else {
            b->rtns.LocalUp(file, &b->reader, b->block);
            localUp = true;
            char name[256] = {};
            if (file->GetInfo(file, IOINFO_FILENAME, name) != 0) name[0] = 0;
            // Passes at most 12 characters, the length of an 8.3 name: "report.final.txt" arrives
            // as "report.final".
            name[12] = 0;
            SHORT r = b->rtns.StreamOpen(b->reader, formatId, name, &b->openInfo, b->block);
            b->openInfo.formatName[31] = 0;
            *openResult = static_cast<WORD>(r);
            // Only a negative result is a failure. The caller sees it as an unsigned word, so -2
            // is stored as 0xFFFE.
            if (r < 0) err = FAERR_OPENFAILED;
        }
    }
    if (!err) {
        GlobalUnlock(fa);
        return fa;
    }
    // Undoes the steps in reverse. StreamClose is not called, as the stream never opened.
    if (localUp) {
        IOFILE scratch = nullptr;
        b->rtns.LocalDown(b->reader, &scratch, b->block);
    }
    // FreeProc is code inside the library, so it has to run before FreeLibrary.
    if (b->block) b->rtns.FreeProc(b->block);
    if (b->filter) FreeLibrary(b->filter);
    GlobalUnlock(fa);
    GlobalFree(fa);
    *error = err;
    return nullptr;
}

// Returns 0 when the handle cannot be locked or is freed, and 1 when GlobalFree hands it back. The
// library goes last, after its own routines have released the stream, reader and block.
WORD _FACLOSE(HGLOBAL fa) {
    auto* b = static_cast<FAHANDLEBLOCK*>(GlobalLock(fa));
    if (!b) return 0;
    b->rtns.StreamClose(b->reader, b->block);
    IOFILE scratch = nullptr;
    b->rtns.LocalDown(b->reader, &scratch, b->block);
    b->rtns.FreeProc(b->block);
    FreeLibrary(b->filter);
    GlobalUnlock(fa);
    return GlobalFree(fa) ? 1 : 0;
}

WORD _FAGETINFO(FAFILTERENTRY* entry, FAFILTERINFO* out) {
    char name[14];
    // Terminates a copy, leaving the caller's entry untouched.
    std::memcpy(name, entry->name, sizeof name);
    name[13] = 0;
    HINSTANCE h = loadFilter(name);
    if (!h) return FAERR_NODLL;
    VWRTNS table{};
    if (!bindRoutines(h, &table, VWRTNS_COUNT)) {
        FreeLibrary(h);
        return FAERR_NODLL;
    }
    BYTE buf[512] = {};
    std::memset(out, 0, sizeof *out);
    table.GetInfo(buf, VWINFO_MAGIC, nullptr);
    out->magic = le::get32(buf);
    // The order must follow the item numbers asked for below: item 1 fills saveSize, item 6 fills
    // idCount.
    WORD* words[] = {&out->saveSize, &out->stateSize, &out->revision, &out->specLevel, &out->filterLevel, &out->idCount};
    for (WORD item = 1; item <= 6; ++item) {
        // Cleared before each request, so an item the filter does not answer reads as 0 and not as
        // the previous value.
        std::memset(buf, 0, sizeof buf);
        table.GetInfo(buf, item, nullptr);
        *words[item - 1] = get16(buf);
    }
    // Capped before the loop, which uses it to index the ids array.
    if (out->idCount > VWMAXFORMATIDS) out->idCount = VWMAXFORMATIDS;
    std::memset(buf, 0, sizeof buf);
    table.GetInfo(buf, VWINFO_IDS, nullptr);
    for (WORD i = 0; i < out->idCount; ++i) out->ids[i] = get16(buf + 2 * i);
    std::memset(buf, 0, sizeof buf);
    table.GetInfo(buf, VWINFO_DATE, nullptr);
    // The last byte is not copied and stays zero from the memset, so the text is always
    // terminated.
    std::memcpy(out->buildDate, buf, sizeof out->buildDate - 1);
    std::memset(buf, 0, sizeof buf);
    table.GetInfo(buf, VWINFO_TIME, nullptr);
    std::memcpy(out->buildTime, buf, sizeof out->buildTime - 1);
    std::memset(buf, 0, sizeof buf);
    table.GetInfo(buf, VWINFO_USERSIZE, nullptr);
    out->userSize = get16(buf);
    FreeLibrary(h);
    return 0;
}

// The filter list dialog belongs to the option dialogs; without them there is nothing to show.
WORD _FADOFILTERLISTDIALOG(HWND parent) {
    // Hands over the address of the shared list handle, which is null if _FAINIT has not run.
    return LODODIALOG(MAKELOID(LODLG_FILTERLIST, LOID_DIALOG), parent, &g_list);
}

}  // extern "C"
