// IVRIMAGE.DLL: export table and resources. The library offers the image engine's operations
// and the picture component's entry points.
#include "ivrcomp.h"
#include "ivrimage/ipengine.h"
#include "win/module.h"

namespace {

using namespace ivr::comp;

// The string is the name a caller looks up and the procedure beside it is what runs, so the two
// can differ: PROCESSDLG is all capitals while the function is ProcessDlg. Renaming a function
// here leaves its exported name as it was.
const WinExport kExports[] = {
    {0, "IpSetStreamProcs", WIN_PROC(IpSetStreamProcs)},
    {0, "IpPrepare", WIN_PROC(IpPrepare)},
    {0, "IpExecute", WIN_PROC(IpExecute)},
    {0, "IpGetHistogram", WIN_PROC(IpGetHistogram)},
    {0, "IpGetImageInfo", WIN_PROC(IpGetImageInfo)},
    {0, "IpCloseSource", WIN_PROC(IpCloseSource)},
    {0, "IpShutdown", WIN_PROC(IpShutdown)},
    {0, "LibCreate", WIN_PROC(LibCreate)},
    {0, "LibDestroy", WIN_PROC(LibDestroy)},
    {0, "LibActivate", WIN_PROC(LibActivate)},
    {0, "LibSize", WIN_PROC(LibSize)},
    {0, "LibPaint", WIN_PROC(LibPaint)},
    {0, "LibDuplicate", WIN_PROC(LibDuplicate)},
    {0, "LibOpen", WIN_PROC(LibOpen)},
    {0, "LibTerminate", WIN_PROC(LibTerminate)},
    {0, "LibProperty", WIN_PROC(LibProperty)},
    {0, "LibPropertySet", WIN_PROC(LibPropertySet)},
    {0, "LibMessage", WIN_PROC(LibMessage)},
    {0, "LibClose", WIN_PROC(LibClose)},
    {0, "PROCESSDLG", WIN_PROC(ProcessDlg)},
};

// Each entry carries its own id, and 102 has no entry, so an id cannot be worked out from a
// position in the array.
const WinStringEntry kStrings[] = {
    {100, "Image"},
    {101, "Not enough memory to animate bitmap for cropping"},
    {103, "Not enough memory to create bitmap for clipboard"},
    {104, "ivrimage.hlp"},
    {105, "&Image"},
};

// The menu tree is stored flat. MF_POPUP opens a submenu, and the items after it belong to it up
// to the one with MF_END. Halftone therefore holds Fastest Printing through Posterize, and the
// separator and Leave Image are back at the top level, where the second MF_END closes the menu. If
// the last item of a level moves, its MF_END has to stay with whichever item is last.
const WinMenuItem kMenu[] = {
    {MF_STRING, 10001, "&Processing..."},
    {MF_STRING, 10002, "&Revert"},
    {MF_POPUP, 0, "&Halftone"},
    {MF_STRING, 10104, "&Fastest Printing"},
    {MF_STRING, 10102, "&Best Picture Quality "},
    {MF_STRING, 10101, "&Automatically Selected"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING | MF_END, 10106, "&Posterize"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING | MF_END, 10003, "&Leave Image"},
};

#define IVR_ITEM(cls, text, id, style, x, y, cx, cy) {cls, text, id, style, x, y, cx, cy}
// In each slider row the scroll bar's id is the edit box's id plus one: 603 and 604, 606 and 607,
// 609 and 610, 612 and 613. Apply is the default button, so Enter presses it rather than OK.
const WinDialogItem kProcItems[] = {
    IVR_ITEM("STATIC", "Brightness", 0xFFFF, SS_LEFT, 8, 8, 60, 10),
    IVR_ITEM("SCROLLBAR", "", 604, SBS_HORZ | WS_TABSTOP, 70, 8, 100, 10),
    IVR_ITEM("EDIT", "", 603, ES_LEFT | WS_BORDER | WS_TABSTOP, 176, 7, 24, 12),
    IVR_ITEM("STATIC", "Contrast", 0xFFFF, SS_LEFT, 8, 24, 60, 10),
    IVR_ITEM("SCROLLBAR", "", 607, SBS_HORZ | WS_TABSTOP, 70, 24, 100, 10),
    IVR_ITEM("EDIT", "", 606, ES_LEFT | WS_BORDER | WS_TABSTOP, 176, 23, 24, 12),
    IVR_ITEM("STATIC", "Edge Enhancement", 0xFFFF, SS_LEFT, 8, 40, 60, 10),
    IVR_ITEM("SCROLLBAR", "", 610, SBS_HORZ | WS_TABSTOP, 70, 40, 100, 10),
    IVR_ITEM("EDIT", "", 609, ES_LEFT | WS_BORDER | WS_TABSTOP, 176, 39, 24, 12),
    IVR_ITEM("STATIC", "Smoothing", 0xFFFF, SS_LEFT, 8, 56, 60, 10),
    IVR_ITEM("SCROLLBAR", "", 613, SBS_HORZ | WS_TABSTOP, 70, 56, 100, 10),
    IVR_ITEM("EDIT", "", 612, ES_LEFT | WS_BORDER | WS_TABSTOP, 176, 55, 24, 12),
    IVR_ITEM("BUTTON", "Invert Image", 620, BS_AUTOCHECKBOX | WS_TABSTOP, 8, 74, 80, 12),
    IVR_ITEM("BUTTON", "Apply", 601, BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 94, 50, 14),
    IVR_ITEM("BUTTON", "OK", 1, BS_PUSHBUTTON | WS_TABSTOP, 78, 94, 50, 14),
    IVR_ITEM("BUTTON", "Cancel", 2, BS_PUSHBUTTON | WS_TABSTOP, 148, 94, 50, 14),
};
const WinDialogTemplate kProc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 20, 20, 208, 116, nullptr,
                                 nullptr, "Image Processing", 0, nullptr, kProcItems,
                                 sizeof kProcItems / sizeof kProcItems[0]};
// Differs from kProc in the "IvrDialog" string alone. Both point at kProcItems, so a changed
// control shows in both dialogs.
const WinDialogTemplate kProcHelp = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 20, 20, 208, 116, nullptr,
                                     "IvrDialog", "Image Processing", 0, nullptr, kProcItems,
                                     sizeof kProcItems / sizeof kProcItems[0]};

// The menu's size is that of the whole array, but a dialog's size covers the template structure
// alone, which reaches its items through a pointer.
const WinResource kResources[] = {
    {RT_MENU, "PicThis", kMenu, sizeof kMenu},
    {RT_DIALOG, "IMAGEPROC", &kProc, sizeof kProc},
    {RT_DIALOG, "IPWITHHELP", &kProcHelp, sizeof kProcHelp},
};

int LibMain(HINSTANCE instance, WORD, WORD, LPSTR) { return StartLibrary(instance); }
int Wep(int code) {
    if (code == WEP_FREE_DLL) EndLibrary();  // at the end of the process the palette goes with it
    return 1;
}

}  // namespace

WIN_MODULE(kModule, "IVRIMAGE", kExports, kStrings, kResources, LibMain, Wep);
