// Library start-up, the framework's loading and binding by name, the shared session and the
// clean-up.
#include <cstring>

#include "internal.h"
#include "qvcommon/qvutil_import.h"

// Positions matter: BindFramework stores the address of name i in procs[i], so moving a name
// changes which routine a slot holds. Every name must resolve, or the whole framework is refused.
const char* const kVelkNames[kVelkBoundNames] = {
    "VELKRealCreateSession", "VELKRealDestroySession", "VELKSessionPropertySet", "VELKCreateNew",
    "VELKCreateFromFile", "VELKCreateFromClipboard", "VELKActivate", "VELKPaint", "VELKInstancePropertySet",
    "VELKInstanceProperty", "VELKClassPropertySet", "VELKClassProperty", "VELKError", "VELKEnumClasses",
    "VELKEnumFilters", "VELKEnumFileFormats", "VELKClassDescription", "VELKFilterDescription", "VELKClassFormat",
    "VELKFilterFormat", "VELKFileFormatDescription", "VELKFileFormatFileExtension", "VELKOpen", "VELKClose",
    "VELKDefaultMenuMessageHandler", "VELKDefaultMessageHandler", "VELKMessage", "VELKDestroyInstance",
    "VELKTerminate", "VELKExtraLock", "VELKExtraUnlock", "VELKStartCropping", "VELKStopCropping",
    "VELKGetCapabilities", "VELKGetRectangle", "VELKSetRectangle", "VELKGetPoint", "VELKSetPoint", "VELKSize",
    "VELKSetInstanceLongProperty", "VELKGetInstanceLongProperty", "VELKSetClassLongProperty",
    "VELKGetClassLongProperty", "VELKSetSessionLongProperty", "VELKSetScaling", "VELKEnumMenuChoices",
    "VELKClassMenuText", "VELKClassName", "VELKFilterName", "VELKGetClassWithName", "VELKGetFilterWithName",
    "VELKIsClipFormat", "VELKIsClipAvailable", "VELKGetContextSize", "VELKGetContext", "VELKGetFilterContextSize",
    "VELKGetFilterContext", "VELKInstanceGetClass", "VELKCopyToClipboard", "VELKClone",
    "VELKRemoveDependencyOnHost", "VELKSaveToFile", "VELKCreateLinkFromClipboard", "VELKCreateNewLink",
    "VELKIsLinkAvailable", "VELKUpdate", "VELKUnlink", "VELKDocOpen", "VELKDocRevert", "VELKDocSave",
    "VELKDocRename", "VELKDocClose", "VELKUndo", "VELKFreeUndo", "VelkData", "VELKExecute", "VELKImplements",
    "VELKItem", "VELKItemInfo", "VELKItemEvents", "VELKItemRelease", "VELKCommandTable",
    "VELKCommandTableRelease",
};

namespace qvvelk {

namespace {

// State for the whole library. LIBMAIN fills in the instance, settings path and callback;
// MakeSharedSession adds the table path, title and framework; VELKCLEANUP releases the session and
// callback but keeps the instance and paths, so a session can be made again.
struct Library {
    HINSTANCE instance = nullptr;       // this library: its directory and its strings
    HINSTANCE classInstance = nullptr;  // given to VELKREGISTERCLASS: for the windows it makes
    std::string settings;
    std::string table;
    char title[81] = {};
    FARPROC callback = nullptr;
    Framework framework;
};
Library& lib() {
    static Library l;
    return l;
}

void deleteFile(const std::string& path) {
    if (path.empty()) return;
    // The error mode reaches beyond this function, so it is changed only around the delete and
    // then put back.
    UINT old = SetErrorMode(1);
    OFSTRUCT of{};
    // The result is ignored: a file that is already gone is as good as deleted.
    OpenFile(path.c_str(), &of, OF_DELETE);
    SetErrorMode(old);
}

}  // namespace

Framework& framework() { return lib().framework; }
HINSTANCE instance() { return lib().instance; }
// Until VELKREGISTERCLASS has supplied an instance, the library's own is used.
HINSTANCE classInstance() { return lib().classInstance ? lib().classInstance : lib().instance; }
const std::string& settingsPath() { return lib().settings; }
const std::string& tablePath() { return lib().table; }
const char* viewerTitle() { return lib().title; }
VelkHostProc hostProc() { return WinProcAs<VelkHostProc>(lib().callback); }

void Report(WORD line, WORD code) { qvcommon::QvReportError(kModule, line, code); }
void ReportWithError(WORD line) {
    auto err = framework().get<VELKERRORPROC>(kError);
    // The framework's own error number is added to the base code. Without a bound error routine or
    // a session, the base code is reported alone.
    Report(line, WORD(kCode + (err && framework().session ? err(framework().session) : 0)));
}

void CopyText(char* to, size_t size, const char* from) {
    if (!to || size == 0) return;
    // One byte is kept for the terminating zero: with a size of 5, "abcdef" becomes "abcd". A null
    // source gives an empty text.
    size_t n = from ? strnlen(from, size - 1) : 0;
    std::memcpy(to, from, n);
    to[n] = 0;
}

std::string ownDirectory() {
    char path[256] = {};
    // An empty result means the directory is unknown. LIBMAIN then refuses to start, and
    // BindFramework goes on to the bare library name.
    if (!lib().instance || GetModuleFileName(lib().instance, path, 254) <= 0) return "";
    std::string p = path;
    size_t cut = p.find_last_of("\\/");
    if (cut == std::string::npos) return "\\";  // no separator: the first character becomes one
    // The separator is kept, so callers append a file name directly: "C:\APP\X.DLL" gives
    // "C:\APP\".
    return p.substr(0, cut + 1);
}

ASession* BindFramework(VelkHostProc host, LPCSTR application, LPCSTR tableFile, HINSTANCE module, WORD flags) {
    Framework& f = framework();
    // A module passed in skips the search, but is owned from here on like a loaded one: it is
    // freed when a name does not bind.
    if (!module) {
        std::string dir = ownDirectory();
        // Covers both load attempts, so a missing library shows no system message box. The old
        // mode must be back before either way out.
        UINT old = SetErrorMode(SEM_NOOPENFILEERRORBOX);
        // Never the bare name first: that would also search places other than this library's
        // directory; the bare name is only the fall-back to the module search path.
        module = dir.empty() ? reinterpret_cast<HINSTANCE>(uintptr_t(2)) : LoadLibrary((dir + "QVTAVLO.DLL").c_str());
        // Without a directory no load was tried; the small handle value set above takes the place
        // of a failed load and leads to the same fallback.
        if (WinLoadFailed(module)) {
            // The failed first attempt is reported even when the fallback then succeeds.
            qvcommon::QvReportError("velkhost", 76, kCode);
            module = LoadLibrary("QVTAVLO.DLL");
        }
        SetErrorMode(old);
        if (WinLoadFailed(module)) return nullptr;
    }
    f.module = module;
    for (int i = 0; i < kVelkBoundNames; ++i) {
        f.procs[i] = GetProcAddress(module, kVelkNames[i]);
        // Binding is all or nothing. The module is released and the table cleared, so no pointer
        // into unloaded code remains.
        if (!f.procs[i]) {
            FreeLibrary(module);
            f = Framework{};
            return nullptr;
        }
    }
    // If the framework refuses the session, this returns null with the module still loaded and
    // recorded. The caller has to release it, as MakeSharedSession does.
    return f.get<VELKREALCREATESESSIONPROC>(kCreateSession)(host, application, tableFile, flags);
}

LONG DestroySessionAndFramework(ASession* session) {
    Framework& f = framework();
    LONG r = 0;
    // Must run before FreeLibrary, because the routine's code lies in that module.
    if (auto destroy = f.get<VELKREALDESTROYSESSIONPROC>(kDestroySession)) r = destroy(session);
    if (f.module) FreeLibrary(f.module);
    // Also clears the session and the bound addresses, so the next MakeSharedSession starts
    // afresh.
    f = Framework{};
    return r;
}

bool MakeSharedSession() {
    Framework& f = framework();
    // Later viewers share the session made by the first one, and nothing below is repeated.
    if (f.session) return true;
    std::string dir;
    if (auto viewerDir = qvcommon::QvUtil<UTILGETDIRPROC>(QVUTIL_GETVIEWERDIR)) {
        if (LPCSTR d = viewerDir()) dir = d;
    }
    lib().table = dir + "\\qvvelk.tbl";
    // A table left by an earlier run is removed before the framework is given the path. The path
    // is kept so that VELKCLEANUP can delete the file again.
    deleteFile(lib().table);
    LoadString(lib().instance, VELKSTR_TITLE, lib().title, 80);
    // The clean-up freed the host procedure instance: a new session gets a new one.
    if (!lib().callback) lib().callback = MakeProcInstance(WIN_PROC(VELKCALLBACK), lib().instance);
    ASession* s = BindFramework(hostProc(), "QVVelk", lib().table.c_str(), nullptr, VSF_REGISTRY | VSF_OLE1SERVERS);
    if (!s) {
        // A module still recorded means that it loaded and bound but gave no session. After a
        // failed load or binding the record is already empty, and freeing again would release the
        // library twice.
        if (f.module) {
            FreeLibrary(f.module);
            f = Framework{};
        }
        Report(606);
        return false;
    }
    f.session = s;
    return true;
}

std::string OleSetting(const char* section, const char* cls, const char* fallback) {
    // Values are cut to 80 characters.
    char buf[81] = {};
    GetPrivateProfileString(section, cls, fallback, buf, sizeof buf, settingsPath().c_str());
    return buf;
}

}  // namespace qvvelk

using namespace qvvelk;

int LIBMAIN(HINSTANCE instance, WORD, WORD, LPSTR) {
    // Must come first, because ownDirectory reads it.
    lib().instance = instance;
    std::string dir = ownDirectory();
    if (dir.empty()) {
        qvcommon::QvReportError("velkinit", 124, kCode);
        // Zero from the start-up routine makes the loading of this library fail.
        return 0;
    }
    lib().settings = dir + VELK_SETTINGS;
    lib().callback = MakeProcInstance(WIN_PROC(VELKCALLBACK), instance);
    return 1;
}

int VELKWEP(int) { return 1; }

BOOL VELKREGISTERCLASS(HINSTANCE instance) {
    lib().classInstance = instance;
    WNDCLASS wc{};
    // CS_OWNDC gives each window a device context of its own, whose settings last between paints.
    // Without CS_DBLCLKS the window would get no double-click messages.
    wc.style = CS_OWNDC | CS_DBLCLKS;
    wc.lpfnWndProc = VELKWNDPROC;
    wc.cbWndExtra = sizeof(LONG_PTR);  // the viewer block
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_CROSS);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = QVVELK_CLASS;
    return RegisterClass(&wc) != 0;
}

void VELKCLEANUP() {
    Framework& f = framework();
    // The session goes before the callback is freed, since the framework was given that callback
    // and could still call it while closing. The table file is deleted only after the session that
    // used it has ended.
    if (f.session) DestroySessionAndFramework(f.session);
    f.session = nullptr;
    deleteFile(lib().table);
    if (lib().callback) FreeProcInstance(lib().callback);
    // Null tells MakeSharedSession to make a new callback, and lets a second clean-up pass without
    // freeing twice.
    lib().callback = nullptr;
}

LRESULT VELKDISPATCH(WORD, WORD) {
    MSG m;
    // Handles one message per call and waits until there is one. WM_QUIT ends with 0, which a
    // dispatched message may return as well.
    if (!GetMessage(&m, nullptr, 0, 0)) return 0;
    TranslateMessage(&m);
    return DispatchMessage(&m);
}

WORD VELKABORT(WORD, WORD) { return 1; }
