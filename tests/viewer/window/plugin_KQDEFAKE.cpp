// KQDEFAKE: an engine that logs each message it gets to the file named by KQDEFAKE_LOG, one
// "name wParam lParam" line each. KQDEFAKE_TYPES lists its display types (DEI_SECTIONTYPE
// values, comma-separated; default the document type), KQDEFAKE_SIZE its structure size,
// KQDEFAKE_BAIL the message at which it bails out (with code KQDEFAKE_BAILCODE, default 1).
// Messages 1500-1502 sent to the display child call the font routines of the header:
// 1500 getFont (wParam device, lParam the spec), 1501 releaseFont and 1502 selectFont
// (lParam the entry, drawn between beginDraw and endDraw).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kq/kqde.h"
#include "kq/kqutil.h"
#include "win/windows.h"

namespace {

const char* env(const char* name) { return std::getenv(name); }

std::vector<DWORD> types() {
    std::vector<DWORD> out;
    const char* t = env("KQDEFAKE_TYPES");
    std::string s = t ? t : "65536";
    size_t pos = 0;
    while (pos <= s.size() && !s.empty()) {
        out.push_back(static_cast<DWORD>(std::strtoul(s.c_str() + pos, nullptr, 0)));
        size_t comma = s.find(',', pos);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

void log(WORD msg, WPARAM wParam, LPARAM lParam) {
    const char* path = env("KQDEFAKE_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%u %lu %ld\n", msg, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
        std::fclose(f);
    }
}

LRESULT entry(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* d) {
    bool keyOrMouse = msg == WM_KEYDOWN || msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN;
    log(msg, msg == DEM_GETINFO ? wParam : wParam, keyOrMouse ? lParam : 0);
    const char* bail = env("KQDEFAKE_BAIL");
    if (bail && std::atoi(bail) == msg) {
        const char* code = env("KQDEFAKE_BAILCODE");
        _UTBAILOUT(static_cast<WORD>(code ? std::atoi(code) : 1));
    }
    if (msg == DEM_GETINFO) {
        std::vector<DWORD> t = types();
        WORD index = lParam ? *reinterpret_cast<WORD*>(lParam) : 0;
        switch (wParam) {
            case DEI_TYPECOUNT: {
                const char* n = env("KQDEFAKE_TYPECOUNT");
                return n ? std::atoi(n) : static_cast<LRESULT>(t.size());
            }
            case DEI_SECTIONTYPE: return index < t.size() ? t[index] : 0;
            case DEI_CAPS: return 15;
            case DEI_ITEM7: return 7;
            case DEI_DISPLAYCLASS: return MAKELONG(3, 1);
            case DEI_STRUCTSIZE: {
                const char* s = env("KQDEFAKE_SIZE");
                return s ? std::atoi(s) : static_cast<LRESULT>(sizeof(DEHEADER) + 16);
            }
            default: return 0;
        }
    }
    if (msg == 1500 && d) return reinterpret_cast<LRESULT>(d->getFont(d, static_cast<WORD>(wParam), reinterpret_cast<VWFONTSPEC*>(lParam)));
    if (msg == 1501 && d) d->releaseFont(d, reinterpret_cast<VWFONTINFO*>(lParam));
    if (msg == 1502 && d) {
        d->beginDraw(d);
        HFONT old = d->selectFont(d, reinterpret_cast<VWFONTINFO*>(lParam));
        if (old) SelectObject(d->drawInfo->outputDC, old);
        d->endDraw(d);
        return old != nullptr;
    }
    if (msg == DEM_OPEN && d) SendMessage(GetParent(d->display), 2129, 0, 0);
    return 0;
}

const WinExport kExports[] = {{100, "DEPROC", WIN_PROC(entry)}};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }

}  // namespace

WIN_MODULE(kModule, "KQDEFAKE", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
