// The spin control's class under this library's name and its message routines.
#include "internal.h"
#include "qvcommon/startup.h"

// Gives the shared spin control this library's class name and wraps its messages in plain
// functions, one message each. The wrappers keep no state: they pack the arguments, send
// synchronously to the given window and return the control's answer unchanged.
ATOM FREGISTERCONTROL(HINSTANCE instance) { return microscroll::registerControl(instance, QVSPIN_CLASS); }

// The handle travels whole in the pointer-sized wParam, so no bits are lost.
LONG_PTR MSHWNDASSOCIATESET(HWND spin, HWND associate) {
    return SendMessage(spin, SPM_HWNDASSOCIATESET, reinterpret_cast<WPARAM>(associate), 0);
}
LONG_PTR MSHWNDASSOCIATEGET(HWND spin) { return SendMessage(spin, SPM_HWNDASSOCIATEGET, 0, 0); }
// Minimum in the low word, maximum in the high word; stepField in datetime.cpp unpacks the range
// the same way.
LONG_PTR MSDWRANGESET(HWND spin, WORD min, WORD max) { return SendMessage(spin, SPM_DWRANGESET, 0, MAKELONG(min, max)); }
LONG_PTR MSDWRANGEGET(HWND spin) { return SendMessage(spin, SPM_DWRANGEGET, 0, 0); }
LONG_PTR MSWCURRENTPOSSET(HWND spin, WORD position) { return SendMessage(spin, SPM_WCURRENTPOSSET, position, 0); }
LONG_PTR MSWCURRENTPOSGET(HWND spin) { return SendMessage(spin, SPM_WCURRENTPOSGET, 0, 0); }
// Any nonzero BOOL is reduced to 1 before it is sent.
LONG_PTR MSFNOPEGSCROLLSET(HWND spin, BOOL on) { return SendMessage(spin, SPM_FNOPEGSCROLLSET, on ? 1 : 0, 0); }
LONG_PTR MSFNOPEGSCROLLGET(HWND spin) { return SendMessage(spin, SPM_FNOPEGSCROLLGET, 0, 0); }
LONG_PTR MSFINVERTRANGESET(HWND spin, BOOL on) { return SendMessage(spin, SPM_FINVERTRANGESET, on ? 1 : 0, 0); }
LONG_PTR MSFINVERTRANGEGET(HWND spin) { return SendMessage(spin, SPM_FINVERTRANGEGET, 0, 0); }
LONG_PTR MSCRCOLORSET(HWND spin, WORD index, COLORREF color) {
    return SendMessage(spin, SPM_CRCOLORSET, index, static_cast<LPARAM>(color));
}
LONG_PTR MSCRCOLORGET(HWND spin, WORD index) { return SendMessage(spin, SPM_CRCOLORGET, index, 0); }
