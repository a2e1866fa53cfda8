// KQDEFAKE: an engine that logs each message it gets to the file named by KQDEFAKE_LOG, one
// "name wParam lParam" line each. KQDEFAKE_TYPES lists its display types (DEI_SECTIONTYPE
// values, comma-separated; default the document type), KQDEFAKE_SIZE its structure size,
// KQDEFAKE_BAIL the message at which it bails out (with code KQDEFAKE_BAILCODE, default 1).
// Messages 1500-1502 sent to the display child call the font routines of the header:
// 1500 getFont (wParam device, lParam the font description), 1501 releaseFont and 1502 selectFont
// (lParam the entry, drawn between beginDraw and endDraw). At open the display mode read through
// the header's option routine is logged as message 1503 (wParam the answer, lParam the value).
// Passes: KQDEFAKE_PAGES pages (default 2) of text lines on the page body, in the mapping
// KQDEFAKE_MAPPING (default 1; others on a 1000 x 1400 page with a frame); at the page
// KQDEFAKE_CANCELPAGE the progress dialog's Cancel is pressed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kq/kqde.h"
#include "kq/kqutil.h"
#include "kq/kqvwin.h"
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
    // A page's line carries the output device kind in place of lParam.
    LPARAM shown = keyOrMouse ? lParam : msg == DEM_DRAWPAGE && d && d->drawInfo ? d->drawInfo->outputKind : 0;
    log(msg, msg == DEM_GETINFO ? wParam : wParam, shown);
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
            case DEI_PASSSIZE: {
                const char* n = env("KQDEFAKE_PASSSIZE");
                return n ? std::atoi(n) : 16;
            }
            case DEI_STRUCTSIZE: {
                const char* s = env("KQDEFAKE_SIZE");
                return s ? std::atoi(s) : static_cast<LRESULT>(sizeof(DEHEADER) + 16);
            }
            default: return 0;
        }
    }
    if (msg == 1500 && d) return reinterpret_cast<LRESULT>(d->getFont(d, static_cast<WORD>(wParam), reinterpret_cast<VWFONTSPEC*>(lParam)));
    // 1503 startAnnoTrack and 1504 trackAnno (wParam the position, lParam the track record),
    // 1505 annoEvent (wParam the event, lParam the position, from annotation 0).
    if (msg == 1503 && d) return d->startAnnoTrack(d, static_cast<DWORD>(wParam), reinterpret_cast<LPVOID>(lParam));
    if (msg == 1504 && d) return d->trackAnno(d, static_cast<DWORD>(wParam), reinterpret_cast<LPVOID>(lParam));
    if (msg == 1505 && d) {
        DWORD position = static_cast<DWORD>(lParam);
        return d->annoEvent(d, static_cast<DWORD>(wParam), 0, &position);
    }
    // 1506 draws the graphic record lParam through the view window and answers the colour at
    // the point wParam (MAKELONG(x, y)); 1507 activates it.
    if (msg == 1506 && d) {
        d->beginDraw(d);
        SendMessage(GetParent(d->display), 1431, 0, lParam);
        COLORREF c = GetPixel(d->drawInfo->outputDC, LOWORD(wParam), HIWORD(wParam));
        d->endDraw(d);
        return static_cast<LRESULT>(c);
    }
    if (msg == 1507 && d) return SendMessage(GetParent(d->display), 1432, 0, lParam);
    if (msg == 1501 && d) d->releaseFont(d, reinterpret_cast<VWFONTINFO*>(lParam));
    if (msg == 1502 && d) {
        d->beginDraw(d);
        HFONT old = d->selectFont(d, reinterpret_cast<VWFONTINFO*>(lParam));
        if (old) SelectObject(d->drawInfo->outputDC, old);
        d->endDraw(d);
        return old != nullptr;
    }
    // Copies: each format rendered as the text "fake <bit>", with the warning string
    // KQDEFAKE_WARNING when set.
    if (msg == DEM_RENDERFORMAT && lParam) {
        auto* r = reinterpret_cast<DERENDERREC*>(lParam);
        char text[32];
        int n = std::snprintf(text, sizeof text, "fake %lu", static_cast<unsigned long>(r->format));
        r->data = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(n + 1));
        std::memcpy(GlobalLock(r->data), text, static_cast<size_t>(n + 1));
        GlobalUnlock(r->data);
        r->length = static_cast<DWORD>(n + 1);
        if (const char* w = env("KQDEFAKE_WARNING")) r->warning = MAKELONG(static_cast<WORD>(std::atoi(w)), 1);
        return 1;
    }
    if (msg == DEM_PASSBEGIN) return 1;
    if (msg == DEM_PAGESETUP && lParam) {
        auto* p = reinterpret_cast<DEPASSREC*>(lParam);
        const char* m = env("KQDEFAKE_MAPPING");
        p->mapping = m ? static_cast<DWORD>(std::atoi(m)) : 1;
        p->pageLeft = 0, p->pageTop = 0, p->pageRight = 1000, p->pageBottom = 1400;
        return 0;
    }
    if (msg == DEM_DRAWPAGE && lParam && d) {
        auto* p = reinterpret_cast<DEPASSREC*>(lParam);
        auto* page = static_cast<DWORD*>(p->passBlock);
        ++*page;
        HDC dc = d->drawInfo->outputDC;
        if (p->mapping == 1) {
            int line = static_cast<int>(p->dpi / 6);
            for (int i = 0; i < 5; ++i) {
                char text[64];
                int n = std::snprintf(text, sizeof text, "Fake page %lu, line %d", static_cast<unsigned long>(*page), i + 1);
                TextOut(dc, p->pageLeft, p->pageTop + i * line, text, n);
            }
        } else {
            HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_BRUSH));
            Rectangle(dc, 0, 0, 1000, 1400);
            SelectObject(dc, old);
        }
        // A document page draws the graphic record of the file KQDEFAKE_GRAPHIC.
        const char* graphic = env("KQDEFAKE_GRAPHIC");
        if (graphic && d->sectionType == 0) {
            std::vector<BYTE> rec(1140);
            if (FILE* f = std::fopen(graphic, "rb")) {
                size_t got = std::fread(rec.data(), 1, rec.size(), f);
                std::fclose(f);
                if (got == rec.size()) SendMessage(GetParent(d->display), 1431, 0, reinterpret_cast<LPARAM>(rec.data()));
            }
        }
        const char* cancel = env("KQDEFAKE_CANCELPAGE");
        if (cancel && static_cast<DWORD>(std::atoi(cancel)) == *page)
            PostMessage(FindWindow(nullptr, "Printing"), WM_COMMAND, 101, 0);
        const char* pages = env("KQDEFAKE_PAGES");
        return *page < static_cast<DWORD>(pages ? std::atoi(pages) : 2) ? 1 : 0;
    }
    if (msg == DEM_OPEN && d) {
        // The display mode as the header's option routine reads it: logged as message 1503.
        DWORD mode = 0;
        WORD got = d->getOption ? d->getOption(d, MAKELONG(10201, 5), 0, &mode) : 0;
        log(1503, got, static_cast<LPARAM>(mode));
        SendMessage(GetParent(d->display), VWN_SELECTIONCHANGE, 0, 0);
    }
    return 0;
}

const WinExport kExports[] = {{100, "DEPROC", WIN_PROC(entry)}};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }

}  // namespace

WIN_MODULE(kModule, "KQDEFAKE", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
