// Loading component and filter libraries from the framework's directory.
#include "library.h"

#include <cstring>

#include "win/kernel.h"

namespace {

std::string g_directoryOverride;  // test hook; empty: the module's directory

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string FrameworkDirectory() {
    if (!g_directoryOverride.empty()) return g_directoryOverride;
    char path[1024] = {0};
    // The address of this very function picks the module that holds this code, which need not be
    // the program's own file.
    GetModuleFileName(WinModuleOfAddress(reinterpret_cast<const void*>(&FrameworkDirectory)), path, sizeof path);
    std::string p = path;
    size_t cut = p.find_last_of("/\\");
    // "C:\APP\FW.DLL" gives "C:\APP\"; a path without a separator gives an empty string.
    return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

std::string SetFrameworkDirectory(LPCSTR directory) {
    std::string previous = g_directoryOverride;
    g_directoryOverride = directory ? directory : "";
    // The loader appends a name directly to this string, so "C:\LIB" is kept as "C:\LIB/".
    if (!g_directoryOverride.empty() && !isSeparator(g_directoryOverride.back())) g_directoryOverride += '/';
    return previous;
}

bool IsLocalLibraryName(LPCSTR name) {
    if (!name || !*name || isSeparator(name[0])) return false;
    if (strchr(name, ':')) return false;  // a drive, or a name no DOS file has
    // No component may climb out.
    for (const char* p = name; *p;) {
        const char* end = p;
        while (*end && !isSeparator(*end)) ++end;
        // Only a whole component of two dots is refused: "sub/../x" fails at its second component,
        // while "a..b" passes.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

ALibrary::ALibrary(ASession* session, LPCSTR name) : ASessionObject(session) {
    if (!IsLocalLibraryName(name)) {
        Raise(session_, VERR_FAILED);
        return;
    }
    // The error mode outlives this call, so the previous one goes back right after the load,
    // whether or not it worked.
    UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    std::string path = FrameworkDirectory() + name;
    HINSTANCE h = LoadLibrary(path.c_str());
    SetErrorMode(mode);
    // module_ is set only past this test, so the destructor never frees a failed handle.
    if (WinLoadFailed(h)) {
        Raise(session_, VERR_FAILED);
        return;
    }
    module_ = h;
}

ALibrary::~ALibrary() {
    if (module_) FreeLibrary(module_);
}

FARPROC ALibrary::GetEntry(LPCSTR name, int ordinal, bool required) {
    FARPROC p = nullptr;
    // With an ordinal other than -1 the name plays no part in the lookup.
    if (module_) p = GetProcAddress(module_, ordinal == -1 ? name : MAKEINTRESOURCE(ordinal));
    if (!p && required) Raise(session_, VERR_FAILED);
    return p;
}

AToolLibrary::AToolLibrary(ASession* session, LPCSTR name) : ALibrary(session, name) {
    if (!Module()) return;
    for (int i = 0; i < kLibEntryCount; ++i) {
        entries_[i] = GetEntry(kLibEntryNames[i], -1, i < kLibRequiredEntries);
        // When Raise returns, binding stops at the first missing required entry and the later
        // slots stay NULL.
        if (!entries_[i] && i < kLibRequiredEntries) return;
    }
}

AGraphicFilterLibrary::AGraphicFilterLibrary(ASession* session, LPCSTR name) : ALibrary(session, name) {
    main_ = GetEntry("MainRoutine", 1, false);
}
