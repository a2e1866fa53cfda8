// The view window: its classes, the per-view instance and its guard, the view pipeline
// (file object, identification, filter, chunker, engine), closing, sections, background
// reading and recovery after a bail-out.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kq/fiformat.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "vwin.h"
#include "win/controls.h"

namespace vw {
namespace {

// Turns window messages into the life of a displayed file: open, identify, filter, chunk, bind an
// engine, and take it all down again. KQVVWVIEWWNDPROC guards messages against a bail-out and
// hands them to handle for dispatch. viewFile and bindSection build the chain, while
// closeFileKeeping and recover dismantle it. Bits in the view's flags record which stages exist
// and teardown goes by them, so a stage sets its bit only once it has succeeded. A shared timer
// drives backgroundStep to read more chunks. While a pass runs, closing, viewing and destroying
// wait until passes is 0.
constexpr UINT TIMER_MS = 80;
constexpr int SECLIST_BOX = 3;

// Windows of the live views, found by the timer through this table. An empty slot is null.
HWND g_views[MAXVIEWS] = {};
int g_viewCount = 0;          // live view instances
// One timer serves all views. g_participants counts the views that joined it, and the last to
// leave stops it.
UINT g_timer = 0;
int g_participants = 0;
DWORD g_budget = 40;          // ms of a tick spent reading chunks


// The view kind of a format id.
DWORD viewKindOf(WORD id) {
    // Only DEVIEW_SECTION needs a filter and chunker. The other kinds go straight from the file to
    // an engine.
    if (id == 0) return 0;
    if (id == 1700 || id == 1701) return DEVIEW_NONE;
    if (id == FIFORMAT_UNKNOWNHEX) return DEVIEW_HEX;
    return DEVIEW_SECTION;
}

// Checks the common head of a message record: its first word must be the size of the structure and
// its second 0.
bool headOk(LPARAM lp, size_t size) {
    if (!lp) return false;
    const WORD* w = reinterpret_cast<const WORD*>(lp);
    return w[0] == size && w[1] == 0;
}

// Results and statuses of a filter's refusal, by its open routine's value.
struct Refusal {
    // One row per value the filter's open routine can give. A value without a row keeps the
    // general result set before the search.
    SHORT value;
    WORD result, title, message;
};
constexpr Refusal kRefusals[] = {
    {-2, VWR_BADFILE, LOSTR_ERROR, LOSTR_BADFILE},
    {-3, VWR_EMPTY, LOSTR_EMPTY, LOSTR_NODATA},
    {-4, VWR_PROTECTED, LOSTR_PROTECTED, LOSTR_PASSWORD},
    {-5, VWR_EXTRAFILES, LOSTR_EMPTY, LOSTR_EXTRAFILES},
    {-6, VWR_FILTERMEMORY, LOSTR_ERROR, LOSTR_NOMEMORY},
    {-7, VWR_VERSION, LOSTR_ERROR, LOSTR_VERSION},
    {-9, VWR_DLLS, LOSTR_ERROR, LOSTR_FAULTTO},
};

// The initial values mean success with no status text, so only failures have to fill it in.
struct Outcome {
    WORD result = VWR_OK, title = LOSTR_NOERROR, message = 0;
};

// Opens the filter and starts the chunker; false with `out` set on failure.
bool startChunker(View& v, Outcome& out, WORD& faError) {
    WORD openResult = 0;
    faError = 0;
    HGLOBAL fa = _FAOPEN(v.file, v.formatId, &openResult, &faError);
    if (!fa) {
        if (faError == FAERR_NOMEMORY) out = {VWR_NOMEMORY, LOSTR_ERROR, LOSTR_NOMEMORY};
        else if (faError == FAERR_NOFILTER) out = {VWR_NOFILTER, LOSTR_SORRY, LOSTR_NOFILTER};
        else if (faError == FAERR_OPENFAILED) {
            out = {VWR_DLLS, LOSTR_NOERROR, 0};
            for (const Refusal& r : kRefusals)
                if (r.value == static_cast<SHORT>(openResult)) out = {r.result, r.title, r.message};
        } else {
            out = {VWR_DLLS, LOSTR_ERROR, LOSTR_NODLLS};
        }
        return false;
    }
    // The handle and its flag are stored before the chunker starts, so if _CHINIT fails the later
    // close still releases the filter.
    v.fa = fa;
    v.flags |= VF_FILTER;
    v.section = 0;
    if (!_CHINIT(fa)) {
        out = {VWR_NOCHUNKER, LOSTR_ERROR, LOSTR_NOMEMORY};
        return false;
    }
    v.flags |= VF_CHUNKER;
    WORD section = 0, first = 0;
    // The first chunk is read at once. A zero return marks the file as completely read, and the
    // background has nothing to do.
    if (!_CHREADAHEAD(fa, &section, &first)) v.flags |= VF_READ;
    v.highSection = section;
    return true;
}

std::string text(WORD id) {
    char buf[300] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), buf, sizeof buf, 0);
    return buf;
}

}  // namespace

// Sent, not posted: the parent acts before this returns and may send messages back to the view.
void notify(View& v, UINT code, LPARAM lParam) {
    HWND parent = GetParent(v.hwnd);
    if (parent) SendMessage(parent, code, reinterpret_cast<WPARAM>(v.hwnd), lParam);
}

// Finds the module by the address of one of its functions, so it is the viewer's own module and
// not the host's.
HINSTANCE module() { return WinModuleOfAddress(reinterpret_cast<const void*>(&viewOf)); }

std::string viewerDirectory() {
    char path[PATH_MAX] = {};
    GetModuleFileName(module(), path, sizeof path);
    std::string dir = path;
    size_t cut = dir.find_last_of("/\\:");
    // The separator is kept, so a file name can be appended directly: "C:\KQ\VIEW.DLL" gives
    // "C:\KQ\". A path without one gives an empty string.
    return cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
}

// Null before createView has stored the instance and after destroyView has cleared it.
View* viewOf(HWND hwnd) { return reinterpret_cast<View*>(GetWindowLongPtr(hwnd, VIEW_INSTANCE)); }

// Takes the first slot that is empty or whose window no longer exists. When the table is full the
// view is not entered, and the timer does not reach it.
void enterView(HWND hwnd) {
    for (HWND& slot : g_views)
        if (!slot || !IsWindow(slot)) {
            slot = hwnd;
            return;
        }
}

void leaveView(HWND hwnd) {
    for (HWND& slot : g_views)
        if (slot == hwnd) slot = nullptr;
}

void setStatus(View& v, WORD title, WORD message) {
    if (v.statusTitle == title && v.statusMessage == message) return;  // nothing new to paint
    v.statusTitle = title;
    v.statusMessage = message;
    if (v.child) InvalidateRect(v.child, nullptr, TRUE);
}

// Must be paired with leaveBackground. A second join without leaving would count the view twice,
// which is why viewing closes the old file first.
void joinBackground(View& v) {
    if (optionDword(v.options, VWOPT_VIEWFLAGS) & VWVF_NOBACKGROUND) return;
    if (g_participants > 0 && g_timer) {
        ++g_participants;
    } else {
        // With no timer running, the count starts afresh at 1 for this view.
        g_participants = 0;
        g_timer = SetTimer(nullptr, 0, TIMER_MS, KQVVWTIMERFUNC);
        g_participants = 1;
    }
    v.flags2 |= VF2_BACKGROUND;
}

void leaveBackground(View& v) {
    // The flag makes a repeated call harmless, and a view that did not join does not lower the
    // count.
    if (!(v.flags2 & VF2_BACKGROUND)) return;
    if (g_participants == 1 && g_timer) {
        KillTimer(nullptr, g_timer);
        g_timer = 0;
    }
    if (g_participants > 0) --g_participants;
    v.flags2 &= ~VF2_BACKGROUND;
}

void releaseDisplay(View& v, bool abort) {
    if (v.flags & VF_BOUND) {
        // Cleared before the engine is told to close, so a message arriving during the close no
        // longer finds the display bound.
        v.flags &= ~VF_BOUND;
        if (v.proc && v.de) v.proc(abort ? DEM_ABORTCLOSE : DEM_CLOSE, 0, 0, v.de);
    }
    // The engine has finished with the block by now. v.de points into it and must go together with
    // the handle.
    if (v.display) {
        GlobalUnlock(v.display);
        GlobalFree(v.display);
        v.display = nullptr;
        v.de = nullptr;
        v.flags &= ~VF_DISPLAY;
    }
    if (v.child) {
        SetWindowLongPtr(v.child, DISPLAY_HANDLE, 0);
        SetWindowLongPtr(v.child, DISPLAY_PROC, 0);
        // The child window goes back to the procedure for an empty view, since the display
        // procedure would look for the handle just cleared.
        if (v.flags & VF_ENGINEPROC) SetWindowLongPtr(v.child, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&KQVVWNOFILEWNDPROC));
        InvalidateRect(v.child, nullptr, TRUE);
    }
    v.flags &= ~VF_ENGINEPROC;
    if (v.hscroll) EnableWindow(v.hscroll, FALSE);
    if (v.vscroll) EnableWindow(v.vscroll, FALSE);
}

// Replaces the current display with one for the given section. On failure the view is left
// unbound, with the reason in out.
WORD bindSection(View& v, WORD section, Outcome& out) {
    bool wasBound = v.flags & VF_BOUND;
    releaseDisplay(v, false);
    // The parent hears of the lost display only if there was one.
    if (wasBound) notify(v, VWN_DISPLAYCHANGE, 0);
    v.section = section;
    WORD sectionType = 0;
    bool ok = true;
    if (v.viewKind == DEVIEW_SECTION) {
        CHSECTIONINFO* si = _CHLOCKSECTIONINFO(v.fa, section);
        // A section without data is reported as empty before an engine is sought. The lock is
        // released on this path too.
        if (!si || (si->flags & CHSF_NODATA)) {
            out = {VWR_EMPTY, LOSTR_EMPTY, LOSTR_NODATA};
            ok = false;
        } else {
            sectionType = si->type;
        }
        _CHUNLOCKSECTIONINFO();
    }
    LPDEPROC proc = nullptr;
    if (ok) {
        proc = bindEngine(v, sectionType, static_cast<WORD>(v.viewKind));
        if (!proc) {
            out = {VWR_NOENGINE, LOSTR_ERROR, LOSTR_NOENGINE};
            ok = false;
        }
    }
    if (ok) {
        LRESULT size = proc(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr);
        // The engine states the size of its display structure. It must at least hold the common
        // part and stay under 1048576 bytes.
        HGLOBAL h = size >= static_cast<LRESULT>(DEMINSTRUCT) && size < 0x100000
                        ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(size))
                        : nullptr;
        if (!h) {
            out = {VWR_NODISPLAY, LOSTR_ERROR, LOSTR_UNKNOWNERROR};
            ok = false;
        } else {
            v.display = h;
            v.de = static_cast<DEDISPLAY*>(GlobalLock(h));
            v.flags |= VF_DISPLAY;
            SetWindowLongPtr(v.child, DISPLAY_HANDLE, reinterpret_cast<LONG_PTR>(h));
            SetWindowLongPtr(v.child, DISPLAY_PROC, reinterpret_cast<LONG_PTR>(proc));
            SetWindowLongPtr(v.child, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&KQVVWDISPLAYWNDPROC));
            v.flags |= VF_ENGINEPROC;
            // The header is filled before DEM_OPEN, so the engine can use it while opening.
            fillHeader(v, v.de, sectionType, static_cast<WORD>(v.viewKind));
            // Set before DEM_OPEN: if the engine bails out while opening, recover sees a bound
            // display and sends it DEM_ABORTCLOSE.
            v.flags |= VF_BOUND;
            proc(DEM_OPEN, 0, 0, v.de);
            RECT rc;
            GetClientRect(v.child, &rc);
            // Tested again, because a message handled during DEM_OPEN may have closed the display.
            // The size message gives the engine its first window size.
            if (v.flags & VF_BOUND) SendMessage(v.child, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
        }
    }
    InvalidateRect(v.child, nullptr, TRUE);
    UpdateWindow(v.child);
    notify(v, VWN_DISPLAYCHANGE, 0);
    return ok ? VWR_OK : out.result;
}

// Takes the view apart from the top down: engine, chunker, filter, then the file, since each stage
// reads from the one after it. With keepFile the file object stays open for another way of viewing
// it.
void closeFileKeeping(View& v, bool keepFile) {
    leaveBackground(v);
    endPageSeries(v);
    freePositions(v);
    emptyGraphics(v);
    bool wasBound = v.flags & VF_BOUND;
    releaseDisplay(v, false);
    if (wasBound) notify(v, VWN_DISPLAYCHANGE, 0);
    if (v.flags & VF_CHUNKER) _CHDEINIT(v.fa);
    if (v.flags & VF_FILTER) _FACLOSE(v.fa);
    v.fa = nullptr;
    v.flags &= ~(VF_CHUNKER | VF_FILTER);
    if (!keepFile && (v.flags & VF_FILEOPEN)) {
        if (v.file) v.file->Close(v.file);
        v.file = nullptr;
        // The file is removed after it is closed, since Windows refuses to delete an open file.
        if (!v.deletePath.empty()) std::remove(v.deletePath.c_str());
        v.deletePath.clear();
        v.flags &= ~VF_FILEOPEN;
        notify(v, VWN_FILECHANGE, 0);
    }
    if (v.flags & VF_TAB) {
        // Cleared before layout, which then gives the tab's space back to the scroll bar.
        v.flags &= ~VF_TAB;
        InvalidateRect(v.hwnd, nullptr, TRUE);
        RECT rc;
        GetClientRect(v.hwnd, &rc);
        layout(v, rc.right, rc.bottom);
        // The list belongs to the old file. Setting both handles to null makes addSectionName
        // build a new one.
        if (v.secList) DestroyWindow(v.secList);
        v.secList = v.secListBox = nullptr;
    }
    if (v.statusTitle != LOSTR_NOERROR) setStatus(v, LOSTR_NOERROR, 0);
    v.flags &= ~VF_READ;
    if (!keepFile) v.flags &= ~VF_UNKNOWN;
    v.viewKind = 0;
}

void closeFile(View& v) { closeFileKeeping(v, false); }

// The viewing steps after identification: the view kind, the filter and chunker, the engine.
bool viewAs(View& v, WORD id, WORD fallback, Outcome& out) {
    // The false return means that nothing is displayed and the caller should close the file. The
    // status to show is in out.
    resetPositions(v);
    v.formatId = id;
    if (id == 0) {
        // Not an error for the caller: the result is VWR_OK, but the file is not shown and the
        // status says so.
        out = {VWR_OK, LOSTR_SORRY, LOSTR_UNKNOWNNOTVIEWED};
        return false;
    }
    v.viewKind = viewKindOf(id);
    if (v.viewKind == DEVIEW_SECTION) {
        WORD faError = 0;
        if (!startChunker(v, out, faError)) {
            // The fallback applies only when no filter exists for the format. A filter that exists
            // and refuses the file ends the attempt.
            if (faError != FAERR_NOFILTER || !fallback) return false;
            closeFileKeeping(v, true);
            // closeFileKeeping left the background timer, so the view joins it again.
            joinBackground(v);
            v.formatId = fallback;
            v.flags |= VF_UNKNOWN;
            v.viewKind = viewKindOf(fallback);
            // The first attempt filled in its refusal, which must not be reported once the
            // fallback works.
            out = {};
            if (v.viewKind == DEVIEW_SECTION && !startChunker(v, out, faError)) return false;
        }
    }
    return bindSection(v, 0, out) == VWR_OK;
}

// Closes what was shown, opens the new file, finds its format and views it. The result goes to the
// caller and the matching text to the status.
WORD viewFile(View& v, const VWVIEWFILEREC& rec) {
    closeFile(v);
    setStatus(v, LOSTR_NOERROR, 0);
    v.section = v.highSection = 0;
    joinBackground(v);
    WORD id = rec.formatId, fallback = 0;
    if (id & VWVF_FALLBACK) {
        // With the fallback bit set, the low 15 bits name the format to fall back on, and 0 in id
        // makes the file be identified.
        fallback = id & 0x7FFF;
        id = 0;
    }
    Outcome out;
    bool failed = false;
    DWORD flags = IOF_READ | (rec.deleteOnClose ? IOF_DELETEONCLOSE : 0);
    if (IOOPEN(&v.file, rec.specType, rec.spec, flags) != 0) {
        v.file = nullptr;
        out = {VWR_OPENFAILED, LOSTR_ERROR, LOSTR_CANNOTOPEN};
        failed = true;
    } else {
        v.flags |= VF_FILEOPEN;
        if (rec.deleteOnClose) {
            // File objects delete only temporary files they created: the view deletes this one.
            char path[256] = {};
            if (v.file->GetInfo(v.file, IOINFO_PATH, path) == 0) v.deletePath = path;
        }
        char name[256] = {};
        // A name given in the record wins over the file's own. Either is cut to the field, with
        // room for the NUL.
        if (rec.nameGiven) std::memcpy(name, rec.displayName, sizeof rec.displayName);
        else v.file->GetInfo(v.file, IOINFO_FILENAME, name);
        std::memset(v.displayName, 0, sizeof v.displayName);
        std::memcpy(v.displayName, name, std::min(std::strlen(name), sizeof v.displayName - 1));
    }
    if (!failed) {
        if (id == 0) _FIIDHANDLE(v.file, &id);
        // Identification may have moved the file position, so the filter starts from the
        // beginning.
        v.file->Seek(v.file, 0, 0);
        if (id == FIFORMAT_UNKNOWN) {
            // For an unknown format the caller's fallback comes before the view's option. An
            // option value of 0 leads viewAs to its not-viewed status.
            id = fallback ? fallback : LOWORD(optionDword(v.options, VWOPT_UNKNOWNVIEWAS));
            v.flags |= VF_UNKNOWN;
        }
        failed = !viewAs(v, id, fallback, out);
    }
    if (failed) {
        closeFile(v);
    } else {
        notify(v, VWN_FILECHANGE, 0);
        updatePositions(v);
    }
    // Set last, because closeFile resets the status and would wipe the reason for the failure.
    setStatus(v, out.title, out.message);
    return out.result;
}

// Shows the open file again under another format without reopening it. A file must be open, since
// the position is reset without a check.
void reviewUnknown(View& v, WORD id) {
    closeFileKeeping(v, true);
    setStatus(v, LOSTR_NOERROR, 0);
    v.section = v.highSection = 0;
    joinBackground(v);
    v.flags |= VF_UNKNOWN;
    v.file->Seek(v.file, 0, 0);
    Outcome out;
    if (!viewAs(v, id, 0, out)) closeFile(v);
    setStatus(v, out.title, out.message);
}

WORD showSection(View& v, WORD section) {
    // Asking for the section already on display does nothing, which spares a rebuild.
    if (section == v.section && (v.flags & VF_BOUND)) return 0;
    // Sections are known only as far as reading has come, so one beyond highSection is refused.
    if (v.viewKind != DEVIEW_SECTION || section > v.highSection) return VWR_BADRECORD;
    Outcome out;
    // A section that cannot be bound is reported through the status, not the return value. The
    // file stays open and other sections can still be chosen.
    if (bindSection(v, section, out) != VWR_OK) setStatus(v, out.title, out.message);
    InvalidateRect(v.hwnd, &v.tab, TRUE);
    return 0;
}

void recover(View& v, int code) {
    struct Row {
        int code;
        WORD title, message;
    };
    static constexpr Row kRows[] = {
        {UTBAIL_NOMEMORY, LOSTR_UHOH, LOSTR_NOMEMORY},       {UTBAIL_FILTER, LOSTR_UHOH, LOSTR_CANNOTVIEW},
        {UTBAIL_TEMPFILE, LOSTR_UHOH, LOSTR_TEMPFULL},       {UTBAIL_FILECHANGED, LOSTR_UHOH, LOSTR_FILECHANGED},
        {UTBAIL_TO, LOSTR_UHOH, LOSTR_FAULTTO},              {UTBAIL_GPFAULT, LOSTR_WHOOPS, LOSTR_FAULTGP},
        {UTBAIL_DIVIDEFAULT, LOSTR_WHOOPS, LOSTR_FAULTDZ},   {UTBAIL_EX, LOSTR_WHOOPS, LOSTR_FAULTEX},
    };
    // These stand for a code that has no row in the table.
    WORD title = LOSTR_UHOH, message = LOSTR_UNKNOWNERROR;
    for (const Row& r : kRows)
        if (r.code == code) title = r.title, message = r.message;
    // The engine is told to abort here. closeFile then finds nothing bound and does not send it an
    // ordinary close.
    if (v.flags & VF_BOUND) releaseDisplay(v, true);
    closeFile(v);
    // Sent by hand, because closeFile reports the change only for a display that was still bound.
    notify(v, VWN_DISPLAYCHANGE, 0);
    setStatus(v, title, message);
    v.flags &= ~VF_MODAL;
    if (v.child) InvalidateRect(v.child, nullptr, TRUE);
}

// Appends one name to the section list, creating the hidden list at first use. Names must be added
// in section order without gaps, since the row index is used as the section number.
void addSectionName(View& v, WORD section) {
    if (!v.secList) {
        v.secList = CreateWindow("KQVSECLIST90", "", WS_POPUP | WS_BORDER, 0, 0, 100, 100, v.hwnd, nullptr, module(), nullptr);
        if (!v.secList) return;
        SetWindowLongPtr(v.secList, SECLIST_VIEW, reinterpret_cast<LONG_PTR>(&v));
        v.secListBox = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT,
                                    0, 0, 100, 100, v.secList, reinterpret_cast<HMENU>(SECLIST_BOX), module(), nullptr);
        if (v.uiFont && v.secListBox) SendMessage(v.secListBox, WM_SETFONT, reinterpret_cast<WPARAM>(v.uiFont), 0);
    }
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(v.fa, section);
    char name[41] = {};
    // The field's 40 bytes may come without a NUL, and the extra zero byte ends them. Without
    // section information an empty row is added, which keeps the rows in step.
    if (si) std::memcpy(name, si->name, 40);
    _CHUNLOCKSECTIONINFO();
    if (v.secListBox) SendMessage(v.secListBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

void backgroundStep(View& v) {
    // A pass may be reading and drawing from the same data, so background work waits until it
    // ends.
    if (!(v.flags & VF_BOUND) || v.passes > 0) return;
    if (!(v.flags & VF_READ) && v.viewKind == DEVIEW_SECTION) {
        // Read chunks until this tick's time is spent, one view after another.
        DWORD start = GetTickCount();
        bool grew = false;
        // At least one chunk is read however small the budget is. The unsigned subtraction stays
        // right when the tick counter wraps around.
        do {
            WORD section = 0, first = 0;
            if (!_CHREADAHEAD(v.fa, &section, &first)) {
                v.flags |= VF_READ;
                break;
            }
            v.highSection = section;
            // The tab appears with the second section. A file of one section gets none, so the
            // name of section 0 is added late, just ahead of section 1.
            if (first && section > 0) {
                if (!(v.flags & VF_TAB)) {
                    v.flags |= VF_TAB;
                    addSectionName(v, 0);
                    RECT rc;
                    GetClientRect(v.hwnd, &rc);
                    layout(v, rc.right, rc.bottom);
                }
                addSectionName(v, section);
            }
            if (section == v.section) grew = true;
        } while (GetTickCount() - start < g_budget && (v.flags & VF_BOUND));
        // The engine hears once per tick that its own section has grown, not once for each chunk.
        if (grew && (v.flags & VF_BOUND) && v.proc) v.proc(DEM_MOREDATA, 0, 0, v.de);
        updatePositions(v);
    }
    // The bound flag is tested once more, since the messages above may have closed the display.
    if ((v.flags & VF_BOUND) && v.proc && !(v.de->headerFlags & DEHF_PASS)) v.proc(DEM_IDLE, 0, 0, v.de);
}

// Places the child above, the vertical bar at the right, and the tab and horizontal bar below.
// Positions overlap by a pixel so that neighbouring borders fall together.
void layout(View& v, int w, int h) {
    int cyH = GetSystemMetrics(SM_CYHSCROLL), cxH = GetSystemMetrics(SM_CXHSCROLL), cxV = GetSystemMetrics(SM_CXVSCROLL);
    int y = h - cyH + 1, t = 0;
    if (v.flags & VF_TAB) {
        t = 30 * v.uiAve;
        // The tab is 30 average characters wide but leaves room for the scroll bars. With w = 300
        // and bars of 16 the limit is 300 - 32 - 16 + 3 = 255, so an average of 7 gives 210, while
        // 9 would give 270 and is cut to 255.
        if (w - 2 * cxH - cxV + 3 < t) t = w - 2 * cxH - cxV + 3;
        v.tab = {0, y, t - 1, h};
    } else {
        v.tab = {};
    }
    MoveWindow(v.hscroll, t - 1, y, w - t - cxV + 3, cyH, TRUE);
    MoveWindow(v.vscroll, w - cxV + 1, -1, cxV, h - cyH + 3, TRUE);
    MoveWindow(v.child, 0, 0, w - cxV + 1, y, TRUE);
    InvalidateRect(v.hwnd, &v.tab, TRUE);
    ShowWindow(v.hscroll, SW_SHOW);
    ShowWindow(v.vscroll, SW_SHOW);
    ShowWindow(v.child, SW_SHOW);
}

namespace {

bool createView(HWND hwnd) {
    // The first view opens the services that all views share, and destroyView closes them with the
    // last. The defaults are loaded before any view copies them.
    if (g_viewCount == 0) {
        static LOCALLBACKS callbacks = {VWGETOPTION, VWSETOPTION};
        LOINIT(&callbacks);
        openEngineList();
        _FAINIT(1);
        openFontCache();
        loadDefaults();
        findDefaultPrinter();
    }
    enterView(hwnd);
    View* v = new (std::nothrow) View;
    if (!v) return false;
    v->hwnd = hwnd;
    // Each view works on its own copy of the options, so a change in one does not reach another
    // that is open.
    std::memcpy(v->options, defaultOptions(), VWOPTIONS_SIZE);
    DWORD noFlags = 0;
    std::memcpy(v->options + 584, &noFlags, 4);
    openPrintInfo(*v);
    // Stored before the child windows are made, so messages that creation sends to this window
    // already find the view.
    SetWindowLongPtr(hwnd, VIEW_INSTANCE, reinterpret_cast<LONG_PTR>(v));
    UTINITHANDLER();
    v->hscroll = CreateWindow("SCROLLBAR", "", WS_CHILD | SBS_HORZ, 0, 0, 0, 0, hwnd, nullptr, module(), nullptr);
    v->vscroll = CreateWindow("SCROLLBAR", "", WS_CHILD | SBS_VERT, 0, 0, 0, 0, hwnd, nullptr, module(), nullptr);
    v->child = CreateWindow("KQVDISPLAY90", "", WS_CHILD, 0, 0, 0, 0, hwnd, nullptr, module(), nullptr);
    // If any child is missing, all that was built is undone. The instance pointer is cleared
    // before the delete so that later messages do not reach freed memory.
    if (!v->hscroll || !v->vscroll || !v->child) {
        if (v->hscroll) DestroyWindow(v->hscroll);
        if (v->vscroll) DestroyWindow(v->vscroll);
        if (v->child) DestroyWindow(v->child);
        SetWindowLongPtr(hwnd, VIEW_INSTANCE, 0);
        UTDEINITHANDLER();
        closePrintInfo(*v);
        delete v;
        leaveView(hwnd);
        return false;
    }
    ++g_viewCount;
    EnableWindow(v->hscroll, FALSE);
    EnableWindow(v->vscroll, FALSE);
    HDC screen = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    v->drawInfo.screenIC = screen;
    // Without a screen context 96 dpi is assumed.
    v->drawInfo.outputDpi = v->drawInfo.formatDpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    v->drawInfo.outputKind = 2;
    v->drawInfo.formatKind = 2;
    v->drawInfo.formatDC = screen;
    // Called once the screen values are set, because they are what it uses when the view has no
    // printer.
    useFormatPrinter(*v);
    DWORD version = GetVersion() & 0xFFFF;
    // The low byte is the major version and the next the minor: 0x0A03 is 3.10 and takes "MS Sans
    // Serif". For other major versions no font is made, and code that draws or measures must cope
    // with a null font.
    const char* face = (version & 0xFF) == 3 ? ((version >> 8) == 0 ? "Helv" : "MS Sans Serif") : (version & 0xFF) == 4 ? "Arial" : nullptr;
    if (face) {
        v->uiFont = CreateFont(GetSystemMetrics(SM_CYHSCROLL) - 2, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 2 /* proof */, VARIABLE_PITCH, face);
        if (screen && v->uiFont) {
            // The font is selected only to measure it. The averages found here set the tab width
            // and the height of the section list.
            HGDIOBJ old = SelectObject(screen, v->uiFont);
            TEXTMETRIC tm{};
            GetTextMetrics(screen, &tm);
            SelectObject(screen, old);
            v->uiHeight = tm.tmHeight;
            v->uiAve = tm.tmAveCharWidth;
            v->uiMax = tm.tmMaxCharWidth;
        }
    }
    return true;
}

// The file is closed while the engine, options and windows still exist, because closing uses them.
// The view must not be touched after this returns.
void destroyView(HWND hwnd, View* v) {
    leaveView(hwnd);
    if (!v) return;
    closeFile(*v);
    releaseViewEngine(*v);
    releaseGraphicEngine(*v);
    // The options of a closing view become the defaults for later ones, unless its flags forbid
    // it.
    if (!(optionDword(v->options, VWOPT_VIEWFLAGS) & VWVF_NODEFAULTS)) std::memcpy(defaultOptions(), v->options, VWOPTIONS_SIZE);
    UTDEINITHANDLER();
    closePrintInfo(*v);
    if (v->uiFont) DeleteObject(v->uiFont);
    if (v->drawInfo.screenIC) DeleteDC(v->drawInfo.screenIC);
    if (v->menu) DestroyMenu(v->menu);
    if (v->secList) DestroyWindow(v->secList);
    DestroyWindow(v->hscroll);
    DestroyWindow(v->vscroll);
    DestroyWindow(v->child);
    // Messages that still arrive, such as WM_NCDESTROY, then find no view and take the default
    // path.
    SetWindowLongPtr(hwnd, VIEW_INSTANCE, 0);
    delete v;
    if (--g_viewCount == 0) {
        saveDefaults();
        closeFontCache();
        _FADEINIT();
        closeEngineList();
        LODEINIT();
    }
}

// An MDI child needs its own default procedure. Which applies was stored at WM_NCCREATE.
LRESULT defaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return GetWindowLongPtr(hwnd, VIEW_MDI) ? DefMDIChildProc(hwnd, msg, wParam, lParam)
                                            : DefWindowProc(hwnd, msg, wParam, lParam);
}

void paintTab(View& v, HDC dc) {
    if (!(v.flags & VF_TAB)) return;
    RECT r = v.tab;
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &r, face);
    DeleteObject(face);
    HPEN frame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
    HGDIOBJ old = SelectObject(dc, frame);
    MoveTo(dc, r.left, r.top);
    LineTo(dc, r.right, r.top);
    MoveTo(dc, r.left, r.bottom - 1);
    LineTo(dc, r.right, r.bottom - 1);
    SelectObject(dc, old);
    DeleteObject(frame);
    // The lock call is skipped without a file, and the tab is then drawn with an empty name.
    CHSECTIONINFO* si = v.fa ? _CHLOCKSECTIONINFO(v.fa, v.section) : nullptr;
    char name[41] = {};
    if (si) std::memcpy(name, si->name, 40);
    _CHUNLOCKSECTIONINFO();
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ oldFont = v.uiFont ? SelectObject(dc, v.uiFont) : nullptr;
    DrawText(dc, name, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
}

void openSectionList(View& v) {
    if (!v.secList || !v.secListBox) return;
    // highSection counts from 0, so +1 gives the number of sections, and two spare rows are added
    // while reading goes on. With highSection 4 that is 5 rows when read and 7 before, and never
    // more than 8.
    int rows = v.highSection + ((v.flags & VF_READ) ? 1 : 3);
    if (rows > 8) rows = 8;
    int height = rows * (v.uiHeight ? v.uiHeight : 16) + 2;
    // The list opens upward from the tab. It is a popup window, so its place is converted to
    // screen coordinates.
    POINT pt = {v.tab.left + 5, v.tab.top + 2 - height};
    ClientToScreen(v.hwnd, &pt);
    int width = v.tab.right - v.tab.left - 10;
    MoveWindow(v.secList, pt.x, pt.y, width, height, TRUE);
    MoveWindow(v.secListBox, 0, 0, width, height, TRUE);
    SendMessage(v.secListBox, LB_SETCURSEL, v.section, 0);
    ShowWindow(v.secList, SW_SHOW);
    // The focus must be in the list, because losing it is what hides the list again.
    SetFocus(v.secListBox);
}

// What was asked of the view while a pass ran on its display.
void runDeferred(View& v) {
    // Called after messages that may have ended a pass. At most one request is waiting, since
    // queueing either a close or a view cancels the other.
    if (v.passes > 0) return;
    if (v.closePending) {
        v.closePending = false;
        closeFile(v);
    }
    if (v.viewPending) {
        v.viewPending = false;
        // Local copies are used because viewFile sends messages, and a new request could overwrite
        // the pending one while it is in use.
        VWVIEWFILEREC rec = v.pendingView;
        std::string path = v.pendingPath;
        // The stored record still holds the pointer of the original sender, whose string may be
        // gone, so it is pointed at the copy.
        rec.spec = path.data();
        viewFile(v, rec);
    }
}

// A context-menu command: an option set, a dialog to run, or copy and print.
LRESULT menuCommand(View& v, DWORD command) {
    // The menu item either changes options directly or names what to run next: a dialog, a copy or
    // a print.
    DWORD out = 0;
    WORD r = LODOMENUITEM(command, v.options, &out, v.menuBase);
    if (r == LORET_OK) applyOptions(v);
    else if (r == LORET_DIALOG) runOptionsDialog(v, out);
    else if (r == LORET_COMMAND && LOWORD(out) == LOCMD_COPY) copySelection(v);
    else if (r == LORET_COMMAND && LOWORD(out) == LOCMD_PRINT) SendMessage(v.hwnd, VWM_PRINT, 0, 0);
    return 0;
}

// A member of an archive to view: the host views it; a temporary file it leaves is removed.
LRESULT viewMember(HWND hwnd, VWMEMBERREC* m) {
    HWND parent = GetParent(hwnd);
    LRESULT r = parent ? SendMessage(parent, VWN_VIEWMEMBER, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(m)) : 0;
    // Only a temporary file the viewer made is removed, whatever the record says.
    if (r != VWR_HANDLED && m && m->file.deleteOnClose && m->file.specType == IOTYPE_ANSIPATH && m->file.spec)
        IOREMOVETEMPFILE(static_cast<const char*>(m->file.spec));
    return 0;
}

LRESULT viewFileMessage(View& v, LPARAM lParam) {
    // The record is read only after its head has been checked.
    if (!headOk(lParam, sizeof(VWVIEWFILEREC))) return VWR_BADRECORD;
    const auto& rec = *reinterpret_cast<const VWVIEWFILEREC*>(lParam);
    if (v.passes > 0) {
        // A pass draws on the display: the file is viewed when the pass ends.
        if ((rec.specType != IOTYPE_ANSIPATH && rec.specType != IOTYPE_HOSTPATH) || !rec.spec) return VWR_DLLS;
        // The latest request wins: it replaces an earlier one and cancels a waiting close. Only
        // path strings are accepted here, since they can be copied for later.
        v.viewPending = true;
        v.closePending = false;
        v.pendingView = rec;
        v.pendingPath = static_cast<const char*>(rec.spec);
        return VWR_OK;
    }
    return viewFile(v, rec);
}

LRESULT fileInfo(View& v, LPARAM lParam) {
    if (!headOk(lParam, sizeof(VWFILEINFOREC))) return VWR_BADRECORD;
    auto* r = reinterpret_cast<VWFILEINFOREC*>(lParam);
    // Name and format are filled in even when the result says that no file is open.
    std::memcpy(r->displayName, v.displayName, sizeof r->displayName);
    r->formatId = v.formatId;
    std::memset(r->formatName, 0, sizeof r->formatName);
    LOGETSTRING(MAKELOID(v.formatId, LOID_STRING), r->formatName, sizeof r->formatName, 0);
    std::memset(r->path, 0, sizeof r->path);
    if (!(v.flags & VF_FILEOPEN) || !v.file) return VWR_NOFILE;
    v.file->GetInfo(v.file, IOINFO_PATH, r->path);
    r->path[sizeof r->path - 1] = 0;
    return 0;
}

LRESULT displayInfo(View& v, LPARAM lParam) {
    if (!headOk(lParam, sizeof(VWDISPLAYINFOREC))) return VWR_BADRECORD;
    auto* r = reinterpret_cast<VWDISPLAYINFOREC*>(lParam);
    std::memset(r->className, 0, sizeof r->className);
    r->menu = nullptr;
    r->caps = 0;
    r->kind = VWDK_NONE;
    // For an unbound view the cleared fields and VWDK_NONE are the answer, and the return value is
    // still 0.
    DEENGINETYPE t{};
    if ((v.flags & VF_BOUND) && engineType(v, &t)) {
        LOGETSTRING(MAKELOID(LOWORD(t.displayClass), LOID_STRING), r->className, sizeof r->className, 0);
        r->menu = v.menu;
        r->caps = t.caps;
        static constexpr WORD kKinds[7] = {VWDK_DOCUMENT, VWDK_SPREADSHEET, VWDK_DATABASE, VWDK_OTHER,
                                           VWDK_BITMAP, VWDK_ARCHIVE, VWDK_DRAWING};
        // The low word is the section type and the high word the view kind. A section type of 1
        // gives VWDK_SPREADSHEET, and types from 7 up give VWDK_OTHER without touching the table.
        WORD s = LOWORD(t.sectionType), k = HIWORD(t.sectionType);
        r->kind = k == DEVIEW_HEX ? VWDK_HEX : k == DEVIEW_SECTION && s < 7 ? kKinds[s] : VWDK_OTHER;
    }
    return 0;
}

// The parent's own menu, the filter list dialog (Ctrl+Shift) or the engine's menu.
LRESULT contextMenu(View& v, HWND hwnd, WPARAM wParam, LPARAM lParam) {
    HWND parent = GetParent(hwnd);
    // A nonzero answer means that the parent has dealt with the menu itself.
    if (parent && SendMessage(parent, VWN_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), lParam)) return 0;
    if ((wParam & MK_CONTROL) && (wParam & MK_SHIFT)) {
        _FADOFILTERLISTDIALOG(hwnd);
        return 0;
    }
    DEENGINETYPE t{};
    bool bound = (v.flags & VF_BOUND) && engineType(v, &t);
    HMENU menu = nullptr;
    if (bound && !(v.flags2 & VF2_MENU)) {
        // The engine's menu is built once and kept in the view. The flag stops a second build, and
        // destroyView destroys it.
        if (LOGETMENU(LOWORD(t.displayClass), &v.menu, v.options, 0, v.menuBase) == LORET_OK) v.flags2 |= VF2_MENU;
    }
    bool temporary = !bound;
    if (temporary) LOGETMENU(9, &menu, v.options, 0, v.menuBase);
    else menu = v.menu;
    if (menu) {
        // The casts keep the sign: a word of 0xFFFF is -1, a point left of or above the window.
        POINT pt = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        ClientToScreen(v.child, &pt);
        TrackPopupMenu(menu, 0, pt.x, pt.y, 0, hwnd, nullptr);
        // Only the menu made for an unbound view is destroyed, as the other one is used again.
        if (temporary) DestroyMenu(menu);
    }
    return 0;
}

// Menu commands, and the section list's choice or loss of focus.
LRESULT command(View& v, WPARAM wParam, LPARAM lParam) {
    // A zero lParam marks a menu command rather than a control's notification.
    if (lParam == 0 && wParam >= v.menuBase) return menuCommand(v, static_cast<DWORD>(LOWORD(wParam)));
    if (LOWORD(wParam) != SECLIST_BOX || !v.secListBox) return 0;
    if (HIWORD(lParam) == LBN_SELCHANGE) {
        // Moving through the list with the keys also changes the selection. Such a change is only
        // browsing, and the section is shown when Enter is pressed. A click chooses at once.
        bool browsing = false;
        for (int vk : {VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT})
            if (GetKeyState(vk) & 0x8000) browsing = true;
        if (!browsing) {
            LRESULT sel = SendMessage(v.secListBox, LB_GETCURSEL, 0, 0);
            // The row number is the section number, by the order in which addSectionName fills the
            // list.
            if (sel >= 0) showSection(v, static_cast<WORD>(sel));
            ShowWindow(v.secList, SW_HIDE);
            SetFocus(v.child);
        }
    } else if (HIWORD(lParam) == LBN_KILLFOCUS && v.secList) {
        // The list is a transient choice: it goes when the focus leaves it.
        ShowWindow(v.secList, SW_HIDE);
    }
    return 0;
}

LRESULT handle(View& v, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT optionResult = 0;
    // Option messages are tried first, and the switch sees only what is left.
    if (optionMessage(v, msg, wParam, lParam, &optionResult)) return optionResult;
    switch (msg) {
        case VWM_DOMENUCOMMAND:
            return menuCommand(v, static_cast<DWORD>(wParam));
        case VWN_POSITIONTEXT:
        case VWN_ANNOTATIONEVENT:
        case VWN_HELP:
            notify(v, msg, lParam);
            return 0;
        case VWM_GETPOSITIONTEXT:
        case VWM_MAPPOSITION:
        case VWM_GOTOPOSITION:
        case VWM_QUERYPOSITION:
            return positionMessage(v, msg, lParam);
        case VWM_ADDANNOTATION:
        case VWM_CLEARANNOTATIONS:
        case VWM_FINDANNOTATION:
        case VWM_GOTOANNOTATION:
        case VWM_ADDHIGHLIGHTSTYLE:
            return annotationMessage(v, msg, wParam, lParam);
        case VWM_COPY:
            return copySelection(v);
        case VWM_CANCOPY:
            return canCopy(v);
        case VWN_VIEWMEMBER:
            return viewMember(hwnd, reinterpret_cast<VWMEMBERREC*>(lParam));
        case VWM_DRAWGRAPHIC:
            return drawGraphic(v, reinterpret_cast<BYTE*>(lParam));
        case VWM_ACTIVATEGRAPHIC:
            return activateGraphic(v, reinterpret_cast<BYTE*>(lParam));
        case VWM_BAILOUT:
            // The cast brings back the sign of a negative bail-out code sent as a word.
            recover(v, static_cast<SHORT>(wParam));
            return 0;
        case VWM_VIEWFILE:
            return viewFileMessage(v, lParam);
        case VWM_CLOSEFILE:
            if (v.passes > 0) {
                // A close during a pass is only noted, and it drops a view request that was
                // waiting.
                v.closePending = true;
                v.viewPending = false;
            } else {
                closeFile(v);
            }
            return 0;
        case VWM_BEGINDRAWPAGES:
        case VWM_DRAWPAGE:
        case VWM_ENDDRAWPAGES: {
            LRESULT r = pageMessage(v, msg, lParam);
            // The pass count may have dropped to 0, so requests that waited for it are carried out
            // now, before the result is returned.
            runDeferred(v);
            return r;
        }
        case VWM_PRINT:
        case VWM_PRINTEX: {
            LRESULT r = printMessage(v, msg, lParam);
            runDeferred(v);
            return r;
        }
        case VWM_SHOWSECTION:
            return showSection(v, static_cast<WORD>(wParam));
        case VWM_SETLOGO:
            v.logoModule = reinterpret_cast<HINSTANCE>(wParam);
            v.logoId = LOWORD(lParam);
            if (!(v.flags & VF_BOUND)) InvalidateRect(v.child, nullptr, TRUE);
            return 0;
        case VWM_SETMENUBASE:
            v.menuBase = static_cast<WORD>(wParam);
            return 0;
        case VWM_SETDISPLAYNAME:
            if (lParam) {
                // Names longer than the field are cut to 39 characters.
                std::memset(v.displayName, 0, sizeof v.displayName);
                std::strncpy(v.displayName, reinterpret_cast<const char*>(lParam), sizeof v.displayName - 1);
            }
            return 0;
        case VWM_GETFILEINFO:
            return fileInfo(v, lParam);
        case VWM_GETDISPLAYINFO:
            return displayInfo(v, lParam);
        case VWM_SEARCH: case VWM_SEARCHNEXT: case VWM_SELECTALL: case VWM_SAVEASRTF: case VWM_RENDERRANGE:
            // These belong to the engine's window and mean nothing without a display, so an
            // unbound view answers 0.
            return (v.flags & VF_BOUND) ? SendMessage(v.child, msg, wParam, lParam) : 0;
        case VWM_SELECTRANGE:
            return (v.flags & VF_BOUND) ? SendMessage(v.child, msg, wParam, lParam) : 0;
        case VWM_IDLE:
        case WM_TIMER:
            backgroundStep(v);
            return 0;
        case VWN_SELECTIONCHANGE:
            selectionChanged(v, wParam);
            return 0;
        case VWN_CONTEXTMENU:
            return contextMenu(v, hwnd, wParam, lParam);
        case WM_COMMAND:
            return command(v, wParam, lParam);
        case WM_HSCROLL:
        case WM_VSCROLL:
        // The scroll bars are children of this window and report here, but the engine behind the
        // child window does the scrolling.
        case WM_QUERYNEWPALETTE:
        case WM_PALETTECHANGED:
            return SendMessage(v.child, msg, wParam, lParam);
        case WM_SIZE:
            layout(v, LOWORD(lParam), HIWORD(lParam));
            return defaultProc(hwnd, msg, wParam, lParam);
        case WM_SETFOCUS: {
            HWND from = reinterpret_cast<HWND>(wParam);
            // Focus coming back from inside the view is passed on to the parent. Coming from
            // outside, it goes to the child that shows the file.
            if (from && (from == v.child || IsChild(hwnd, from))) SetFocus(GetParent(hwnd));
            else SetFocus(v.child);
            return defaultProc(hwnd, msg, wParam, lParam);
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paintTab(v, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            POINT pt = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            // The rectangle is tested only while the tab is shown.
            if ((v.flags & VF_TAB) && PtInRect(&v.tab, pt)) openSectionList(v);
            return 0;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            return 0;
        case WM_MDIACTIVATE:
            if (wParam) SendMessage(v.child, WM_QUERYNEWPALETTE, 0, 0);
            return defaultProc(hwnd, msg, wParam, lParam);
        default:
            return defaultProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace
}  // namespace vw

using namespace vw;

// Creates the instance at WM_NCCREATE, and then runs each message under a depth count and a
// bail-out guard. Messages without an instance, and WM_CLOSE, go to the default procedure.
extern "C" LRESULT KQVVWVIEWWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        char cls[32] = {};
        HWND parent = GetParent(hwnd);
        if (parent) GetClassName(parent, cls, sizeof cls);
        // The parent's class decides, whatever its case. It is stored before the default procedure
        // is chosen for later messages.
        bool mdi = strcasecmp(cls, "MDICLIENT") == 0;
        SetWindowLongPtr(hwnd, VIEW_MDI, mdi ? 1 : 0);
        LRESULT r = mdi ? DefMDIChildProc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
        if (!r) return r;
        // Returning 0 makes Windows give up creating the window.
        return createView(hwnd) ? r : 0;
    }
    View* v = viewOf(hwnd);
    if (msg == WM_CLOSE || !v) return defaultProc(hwnd, msg, wParam, lParam);
    int token = 0;
    // Only the outermost message sets up the guard. Nested ones let the exception pass through to
    // it, so recovery happens once, when the inner calls have unwound.
    WORD mine = v->depth == 0 ? UTPUSHBAILOUT(&token) : 0;
    try {
        // Refreshed at each message, so the engine's display refers to this view when it is
        // called.
        if (v->de) v->de->view = v;
        ++v->depth;
        if (msg == WM_DESTROY) {
            // While a pass draws on the display the view stays until the pass has ended.
            if (v->passes > 0) {
                // The instance outlives its window here, since the running pass still uses it. A
                // message further out destroys it when the pass is over.
                v->destroyPending = true;
                --v->depth;
            } else {
                destroyView(hwnd, v);
            }
            if (mine) UTPOPBAILOUT();
            return 0;
        }
        LRESULT r = handle(*v, hwnd, msg, wParam, lParam);
        --v->depth;
        if (mine) UTPOPBAILOUT();
        // Depth 0 shows that no outer call is still using the instance.
        if (v->destroyPending && v->passes == 0 && v->depth == 0) destroyView(hwnd, v);
        return r;
    } catch (BailOut& b) {
        if (!mine) throw;
        // destroyView may already have deleted the view, so it must not be touched.
        if (msg == WM_DESTROY) return 0;
        // Nested calls left by the exception did not lower the count, so it is set back to 0 by
        // hand.
        v->depth = 0;
        recover(*v, b.code);
        if (v->destroyPending && v->passes == 0) destroyView(hwnd, v);
        return 0;
    }
}

extern "C" void KQVVWTIMERFUNC(HWND, UINT, UINT, DWORD) {
    // A window can vanish without its slot being cleared, so each handle is checked before the
    // send.
    for (HWND w : g_views)
        if (w && IsWindow(w)) SendMessage(w, VWM_IDLE, 0, 0);
}

extern "C" LRESULT KQVSECLISTWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until addSectionName stores the view, so messages sent during creation must do without
    // it.
    View* v = reinterpret_cast<View*>(GetWindowLongPtr(hwnd, SECLIST_VIEW));
    switch (msg) {
        case WM_COMMAND:
            if (v) return SendMessage(v->hwnd, WM_COMMAND, wParam, lParam);
            return 0;
        case WM_VKEYTOITEM:
            // Enter shows the selected section, which browsing with the keys does not. For
            // WM_VKEYTOITEM, -2 means the key was handled and -1 leaves it to the list box.
            if (v && LOWORD(wParam) == VK_RETURN) {
                LRESULT sel = SendMessage(v->secListBox, LB_GETCURSEL, 0, 0);
                if (sel >= 0) SendMessage(v->hwnd, VWM_SHOWSECTION, static_cast<WPARAM>(sel), 0);
                ShowWindow(hwnd, SW_HIDE);
                SetFocus(v->child);
                return -2;
            }
            // Escape hides the list and leaves the displayed section as it is.
            if (v && LOWORD(wParam) == VK_ESCAPE) {
                ShowWindow(hwnd, SW_HIDE);
                return -2;
            }
            return -1;
        default:
            return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

BOOL VWFileCompletelyRead(HWND view) {
    View* v = IsWindow(view) ? viewOf(view) : nullptr;
    if (!v) return FALSE;
    // Also TRUE when there is nothing to read in the background: another view kind, or no display.
    return (v->flags & VF_READ) || v->viewKind != DEVIEW_SECTION || !(v->flags & VF_BOUND);
}

// Both values are 0 for a window that is not a live view. The pointers are written without a check
// and must be valid.
void VWGetStatus(HWND view, WORD* title, WORD* message) {
    View* v = IsWindow(view) ? viewOf(view) : nullptr;
    *title = v ? v->statusTitle : 0;
    *message = v ? v->statusMessage : 0;
}

// 0 becomes 1, though a tick reads at least one chunk in any case.
void VWSetReadBudget(DWORD milliseconds) { g_budget = milliseconds ? milliseconds : 1; }

namespace vw {
// Registers the classes of the view, its display child and the section list. Strings 141 and 142
// must match the class names written out in createView and addSectionName.
bool registerClasses(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = KQVVWVIEWWNDPROC;
    wc.cbWndExtra = VIEW_EXTRA;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // The class name points into this string, so the string has to live until RegisterClass has
    // returned.
    std::string name = text(140);
    wc.lpszClassName = name.c_str();
    if (!RegisterClass(&wc)) return false;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    // A new display child starts with the procedure for an empty view, and bindSection switches it
    // once an engine is bound. Instance, cursor and background carry over from the first class.
    wc.lpfnWndProc = KQVVWNOFILEWNDPROC;
    wc.cbWndExtra = DISPLAY_EXTRA;
    std::string display = text(141);
    wc.lpszClassName = display.c_str();
    if (!RegisterClass(&wc)) return false;
    wc.style = CS_SAVEBITS | CS_GLOBALCLASS;
    wc.lpfnWndProc = KQVSECLISTWNDPROC;
    wc.cbWndExtra = SECLIST_EXTRA;
    std::string list = text(142);
    wc.lpszClassName = list.c_str();
    return RegisterClass(&wc) != 0;
}
}  // namespace vw
