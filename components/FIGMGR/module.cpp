// FIGMGR.DLL: export table, entry and exit. Start-up registers the window class, makes the
// heap and binds the font mapper from this library's own directory.
#include <string>

#include "fm.h"
#include "win/module.h"

namespace {
const WinExport kExports[] = {
    {0, "FIGMGRPROC", WIN_PROC(FIGMGRPROC)},
};

HINSTANCE g_fontLib = nullptr;
HINSTANCE g_self = nullptr;

template <class T>
bool bind(T& slot, const char* name) {
    slot = WinProcAs<T>(GetProcAddress(g_fontLib, name));
    return slot != nullptr;
}

int LibMain(HINSTANCE self, WORD, WORD, LPSTR) {
    using figmgr::g_font;
    char path[1024] = {};
    GetModuleFileName(self, path, sizeof path);
    std::string dir(path);
    size_t cut = dir.find_last_of("\\/");
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    g_fontLib = LoadLibrary((dir + "IvrFont.dll").c_str());
    if (WinLoadFailed(g_fontLib)) {
        g_fontLib = nullptr;
        return 0;
    }
    if (!bind(g_font.selectFont, "FSSELECTFONT") || !bind(g_font.printerTextExtent, "FSGETPRINTERTEXTEXTENT") ||
        !bind(g_font.fontListNameEntry, "FSGETFONTLISTNAMEENTRY") || !bind(g_font.hdcToHfsc, "FSHDCTOHFSC") ||
        !bind(g_font.textMetrics, "FSGETTEXTMETRICS") || !bind(g_font.invalidateFontCache, "FSINVALIDATEFONTCACHE") ||
        !bind(g_font.printerDc, "FSGETPRINTERDC")) {
        g_font = {};
        FreeLibrary(g_fontLib);
        g_fontLib = nullptr;
        return 0;
    }
    g_self = self;
    figmgr::registerClass(self);
    figmgr::heapStartUp();
    return 1;
}

int Wep(int code) {
    figmgr::g_font = {};
    if (g_fontLib) FreeLibrary(g_fontLib);
    g_fontLib = nullptr;
    figmgr::heapTearDown();
    // the class's procedure goes with the library: a later load registers it anew
    if (g_self && code == WEP_FREE_DLL) UnregisterClass("FigMgr", g_self);
    g_self = nullptr;
    return 1;
}
}  // namespace

WIN_MODULE(kModule, "FIGMGR", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
