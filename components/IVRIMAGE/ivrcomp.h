// The picture component's live state and its parts (entry points, painting, menu, dialog).
#pragma once

#include <string>
#include <vector>

#include "velk/toolclass.h"
#include "win/windows.h"
#include "ivrimage/ipengine.h"

namespace ivr::comp {

using ServiceProc = VLONG (*)(VLONG object, SHORT code, VLONG p1, VLONG p2);

// What lives beside a tool record while it is in use.
struct Live {
    VLONG context = 0;
    ServiceProc service = nullptr;
    FARPROC slots[12] = {};  // services 1-12
    HBITMAP cache = nullptr;  // cached screen bitmap
    std::string bandFile;     // the band file this instance made
    HMENU menu = nullptr;     // the loaded PicThis menu
};

// Library globals.
struct Globals {
    HINSTANCE instance = nullptr;
    std::string caption, dir, iniPath;
    HINSTANCE ivrdlg = nullptr;
    HCURSOR hand = nullptr;
    HPALETTE palette = nullptr;
    std::vector<int> grays;  // the display palette's gray values
    int levels = 2;
    HWND window = nullptr;   // the window given to LibOpen
    UINT copyId = 0;         // the host's Copy command
    RECT frame{};            // picture rectangle of the last menu command (device units)
};
extern Globals g;

Live* LiveOf(void* record);
BYTE* R(void* record);
VLONG Send(Live* l, SHORT code, VLONG p1, VLONG p2);
const IPRESULT* Prepare(Live* l, const std::string& program);
std::string IniString(const char* section, const char* key, const char* dflt, int max);
std::string Calibration();
void DeleteBandFile(void* record);
void DropCache(void* record);
int StartLibrary(HINSTANCE instance);
void EndLibrary();

// Painting (paint.cpp).
void BuildPalette(HDC dc);
RECT PictureRect(const BYTE* r, const VelkViewInfo* v);
// Renders the picture rectangle `pic` (logical) clipped to `visible` into dc; 0 or a result.
WORD RenderScreen(void* record, HDC dc, const RECT& pic, const RECT& visible, DWORD rop);
// Makes the cached screen bitmap for the view; false when it cannot.
bool MakeCache(void* record, HDC dc, const VelkViewInfo* v);
// The picture rendered into a new compatible bitmap of the view rectangle's device size.
HBITMAP RenderBitmap(void* record, HDC dc, const VelkViewInfo* v);

// Entry points.
VLONG LibCreate(VLONG start, VLONG context, FARPROC serviceProc);
WORD LibDestroy(void* record);
WORD LibActivate(void* record, WORD mode);
WORD LibSize(void* record, VelkDeviceInfo*, RECT* extent, LONG* scroll);
WORD LibPaint(void* record, VelkDeviceInfo*, VelkViewInfo*, WORD phase);
WORD LibDuplicate(void* record, VLONG* out, WORD mode);
WORD LibOpen(void* record, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*, WORD flag);
WORD LibTerminate(void* record);
WORD LibProperty(void* record, VelkProperty* p);
WORD LibPropertySet(void* record, VelkProperty* p);
WORD LibMessage(void* record, VelkMessageInfo*, VelkDeviceInfo*, VelkViewInfo*);
WORD LibClose(void* record, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*);
BOOL CALLBACK ProcessDlg(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ivr::comp
