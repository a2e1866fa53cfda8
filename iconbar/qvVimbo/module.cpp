// QVVIMBO.DLL: start-up, string table and export table.
#include "bar.h"

namespace {


const WinStringEntry kStrings[] = {
    {1, "qvVimboBar"},
    {2, "vmb"},
    {3, "ini"},
    {4, "bmp"},
    {5, "IC2"},
    {6, "ICN"},
    {8, "prqicn.tbl"},
    {9, "%s already exists. Do you want to overwrite it?"},
    {10, "WARNING"},
    {11, "Floating"},
    {12, "Left"},
    {13, "Top"},
    {14, "Right"},
    {15, "Bottom"},
    {16, "You have not saved the current Vimbo Configuration. Do you want to save it?"},
    {17, "qvManager01"},
    {18, "default.vmb"},
    {19, "'%s' is already used as a description. Please use a different description."},
};

int LIBMAIN(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    if (heapSize) UnlockSegment(static_cast<UINT>(-1));
    return vimbo::RegisterBarClass(instance) ? 1 : 0;
}

int WEP(int) { return 1; }

LRESULT ICONBARPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return vimbo::IconBar::WndProc(hwnd, msg, wParam, lParam);
}

const WinExport kExports[] = {
    {0, "LIBMAIN", WIN_PROC(LIBMAIN)},
    {0, "WEP", WIN_PROC(WEP)},
    {0, "ICONBARPROC", WIN_PROC(ICONBARPROC)},
};

}  // namespace

WIN_MODULE(kModule, "QVVIMBO", kExports, kStrings, WIN_NONE, LIBMAIN, WEP);
