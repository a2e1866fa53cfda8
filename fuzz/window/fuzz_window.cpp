// Outside bytes the view window reads, chosen by the first byte modulo 3: any file viewed and
// painted in hex (0), the engine list file KQSCENG.BIN (1), the option file KQSCPRF.BIN (2).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "kq/kqfilta.h"
#include "kq/kqvwin.h"
#include "sandbox.h"
#include "../driver/printers.h"
#include "win/windows.h"

namespace {

struct World {
    ViewerSandbox box{nullptr, "kqvwinfuzz"};
    std::string engines = box.file("engines");
    HWND host = nullptr;
    World() {
        WinInitModules();
        std::filesystem::create_directories(engines);
        // No filters: building the filter list would load and free instrumented libraries.
        std::filesystem::create_directories(box.file("nofilters"));
        FASetFilterDirectory(box.file("nofilters").c_str());
        char self[4096] = {};
        GetModuleFileName(GetModuleHandle("KQVWIN"), self, sizeof self);
        std::string dir = std::filesystem::path(self).parent_path().string();
        HoldPrinterDrivers(dir);
        std::filesystem::copy_file(dir + "/KQDEHEX.DLL", engines + "/KQDEHEX.DLL");
        VWSetEngineDirectory(engines.c_str());
        // Held for the whole run: libFuzzer's counters of an unloaded library would dangle.
        LoadLibrary((engines + "/KQDEHEX.DLL").c_str());
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "FUZZHOST";
        RegisterClass(&wc);
        host = CreateWindow("FUZZHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size == 0) return 0;
    int kind = data[0] % 3;
    std::string path = w.box.file(kind == 1 ? "user/KQSCENG.BIN" : kind == 2 ? "user/KQSCPRF.BIN" : "file.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    HWND v = CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 180, w.host, nullptr, nullptr, nullptr);
    if (!v) return 0;
    if (kind == 0) {
        VWVIEWFILEREC rec{};
        rec.size = sizeof rec;
        rec.specType = IOTYPE_HOSTPATH;
        rec.spec = const_cast<char*>(path.c_str());
        rec.formatId = VWVF_FALLBACK | 4001;
        SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
        SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
        SendMessage(v, WM_HSCROLL, SB_PAGERIGHT, 0);
        UpdateWindow(v);
    }
    DestroyWindow(v);
    return 0;
}
