// The tool-class interface: the contract between the component framework and a component
// library (a tool class DLL).
//
// A component library exports Lib entry points that the framework binds by name, the first
// twelve required. It gets a service procedure at LibCreate and reaches everything else
// through it: its stored data (stream services 1-6), memory for its tool record (services
// 7-12) and the host (every VHC code is passed on to the host procedure).
//
// Results: an entry point answers 0 for success, otherwise the framework's error code plus
// one (VelkErrorOfResult); LibCreate and LibMessage answer values instead.
//
// Records built for entry points keep the fields and order of the 16-bit records with native
// widths: device context and window handles are handles, the tool record handle and the
// context are VLONG.
#pragma once

#include "velk/velk.h"
#include "win/types.h"

// ---- Records passed to entry points -------------------------------------------------------
struct VelkDeviceInfo {
    HDC hdcInfo;        // property 0xF009: mouse mapping and device capabilities
    HDC hdcPaint;       // property 0xF00A: the one painted on
    HDC hdcThird;       // property 0xF00B
    BYTE reserved[12];  // zeros
    WORD printing;      // property 0xF018
};

struct VelkWindowInfo {
    HANDLE handle;     // property 0xF00C
    HWND hwnd;         // property 0xF00D: the host window
    BYTE reserved[8];  // zeros
};

struct VelkMessageInfo {
    VelkWindowInfo window;
    WORD message;  // from the host's MSG
    WPARAM wParam;
    LPARAM lParam;
};

struct VelkViewInfo {
    RECT instance;  // property 0xF001
    RECT scaled;    // (0, 0, sx, sy): property 0xF005, signed by the instance rectangle's direction
    RECT area;      // the instance rectangle; in LibPaint the rectangle to paint
    WORD zero;
    LONG origin;    // property 0xF007: x in the low word, y in the high word
    WORD word0xF019;
    WORD word21;    // property 21
    WORD word22;    // property 22
};

// ---- Entry points, in binding order -------------------------------------------------------
// "record" is the locked tool record.
using LibCreateProc = VLONG (*)(VLONG startHandle, VLONG context, FARPROC serviceProc);  // 0 = failure
using LibDestroyProc = WORD (*)(void* record);
using LibActivateProc = WORD (*)(void* record, WORD mode);
using LibSizeProc = WORD (*)(void* record, VelkDeviceInfo*, RECT* extent, LONG* scroll);
using LibPaintProc = WORD (*)(void* record, VelkDeviceInfo*, VelkViewInfo*, WORD phase);
using LibDuplicateProc = WORD (*)(void* record, VLONG* outHandle, WORD mode);
using LibOpenProc = WORD (*)(void* record, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*, WORD flag);
using LibTerminateProc = WORD (*)(void* record);
using LibPropertyProc = WORD (*)(void* record, VelkProperty* properties);  // record NULL: class
using LibPropertySetProc = WORD (*)(void* record, VelkProperty* properties);
using LibMessageProc = WORD (*)(void* record, VelkMessageInfo*, VelkDeviceInfo*, VelkViewInfo*);  // 1 handled
using LibCloseProc = WORD (*)(void* record, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*);
using LibDataProc = WORD (*)(void* record, VLONG p, WORD w);
using LibUndoProc = WORD (*)(void* record, VLONG p);
using LibFreeUndoProc = WORD (*)(void* record, VLONG p);
using LibExecuteProc = WORD (*)(void* record, VLONG p);
using LibImplementsProc = WORD (*)(void* record, VLONG p, WORD w);
using LibItemProc = WORD (*)(void* record, VLONG p);
using LibItemInfoProc = WORD (*)(void* record, VLONG p);
using LibItemEventsProc = WORD (*)(void* record, VLONG p);
using LibItemReleaseProc = WORD (*)(void* record, VLONG p);
using LibItemEnumProc = WORD (*)(void* record, VLONG p);
using LibCommandTableProc = WORD (*)(VLONG* table);  // the framework sets *table to 0 first
using LibCommandTableReleaseProc = WORD (*)(VLONG table);

// Names in binding order; the first kLibRequiredEntries are required.
constexpr int kLibEntryCount = 24;
constexpr int kLibRequiredEntries = 12;
inline constexpr LPCSTR kLibEntryNames[kLibEntryCount] = {
    "LibCreate",    "LibDestroy",      "LibActivate",   "LibSize",        "LibPaint",
    "LibDuplicate", "LibOpen",         "LibTerminate",  "LibProperty",    "LibPropertySet",
    "LibMessage",   "LibClose",        "LibData",       "LibUndo",        "LibFreeUndo",
    "LibExecute",   "LibImplements",   "LibItem",       "LibItemInfo",    "LibItemEvents",
    "LibItemRelease", "LibItemEnum",   "LibCommandTable", "LibCommandTableRelease",
};

// LibActivate modes.
constexpr WORD VAM_READ = 1;       // read the stored data
constexpr WORD VAM_CLIPBOARD = 2;  // take the data from the clipboard
constexpr WORD VAM_EMPTY = 4;      // start empty
// LibDuplicate modes.
constexpr WORD VDM_SAVEDATA = 1;   // write the data to the output data stream
constexpr WORD VDM_COPYRECORD = 4; // copy the tool record into a new block

// ---- Results --------------------------------------------------------------------------------
// The session error a nonzero entry point result raises: k - 1 for 2-11, VERR_FAILED for 1 and
// for 12 and above; VERR_NONE for 0.
constexpr WORD VelkErrorOfResult(WORD result) {
    if (result == 0) return VERR_NONE;
    if (result == 1 || result >= 12) return VERR_FAILED;
    return static_cast<WORD>(result - 1);
}

// ---- Capabilities ---------------------------------------------------------------------------
// Class property ids 2-9 asked through LibProperty with a NULL record; bit (id - 2) of the
// capability word is set when the id was answered (status 2) with a nonzero value.
constexpr WORD VCP_FIRST = 2;
constexpr WORD VCP_LAST = 9;
constexpr WORD VCP_PRINTNOCACHE = 6;  // bit 0x10: printing bypasses the presentation cache
constexpr WORD VCP_ITEMS = 8;         // bit 0x40: item entry points and command tables
constexpr WORD VCP_UNDO = 9;          // bit 0x80: LibUndo and LibFreeUndo
constexpr WORD VelkCapabilityBit(WORD id) { return static_cast<WORD>(1u << (id - VCP_FIRST)); }
constexpr WORD VCAP_PRINTNOCACHE = 0x10;
constexpr WORD VCAP_ITEMS = 0x40;
constexpr WORD VCAP_UNDO = 0x80;

// ---- Host procedure codes -------------------------------------------------------------------
constexpr SHORT VHC_DELETE = -1;       // asks the host to delete the instance
constexpr SHORT VHC_CLOSE = -2;        // asks the host to end editing
constexpr SHORT VHC_OPEN = -3;         // asks the host to open the instance for editing
constexpr SHORT VHC_PROPERTY28 = -5;   // p1: value of instance property 28
constexpr SHORT VHC_INVALIDATE = -6;   // p2: RECT* or NULL (the instance rectangle)
constexpr SHORT VHC_MENU = -21;        // p1: operation 1-7; p2: VelkMenuRequest*
constexpr SHORT VHC_GETSERVICES = -22; // p1: WORD* id list ending in 0; p2: FARPROC* one slot per id
constexpr SHORT VHC_QUERY = -36;       // default answer 257
constexpr SHORT VHC_SETORIGIN = -37;   // p1: repaint flag; p2: POINT* new origin
constexpr SHORT VHC_STARTCROP = -38;
constexpr SHORT VHC_STOPCROP = -39;
constexpr SHORT VHC_BEGINWAIT = -42;   // before an OLE 1 wait: host disables its input
constexpr SHORT VHC_ENDWAIT = -43;     // after it

// ---- Services (VSV ids) ---------------------------------------------------------------------
// Handles of the stream services: 1 the input data stream, 2 the output data stream.
constexpr WORD VSV_OPENINPUT = 1;
constexpr WORD VSV_OPENOUTPUT = 2;
constexpr WORD VSV_READ = 3;
constexpr WORD VSV_WRITE = 4;
constexpr WORD VSV_SEEK = 5;
constexpr WORD VSV_CLOSESTREAM = 6;
constexpr WORD VSV_ALLOC = 7;
constexpr WORD VSV_REALLOC = 8;
constexpr WORD VSV_LOCK = 9;
constexpr WORD VSV_UNLOCK = 10;
constexpr WORD VSV_SIZE = 11;
constexpr WORD VSV_FREE = 12;
constexpr WORD VSV_RESERVED13 = 13;  // kept as the host filled it, never called
constexpr WORD VSV_DISPATCH = 14;
constexpr WORD VSV_HOSTPROC = 15;    // the session's slot 15: the host procedure itself
constexpr WORD VSV_COUNT = 15;
constexpr WORD VSH_INPUT = 1;
constexpr WORD VSH_OUTPUT = 2;

using VsvOpenInputProc = LONG (*)(VLONG context);   // 1, -1 on failure
using VsvOpenOutputProc = LONG (*)(VLONG context);  // 2, -1 on failure
using VsvReadProc = LONG (*)(VLONG context, WORD handle, void* buffer, LONG count);
using VsvWriteProc = LONG (*)(VLONG context, WORD handle, const void* buffer, LONG count);
using VsvSeekProc = LONG (*)(VLONG context, WORD handle, LONG offset, WORD origin);
using VsvCloseStreamProc = LONG (*)(VLONG context, WORD handle);  // 1, 0 on failure
using VsvAllocProc = VLONG (*)(VLONG context, LONG size);         // 0 on failure
using VsvReallocProc = VLONG (*)(VLONG context, VLONG handle, LONG size);
using VsvLockProc = void* (*)(VLONG context, VLONG handle);       // NULL on failure
using VsvUnlockProc = LONG (*)(VLONG context, VLONG handle, WORD flag);
using VsvSizeProc = LONG (*)(VLONG context, VLONG handle);
using VsvFreeProc = LONG (*)(VLONG context, VLONG handle);        // 1 when freed
using VsvDispatchProc = LONG (*)(VLONG context);                   // 0 after the quit message

// ---- Menu requests (VHC_MENU) ---------------------------------------------------------------
struct VelkMenuRequest {
    WORD kind;     // VMK_...; other values go to the host's own procedures
    uintptr_t id;  // command id of an item, or the popup's HMENU (0: make a new popup)
    LPSTR text;    // item text or popup title
    HMENU menu;    // the popup an item, separator or inner popup belongs to
};
constexpr WORD VMK_POPUP = 1;           // popup in the menu bar
constexpr WORD VMK_STRING = 0x100;      // string item
constexpr WORD VMK_INNERPOPUP = 0x101;  // popup inside a popup
constexpr WORD VMK_SEPARATOR = 0x102;
constexpr WORD VMK_STRING2 = 0x103;     // string item
// Operations (p1 of VHC_MENU).
constexpr WORD VMO_INSERT = 1;
constexpr WORD VMO_ENABLE = 2;
constexpr WORD VMO_DISABLE = 3;  // disable and grey
constexpr WORD VMO_CHECK = 4;
constexpr WORD VMO_UNCHECK = 5;
constexpr WORD VMO_REMOVE = 6;
constexpr WORD VMO_SETTEXT = 7;
