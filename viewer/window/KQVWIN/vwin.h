// KQVWIN internals: the view instance and the library-wide state shared by every view.
#pragma once

#include <string>

#include "kq/kqde.h"
#include "kq/kqvwin.h"
#include "kq/vwfont.h"
#include "win/windows.h"

namespace vw {

// View state flags (View::flags).
constexpr WORD VF_FILEOPEN = 0x01;
constexpr WORD VF_BOUND = 0x02;
constexpr WORD VF_CHUNKER = 0x04;
constexpr WORD VF_READ = 0x08;      // the file is completely read
constexpr WORD VF_TAB = 0x10;       // the section tab is shown
constexpr WORD VF_FILTER = 0x20;
constexpr WORD VF_ENGINEPROC = 0x40;
constexpr WORD VF_DISPLAY = 0x80;   // a DEDISPLAY is allocated
constexpr WORD VF_UNKNOWN = 0x100;  // the file is shown as an unknown type
constexpr WORD VF_MODAL = 0x200;    // a modal dialog or a pass runs: the display stays
// Second flags word (View::flags2).
constexpr WORD VF2_MENU = 0x20;
constexpr WORD VF2_SELECTION = 0x100;
constexpr WORD VF2_BACKGROUND = 0x400;

// Window extra bytes: pointer-sized slots.
constexpr int VIEW_INSTANCE = 0;     // View*
constexpr int VIEW_MDI = 8;          // 1 when an MDI child
constexpr int VIEW_EXTRA = 16;
constexpr int DISPLAY_HANDLE = 0;    // HGLOBAL of the DEDISPLAY
constexpr int DISPLAY_PROC = 8;      // the bound engine's DEPROC
constexpr int DISPLAY_EXTRA = 16;
constexpr int SECLIST_VIEW = 0;
constexpr int SECLIST_EXTRA = 8;

struct View {
    int engine = -1, type = -1;  // engine list index and display type index
    LPDEPROC proc = nullptr;
    WORD formatId = 0;
    IOFILE file = nullptr;
    char displayName[40] = {};
    HGLOBAL display = nullptr;   // DEDISPLAY
    DEDISPLAY* de = nullptr;
    DWORD viewKind = 0;
    WORD statusTitle = 16, statusMessage = 0;  // KQLOCAL strings; 16 "No Error"
    HGLOBAL fa = nullptr;
    WORD section = 0, highSection = 0;
    DEDRAWINFO drawInfo{};
    HWND hwnd = nullptr, hscroll = nullptr, vscroll = nullptr, child = nullptr;
    WORD flags = 0, flags2 = 0;
    WORD menuBase = 5000, viewFlags = 1;
    WORD logoId = 0;
    HINSTANCE logoModule = nullptr;
    HFONT uiFont = nullptr;
    int uiHeight = 0, uiAve = 0, uiMax = 0;
    RECT tab{};
    HWND secList = nullptr, secListBox = nullptr;
    HMENU menu = nullptr;
    int depth = 0;               // bail-out nesting of the view window's guard
    int passes = 0;              // print or page passes running on the display
    WORD unknownViewAs = 4001;   // how an unidentified file is shown
    DWORD viewOptFlags = 0;      // VWOPT_VIEWFLAGS: 2 no background reading
    std::string deletePath;      // the viewed file, deleted when the view closes it
    BYTE options[1276] = {};     // VWOPTIONS handed to engines
};

View* viewOf(HWND hwnd);

// ---- Library state ----------------------------------------------------------------------------
HINSTANCE module();
std::string viewerDirectory();   // with a trailing '/'

// ---- Engine list (engines.cpp) ----------------------------------------------------------------
bool openEngineList();           // first view of the task
void closeEngineList();          // last view of the task
LPDEPROC bindEngine(View& v, WORD sectionType, WORD viewKind);
void releaseViewEngine(View& v);
bool engineType(const View& v, DEENGINETYPE* out);

// ---- Pipeline (view.cpp) -----------------------------------------------------------------------
WORD viewFile(View& v, const VWVIEWFILEREC& rec);
void closeFile(View& v);
WORD showSection(View& v, WORD section);
void releaseDisplay(View& v, bool abort);
void recover(View& v, int code);
void setStatus(View& v, WORD title, WORD message);
void backgroundStep(View& v);
void joinBackground(View& v);
void leaveBackground(View& v);
void layout(View& v, int w, int h);
void addSectionName(View& v, WORD section);

// ---- Font cache (fontcache.cpp) -----------------------------------------------------------------
bool openFontCache();            // first view of the task
void closeFontCache();           // last view: every font is deleted
LONG fontHeight(WORD halfPoints, int dpi);
// Makes the font of `spec` for a device of `dpi` dots per inch into `info`; false when no font.
bool makeFont(HDC dc, int dpi, VWFONTINFO* info, const VWFONTSPEC* spec);
VWFONTINFO* getFont(DEDRAWINFO* d, WORD device, const VWFONTSPEC* spec);
void releaseFont(VWFONTINFO* info);
HFONT selectFont(DEDRAWINFO* d, VWFONTINFO* info);

// ---- Display child (display.cpp) ---------------------------------------------------------------
void fillHeader(View& v, DEDISPLAY* de, WORD sectionType, WORD viewKind);

// The view timer's table.
constexpr int MAXVIEWS = 20;
void enterView(HWND hwnd);
void leaveView(HWND hwnd);

}  // namespace vw
