/*
 * Creates windows and dialogs only while enough system resources are free. The public Guarded
 * calls pass their arguments to guarded, which asks HaveFreeResources, looks up USER's entry by
 * name and calls it, or answers a failure value. Both the measuring and the lookups go through
 * g_platform, so QvSetPlatform redirects them together. When no measure can be found, creation is
 * allowed.
 */
#include "qvcommon/guarded.h"

#include <algorithm>
#include <optional>

#include "qvcommon/qvutil_import.h"

namespace qvcommon {

namespace {

const QvPlatform kRealPlatform = {&GetVersion, &GetModuleHandle, &GetProcAddress};
const QvPlatform* g_platform = &kRealPlatform;

// Finds entries only in modules already loaded, since GetModuleHandle loads nothing. Null when the
// module or the name is missing.
FARPROC lookup(LPCSTR module, LPCSTR name) {
    HINSTANCE m = g_platform->moduleHandle(module);
    return m ? g_platform->procAddress(m, name) : nullptr;
}

// Percentages, or nothing when no measure can be found.
struct Measure {
    WORD system, user, gdi;
};

std::optional<Measure> measure() {
    DWORD v = g_platform->getVersion();
    // Windows 3.10 gives 0x0A03 here and so takes the other path.
    if ((v & 0xFFFF) == 0x0003) {  // Windows 3.0: major 3 in the low byte, minor 0
        auto heapSpaces = WinProcAs<DWORD (*)(HINSTANCE)>(lookup("KERNEL", "GETHEAPSPACES"));
        if (!heapSpaces) return std::nullopt;
        auto percent = [&](LPCSTR module) -> WORD {
            DWORD spaces = heapSpaces(g_platform->moduleHandle(module));
            // The high word is the heap's size and the low word its free bytes: 0x80002000 is 8192
            // free of 32768, or 25 percent. A size of 0 gives 0 instead of a division by zero.
            DWORD size = spaces >> 16;
            return size ? static_cast<WORD>((spaces & 0xFFFF) * 100u / size) : 0;
        };
        WORD user = percent("USER"), gdi = percent("GDI");
        // The scarcer heap decides the system figure.
        return Measure{std::min(user, gdi), user, gdi};
    }
    auto freeResources = WinProcAs<UINT (*)(UINT)>(lookup("USER", "GETFREESYSTEMRESOURCES"));
    if (!freeResources) return std::nullopt;
    // GetFreeSystemResources takes 0 for system, 1 for GDI and 2 for USER; 2 comes before 1 here
    // to match the field order of Measure.
    return Measure{static_cast<WORD>(freeResources(0)), static_cast<WORD>(freeResources(2)),
                   static_cast<WORD>(freeResources(1))};
}

// Runs USER's entry `name` as type F with the arguments, or answers `refused`.
template <typename F, typename R, typename... Args>
R guarded(LPCSTR name, R refused, int line, Args... args) {
    // A refusal for low resources is silent, while a missing entry is also reported.
    if (!HaveFreeResources()) return refused;
    // Looked up on each call, so a platform set in between takes effect. Nothing checks F against
    // the entry's real signature; the aliases below must match it exactly.
    auto entry = WinProcAs<F>(lookup("USER", name));
    if (!entry) {
        QvReportError("qvalias", static_cast<WORD>(line), QVERR_RESOURCES);
        return refused;
    }
    return static_cast<R>(entry(args...));
}

using CreateWindowFn = HWND (*)(LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
using CreateWindowExFn = HWND (*)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                  LPVOID);
using CreateDialogFn = HWND (*)(HINSTANCE, LPCSTR, HWND, QVDLGPROC);
using CreateDialogIndirectFn = HWND (*)(HINSTANCE, const void*, HWND, QVDLGPROC);
using CreateDialogParamFn = HWND (*)(HINSTANCE, LPCSTR, HWND, QVDLGPROC, LPARAM);
using CreateDialogIndirectParamFn = HWND (*)(HINSTANCE, const void*, HWND, QVDLGPROC, LPARAM);
using DialogBoxFn = int (*)(HINSTANCE, LPCSTR, HWND, QVDLGPROC);
using DialogBoxIndirectFn = int (*)(HINSTANCE, HGLOBAL, HWND, QVDLGPROC);
using DialogBoxParamFn = int (*)(HINSTANCE, LPCSTR, HWND, QVDLGPROC, LPARAM);
using DialogBoxIndirectParamFn = int (*)(HINSTANCE, HGLOBAL, HWND, QVDLGPROC, LPARAM);

}  // namespace

// Only the pointer is kept, so the caller's table must outlive its use. Null brings back the real
// platform.
void QvSetPlatform(const QvPlatform* platform) { g_platform = platform ? platform : &kRealPlatform; }

WORD GetFreeResourcePercent(WORD* userPercent, WORD* gdiPercent) {
    auto m = measure();
    // Without a measure the answer is 0 and both outputs stay untouched. A measured 0 gives the
    // same answer, so HaveFreeResources tests the measure itself.
    if (!m) return 0;
    if (userPercent) *userPercent = m->user;
    if (gdiPercent) *gdiPercent = m->gdi;
    return m->system;
}

BOOL HaveFreeResources() {
    auto m = measure();
    // Exactly 10 percent is refused and 11 passes.
    return !m || m->system > 10;
}

HWND GuardedCreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                         HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // __LINE__ is taken here, not inside the template, so a report shows which wrapper failed.
    return guarded<CreateWindowFn>("CREATEWINDOW", HWND{}, __LINE__, className, windowName, style, x, y, width,
                                   height, parent, menu, instance, param);
}

HWND GuardedCreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return guarded<CreateWindowExFn>("CREATEWINDOWEX", HWND{}, __LINE__, exStyle, className, windowName, style,
                                     x, y, width, height, parent, menu, instance, param);
}

HWND GuardedCreateDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc) {
    return guarded<CreateDialogFn>("CREATEDIALOG", HWND{}, __LINE__, instance, templateName, parent, proc);
}

HWND GuardedCreateDialogIndirect(HINSTANCE instance, const void* dialogTemplate, HWND parent, QVDLGPROC proc) {
    // The template is a pointer to memory here, whereas the DialogBox forms take a global memory
    // handle.
    return guarded<CreateDialogIndirectFn>("CREATEDIALOGINDIRECT", HWND{}, __LINE__, instance, dialogTemplate,
                                           parent, proc);
}

HWND GuardedCreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc,
                              LPARAM param) {
    // Windows hands `param` to the dialog procedure with WM_INITDIALOG.
    return guarded<CreateDialogParamFn>("CREATEDIALOGPARAM", HWND{}, __LINE__, instance, templateName, parent,
                                        proc, param);
}

HWND GuardedCreateDialogIndirectParam(HINSTANCE instance, const void* dialogTemplate, HWND parent,
                                      QVDLGPROC proc, LPARAM param) {
    return guarded<CreateDialogIndirectParamFn>("CREATEDIALOGINDIRECTPARAM", HWND{}, __LINE__, instance,
                                                dialogTemplate, parent, proc, param);
}

int GuardedDialogBox(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc) {
    // Refusal gives -1, the value DialogBox itself uses for failure, so callers need one test.
    // Resources are measured only before the dialog opens, not while it runs.
    return guarded<DialogBoxFn>("DIALOGBOX", -1, __LINE__, instance, templateName, parent, proc);
}

int GuardedDialogBoxIndirect(HINSTANCE instance, HGLOBAL dialogTemplate, HWND parent, QVDLGPROC proc) {
    return guarded<DialogBoxIndirectFn>("DIALOGBOXINDIRECT", -1, __LINE__, instance, dialogTemplate, parent,
                                        proc);
}

int GuardedDialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc, LPARAM param) {
    return guarded<DialogBoxParamFn>("DIALOGBOXPARAM", -1, __LINE__, instance, templateName, parent, proc,
                                     param);
}

int GuardedDialogBoxIndirectParam(HINSTANCE instance, HGLOBAL dialogTemplate, HWND parent, QVDLGPROC proc,
                                  LPARAM param) {
    // The type of -1 makes R an int, so the dialog's own result passes through unchanged.
    return guarded<DialogBoxIndirectParamFn>("DIALOGBOXINDIRECTPARAM", -1, __LINE__, instance, dialogTemplate,
                                             parent, proc, param);
}

}  // namespace qvcommon
