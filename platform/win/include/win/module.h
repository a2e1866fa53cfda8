// Modules of the Windows stand-in: how a library declares its exports, resources and
// entry/exit procedures, and how the kernel finds them.
//
// Every library (NAME.DLL, or a program that wants resources of its own) defines one
// WinModuleDef and registers it once with WIN_MODULE, at namespace scope in one source file:
//
//     #include "win/windows.h"
//
//     static const WinExport kExports[] = {
//         {80, "VWGETRTNS", WIN_PROC(VWGETRTNS)},
//         {81, "VWGETINFO", WIN_PROC(VWGETINFO)},
//     };
//     static const WinStringEntry kStrings[] = {
//         {145, "KQVS*.DLL"},
//     };
//     static const WinMenuItem kMenu[] = {
//         {MF_POPUP, 0, "&View"},
//           {MF_STRING, 16001, "Draft"},
//           {MF_STRING | MF_END, 16002, "Normal"},
//     };
//     static const WinResource kResources[] = {
//         {RT_MENU, MAKEINTRESOURCE(1), kMenu, sizeof kMenu},
//         {RT_BITMAP, MAKEINTRESOURCE(1), kLogoDib, sizeof kLogoDib},   // packed DIB bytes
//     };
//     static int LibMain(HINSTANCE hInstance, WORD dataSeg, WORD heapSize, LPSTR cmdLine) {
//         g_hInst = hInstance;
//         return 1;
//     }
//     static int WEP(int exitType) { return 1; }
//
//     WIN_MODULE(kModule, "KQVSSMT", kExports, kStrings, kResources, LibMain, WEP);
//
// (Any of the tables may be `WIN_NONE` instead, the procedures nullptr.) A caller binds with
//     auto getRtns = WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(80)));
//
// One shared object may declare several modules (WIN16.DLL declares KERNEL and USER, with
// the routines other libraries look up by name); LoadLibrary of such a file answers the first.
//
// Registration happens in a static constructor, so a library linked into a program at
// build time is known to GetModuleHandle as well as one loaded by LoadLibrary. The
// instance handle of a module is the same for its whole life in the process.
//
// LibMain gets the instance handle, data segment 0, local heap size 0 and an empty command
// line. It runs once per load of the shared object: for a library opened by LoadLibrary
// when LoadLibrary returns, for a library linked at build time at the first module call
// of the process (LoadLibrary, GetModuleHandle, GetProcAddress, GetModuleFileName,
// FreeLibrary, a resource call) or at WinInitModules(). A LibMain answering 0 makes
// LoadLibrary fail. WEP runs when the shared object is really unloaded (the last
// FreeLibrary of a dynamically loaded library: WEP_FREE_DLL; the end of the process:
// WEP_SYSTEM_EXIT).
//
// A module declared with WIN_MODULE_NO_INSTANCE_DATA keeps no data of its own between calls
// (no writable statics: a printer driver answering from the settings). Its shared object
// stays mapped after the last FreeLibrary, so a program that loads it again does not map
// and relocate it again; everything else is as for any module: the last FreeLibrary runs
// WEP with WEP_FREE_DLL and the module is gone for GetModuleHandle and GetProcAddress, a
// later LoadLibrary runs LibMain again, and the end of the process runs no WEP for it.
//
// LoadLibrary(name):
//   - '\' and '/' both separate; a name with a directory is taken as it is (relative to the
//     working directory when it does not start with '/'), a bare name is looked for in the
//     calling module's directory, then the program's directory, then the directory of
//     WIN16.DLL, then the absolute directories of the setting WIN_MODULE_PATH (separated
//     by ';' or ':'); never the working directory. Names match case-insensitively when no
//     exact match exists; a bare name without an extension means NAME.DLL, and any other
//     extension (.DRV, .FLT) loads the same way.
//   - the file is dlopen()ed with RTLD_NOW | RTLD_LOCAL; every call counts, FreeLibrary
//     undoes one call.
//   - failure answers a value below 32: 2 file not found, 11 not a library (dlopen failed,
//     or it declares no WIN_MODULE), 20 LibMain refused. Test with WinLoadFailed(h).
// GetProcAddress(h, name): an ordinal given as MAKEINTRESOURCE(n) (a value below 0x10000),
//   or a name compared case-insensitively, in the export table only.
// GetModuleHandle(name): by module name (case-insensitive) or file name with or without
//   ".DLL" and directory; GetModuleFileName: the real path of the file (dladdr).
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

// One export: ordinal (0 = by name only), name, routine.
struct WinExport {
    WORD ordinal;
    LPCSTR name;
    FARPROC address;
};
#define WIN_PROC(fn) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&(fn)))
// A routine from GetProcAddress as the type it really has: WinProcAs<int (*)(int)>(p).
template <typename F>
F WinProcAs(FARPROC p) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p)); }

// One string of the module's string table.
struct WinStringEntry {
    UINT id;
    LPCSTR text;
};

// One item of a menu template, in template order. MF_POPUP opens a sub-menu whose items
// follow; MF_END marks the last item of its (sub-)menu. MF_SEPARATOR items have no text.
struct WinMenuItem {
    UINT flags;
    UINT id;
    LPCSTR text;
};

// One resource: type and name are MAKEINTRESOURCE values or strings (compared
// case-insensitively). Bitmaps are packed DIBs (BITMAPINFOHEADER, colour table, bits);
// menus are WinMenuItem arrays; icons and cursors are the module's own bytes.
struct WinResource {
    LPCSTR type;
    LPCSTR name;
    const void* data;
    DWORD size;
};

using WinLibMainProc = int (*)(HINSTANCE hInstance, WORD dataSeg, WORD heapSize, LPSTR cmdLine);
using WinWepProc = int (*)(int exitType);

struct WinModuleDef {
    LPCSTR name;  // module name, e.g. "KQUTIL"
    const WinExport* exports;
    size_t exportCount;
    const WinStringEntry* strings;
    size_t stringCount;
    const WinResource* resources;
    size_t resourceCount;
    WinLibMainProc libMain;
    WinWepProc wep;
};

// Resource types (the documented numbers).
#define MAKEINTRESOURCE(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)

#define WEP_SYSTEM_EXIT 1
#define WEP_FREE_DLL 0

namespace win::detail {
struct ModuleRegistrar {
    WIN_EXPORT ModuleRegistrar(const WinModuleDef* def, const void* anchor);
    WIN_EXPORT ModuleRegistrar(const WinModuleDef* def, const void* anchor, bool noInstanceData);
    WIN_EXPORT ~ModuleRegistrar();
    const WinModuleDef* def;
};
template <typename T, size_t N>
constexpr size_t count(const T (&)[N]) { return N; }
constexpr size_t count(std::nullptr_t) { return 0; }
}  // namespace win::detail

#define WIN_NONE nullptr
#define WIN_MODULE(var, name, exports, strings, resources, libmain, wep)                   \
    static const WinModuleDef var = {name, exports, ::win::detail::count(exports), strings, \
                                     ::win::detail::count(strings), resources,               \
                                     ::win::detail::count(resources), libmain, wep};         \
    static ::win::detail::ModuleRegistrar var##Registrar(&var, &var)
#define WIN_MODULE_NO_INSTANCE_DATA(var, name, exports, strings, resources, libmain, wep)  \
    static const WinModuleDef var = {name, exports, ::win::detail::count(exports), strings, \
                                     ::win::detail::count(strings), resources,               \
                                     ::win::detail::count(resources), libmain, wep};         \
    static ::win::detail::ModuleRegistrar var##Registrar(&var, &var, true)

// Loading and binding.
WIN_EXPORT HINSTANCE LoadLibrary(LPCSTR fileName);
WIN_EXPORT BOOL FreeLibrary(HINSTANCE hInstance);
WIN_EXPORT FARPROC GetProcAddress(HINSTANCE hInstance, LPCSTR procName);
WIN_EXPORT HINSTANCE GetModuleHandle(LPCSTR moduleName);
WIN_EXPORT int GetModuleFileName(HINSTANCE hInstance, LPSTR fileName, int size);
WIN_EXPORT int GetModuleUsage(HINSTANCE hInstance);

// Stand-in helpers.
// True for a LoadLibrary failure (a value below 32).
inline bool WinLoadFailed(HINSTANCE h) { return reinterpret_cast<uintptr_t>(h) < 32; }
// Runs the pending LibMain of the libraries linked at build time.
WIN_EXPORT void WinInitModules();
// The module that contains `address` (a routine or object of it), or null.
WIN_EXPORT HINSTANCE WinModuleOfAddress(const void* address);
// The module's declaration, or null.
WIN_EXPORT const WinModuleDef* WinModuleDefinition(HINSTANCE hInstance);
// Names of the regular files in `directory` matching the DOS wildcard `pattern` ('*', '?',
// case-insensitive), sorted by byte order so the order is stable. A missing directory
// gives an empty list.
WIN_EXPORT std::vector<std::string> WinFindFiles(const std::string& directory, const std::string& pattern);
// True when `name` matches the DOS wildcard pattern (case-insensitive; "*.*" matches all).
WIN_EXPORT bool WinMatchPattern(const std::string& name, const std::string& pattern);
