// Memory, error reports, busy calls, strings, messages, the client context and today.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>

#include "internal.h"

namespace {

std::deque<QVUTILREPORT>& reports() {
    static auto* r = new std::deque<QVUTILREPORT>;
    return *r;
}
constexpr size_t kKeptReports = 1000;

int g_busy = 0;
HWND g_mainWindow = nullptr;
// Holds the address of the handle, not its value, so a window set later through
// QVUTILHOSTSETMAINWINDOW shows up in contexts already handed out.
QVCLIENTCONTEXT g_context = {1, &g_mainWindow};

// The client's texts that the libraries ask for.
const struct {
    WORD id;
    LPCSTR text;
} kStrings[] = {
    {432, " on "},
    {611, "There is not enough memory to complete this operation."},
    {2001, "Printing page "},
    {2002, "Page sent to the printer"},
    {2003, "Printing was cancelled."},
    {2004, "(Untitled)"},
    {2401, "Document:"},
    {2402, "Printer:"},
    {2420, "Please wait..."},
    {2506, "Small Fonts"},
    {2507, "Arial"},
    {2508, "MS Sans Serif"},
    {2901, "This file could not be converted to text."},
};

}  // namespace

HGLOBAL UTILGLOBALREALLOC(HGLOBAL mem, DWORD size, WORD flags) {
    // A null block gives null; nothing is allocated in its place.
    return mem ? GlobalReAlloc(mem, size, flags) : nullptr;
}

void UTILREPORTERROR(LPCSTR module, WORD line, WORD code) {
    QVUTILREPORT r{};
    // Longer module names are cut to 31 characters and still terminated. A null module leaves the
    // name empty, since the report starts zeroed.
    if (module) lstrcpyn(r.module, module, sizeof r.module);
    r.line = line;
    r.code = code;
    auto& all = reports();
    all.push_back(r);
    // One report goes in per call, so dropping one is enough to hold the limit. The remaining
    // reports then each move down one index.
    if (all.size() > kKeptReports) all.pop_front();
}

void UTILBEGINBUSY() {
    // Busy calls nest, and only the outermost one changes the cursor.
    if (g_busy++ == 0) SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void UTILENDBUSY() {
    // An end without a begin is ignored. A negative depth would make the next begin miss the step
    // from 0 and leave the cursor unchanged.
    if (g_busy > 0 && --g_busy == 0) SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

void UTILPLACEDIALOG(HWND dialog, HWND owner) {
    if (!dialog) return;
    RECT d, o;
    GetWindowRect(dialog, &d);
    if (owner) GetWindowRect(owner, &o);
    else o = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    int w = d.right - d.left, h = d.bottom - d.top;
    // Centres the dialog on the owner or the screen: an owner from 100 to 500 and a dialog 200
    // wide give x = 100 + (400 - 200) / 2 = 200.
    int x = o.left + ((o.right - o.left) - w) / 2, y = o.top + ((o.bottom - o.top) - h) / 2;
    // The lower bound is applied last, so a dialog wider than the screen starts at 0 and its left
    // edge stays visible. On a 640 wide screen, a 200 wide dialog goes no further right than 440.
    x = std::max(0, std::min(x, GetSystemMetrics(SM_CXSCREEN) - w));
    y = std::max(0, std::min(y, GetSystemMetrics(SM_CYSCREEN) - h));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LPCSTR UTILGETSTRING(WORD id) {
    for (auto& s : kStrings)
        if (s.id == id) return s.text;
    // An unknown id gives an empty text, so callers such as UTILMESSAGEBOX need no null check.
    return "";
}

int UTILMESSAGEBOX(HWND owner, WORD, WORD id, WORD, WORD kind, WORD, WORD, WORD, WORD) {
    if (!owner) owner = g_mainWindow;
    UINT type = MB_OK | (kind == 2 ? MB_ICONEXCLAMATION : MB_ICONINFORMATION);
    return MessageBox(owner, UTILGETSTRING(id), "Pellora", type);
}

QVCLIENTCONTEXT* UTILGETCLIENTCONTEXT() { return &g_context; }

WORD UTILGETFREERESOURCES(WORD* user, WORD* gdi) {
    WORD u = static_cast<WORD>(GetFreeSystemResources(GFSR_USERRESOURCES));
    WORD g = static_cast<WORD>(GetFreeSystemResources(GFSR_GDIRESOURCES));
    if (user) *user = u;
    if (gdi) *gdi = g;
    return static_cast<WORD>(GetFreeSystemResources(GFSR_SYSTEMRESOURCES));
}

void UTILMOVEMEMORY(void* destination, const void* source, WORD count) {
    // memmove is needed because the two ranges may overlap.
    if (destination && source && count) memmove(destination, source, count);
}

QVDATE UTILGETDATE() {
    std::time_t now = WinTime();
    std::tm t{};
    localtime_r(&now, &t);
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 has the values 2 and 124 and
    // packs to 0x00180305.
    return static_cast<QVDATE>(t.tm_mday) | static_cast<QVDATE>(t.tm_mon + 1) << 8 |
           static_cast<QVDATE>(t.tm_year % 100) << 16;
}

BOOL QVUTILHOSTGETREPORT(WORD n, QVUTILREPORT* out) {
    // Index 0 is the oldest kept report, so a host can count up from 0 until this returns FALSE.
    if (n >= reports().size()) return FALSE;
    if (out) *out = reports()[n];
    return TRUE;
}

// The cast loses nothing, because UTILREPORTERROR keeps at most 1000 reports.
WORD QVUTILHOSTCOUNTREPORTS() { return static_cast<WORD>(reports().size()); }
void QVUTILHOSTCLEARREPORTS() { reports().clear(); }
void QVUTILHOSTSETMAINWINDOW(HWND main) { g_mainWindow = main; }
int QVUTILHOSTBUSYDEPTH() { return g_busy; }
