// QVVELK's library-wide state, the framework binding, and the routines its files share.
#pragma once

#include <string>

#include "qvvelk/qvvelk.h"
#include "velk/instance.h"
#include "velk/toolclass.h"
#include "velk/velk.h"

// Exports.
int LIBMAIN(HINSTANCE instance, WORD dataSeg, WORD heapSize, LPSTR cmdLine);
int VELKWEP(int exitType);
BOOL VELKREGISTERCLASS(HINSTANCE instance);
void VELKCLEANUP();
LRESULT VELKDISPATCH(WORD, WORD);
WORD VELKABORT(WORD, WORD);
LRESULT VELKWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
WORD VELKOPENFILE(WORD printFlag, LPCSTR path, HWND viewer);
// Exported as VELKSAVETOFILE (the framework has a routine of that name too).
WORD SaveViewedFile(HWND viewer, LPSTR path);
WORD VELKTOCLIPBOARD(HWND viewer);
WORD VELKPRINT(HWND viewer, HDC printer);
WORD PRINTVELK(LPARAM argument);
WORD VELKSETNOTIFYWINDOW(HWND viewer, HWND notify, LPCSTR title);
BOOL VELKISVALIDVELK(HWND hwnd);
HWND VELKGETTMPSESSION(HWND parent);
BOOL VELKISVELKFILE(LPCSTR path);
BOOL VELKDIRTY(HWND viewer);
VLONG VELKCALLBACK(VLONG instance, SHORT code, VLONG p1, VLONG p2);
BOOL FILTERLISTDLGPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL QVVELKHOSTSTATE(HWND viewer, QVVELKSTATE* out);

namespace qvvelk {

constexpr const char* kModule = "qvvelk";
constexpr WORD kCode = 0x4000;

// The routines the viewer calls, as indexes of the binding table (kVelkNames order).
enum Bound : int {
    kCreateSession = 0, kDestroySession = 1, kCreateFromFile = 4, kActivate = 6, kPaint = 7,
    kInstanceProperty = 9, kClassProperty = 11, kError = 12, kEnumClasses = 13, kEnumFilters = 14,
    kEnumFileFormats = 15, kClassDescription = 16, kClassFormat = 18, kFilterFormat = 19, kOpen = 22,
    kClose = 23, kDefaultMessageHandler = 25, kMessage = 26, kDestroyInstance = 27, kExtraLock = 29,
    kExtraUnlock = 30, kSize = 38, kSetInstanceLongProperty = 39, kSetSessionLongProperty = 43,
    kSetScaling = 44, kClassName = 47, kFilterName = 48, kCopyToClipboard = 58, kCreateNewLink = 63,
    kDocOpen = 67,
};

// The framework: its module, the binding table and the shared session.
struct Framework {
    HINSTANCE module = nullptr;
    FARPROC procs[kVelkBoundNames] = {};
    ASession* session = nullptr;
    template <typename F>
    F get(Bound b) const { return WinProcAs<F>(procs[b]); }
};
Framework& framework();

// Library-wide state.
HINSTANCE instance();       // this library
HINSTANCE classInstance();  // the instance the window class was registered with
const std::string& settingsPath();    // this library's directory + "qvFilter.ini"
const std::string& tablePath();       // viewer directory + "\qvvelk.tbl"
const char* viewerTitle();            // string 1001, loaded with the shared session
VelkHostProc hostProc();              // the procedure instance of VELKCALLBACK

// The library's own directory with a trailing separator, or "" when unknown.
std::string ownDirectory();
// Makes the shared session when there is none: true when there is one afterwards.
bool MakeSharedSession();
LONG DestroySessionAndFramework(ASession* session);
// Loads and binds the framework (module 0: from this library's directory, else the search
// path) and makes a session; null when any step fails.
ASession* BindFramework(VelkHostProc host, LPCSTR application, LPCSTR tableFile, HINSTANCE module, WORD flags);

void Report(WORD line, WORD code = kCode);
void ReportWithError(WORD line);
// The string `id` of this library, "" when missing (reported with `line`).
std::string Text(UINT id);

// The private profile of the settings file: `OLE Verb` / `OLE Method` of a class.
std::string OleSetting(const char* section, const char* cls, const char* fallback);

// ---- The viewer block -----------------------------------------------------------------------
struct DocumentRecord {
    VLONG handle;       // the client document of the framework
    const char* title;  // the viewer title
    const char* kind;   // "Viewer"
};

struct ViewerBlock {
    ASession* session;
    AInstance* instance;
    HWND window;
    HDC windowDC;
    HDC printerDC;
    HWND notify;
    ARegistryEntry* chosen;
    int extent[4];      // left, top, width, height (device units)
    int origin[2];      // horizontal, vertical scroll offset
    int scrollPos[2];   // vertical, horizontal
    int scrollMax[2];   // horizontal, vertical
    WORD zoom;
    VLONG openedValue;
    WORD oleShown, open, changed, printFlag, ole, embedding, verb, activating, clientDisabled, warned;
    DWORD waitStart;
    WORD waiting;       // a wait start time is set
    HCURSOR keptCursor;
    HGLOBAL self;       // the block's own memory handle
    RECT shownArea;     // instance property 0xF001 (logical units)
    POINT shownOrigin;  // instance property 0xF007
    WORD closePending;  // a close asked for during printing
    WORD pagePrinted;   // the last print job put out its page
    DocumentRecord document;
    char title[112];
    char oleClass[81];
    char path[510];
    char chosenFormat[81];
    char fileFormat[81];
};

ViewerBlock* BlockOf(HWND viewer);
// The registration database's class of the block's file format (into oleClass): true when
// found.
bool LookUpOleClass(ViewerBlock* b);
// Whether the framework lists `format` among its file formats (without regard to case).
bool FrameworkHasFormat(ASession* session, const char* format);
// Whether a component class other than an OLE 1 server's, or a graphic filter, lists
// `format` (at one of the dots of its format list, without regard to case).
bool ComponentHasFormat(ASession* session, const char* format);
// The file format of `path`: from the first dot of its file name (not of a directory).
std::string FileFormatOf(const char* path);
// Runs the Viewing Options dialog for the block: its result.
int RunViewingOptions(ViewerBlock* b);
// Bounded copy with a terminating zero.
void CopyText(char* to, size_t size, const char* from);

}  // namespace qvvelk
