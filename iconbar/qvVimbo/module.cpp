// QVVIMBO.DLL: start-up, string table and export table.
#include "bar.h"
#include <iterator>

#include "dialogs.h"
#include "resources.h"
#include "texts.h"
#include "window.h"

namespace {

// Loading fails with 0 when the manager or bar window class can't be registered; the result of
// registering the dialog class is ignored, so the library still loads without it.
int LIBMAIN(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    // A nonzero heap size means the data segment arrives locked; -1 names the current data
    // segment.
    if (heapSize) UnlockSegment(static_cast<UINT>(-1));
    if (!vimbo::RegisterManagerClass(instance) || !vimbo::RegisterBarClass(instance)) return 0;
    vimbo::RegisterDialogClass(instance);
    return 1;
}

int WEP(int) { return 1; }

LRESULT ICONBARPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return vimbo::IconBar::WndProc(hwnd, msg, wParam, lParam);
}

LRESULT MANAGERPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return vimbo::ManagerProc(hwnd, msg, wParam, lParam);
}

const WinExport kExports[] = {
    {0, "LIBMAIN", WIN_PROC(LIBMAIN)},
    {0, "WEP", WIN_PROC(WEP)},
    {0, "ICONBARPROC", WIN_PROC(ICONBARPROC)},
    {0, "MANAGERPROC", WIN_PROC(MANAGERPROC)},
    {0, "CONFIGUREPROC", WIN_PROC(vimbo::ConfigureProc)},
    {0, "SAVESETPROC", WIN_PROC(vimbo::SaveSetProc)},
    {0, "DELETESETPROC", WIN_PROC(vimbo::DeleteSetProc)},
    {0, "ICONSIZEPROC", WIN_PROC(vimbo::IconSizeProc)},
    {0, "IVRDLGPROC", WIN_PROC(vimbo::IconsDialogProc)},
};

}  // namespace

// Must stay above kModule, which copies its pointer and count: dynamic initialisers in one source
// file run in order of definition, so the other way round kModule would take a null pointer and a
// zero count.
static const vimbo::ResourceTable kResources = vimbo::Resources();
static const WinModuleDef kModule = {"QVVIMBO", kExports, std::size(kExports), vimbo::kStrings, std::size(vimbo::kStrings),
                                     kResources.items, kResources.count, LIBMAIN, WEP};
static ::win::detail::ModuleRegistrar kModuleRegistrar(&kModule, &kModule);
