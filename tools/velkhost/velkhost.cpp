// velkhost: a host of the component framework. It loads QVTAVLO.DLL from its own directory
// (else from the search path) and binds the VELK routines by name, as the component viewer
// host does, makes a session for an application section and a registry cache file, and
// lists the registry:
//
//     velkhost [-f FLAGS] SECTION CACHEFILE
//
// Output (texts in UTF-8):
//     menu choice NAME                      each registered class of the MenuChoices list
//     class NAME                            then, indented, its description, formats,
//                                           menu text and capability word
//     filter NAME                           then its description and formats
//     format TOKEN<TAB>DESCRIPTION          each file format, once
// Exit codes: 0 listed, 1 the framework or the session could not be made, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codepage/codepage.h"
#include "velk/toolclass.h"
#include "velk/velk.h"
#include "win/windows.h"

namespace {

// The routines this host calls, bound by name (the framework compares names in any case).
struct Velk {
    VELKREALCREATESESSIONPROC createSession;
    VELKREALDESTROYSESSIONPROC destroySession;
    VELKENUMPROC enumClasses, enumFilters, enumMenuChoices;
    VELKENTRYTEXTPROC className, filterName, classMenuText;
    VELKENTRYSTRINGPROC classDescription, filterDescription, classFormat, filterFormat;
    VELKGETCLASSLONGPROPERTYPROC getClassLongProperty;
    VELKENUMFILEFORMATSPROC enumFileFormats;
    VELKFILEFORMATTEXTPROC fileFormatDescription;
};

template <typename F>
bool bind(HINSTANCE lib, const char* name, F* slot) {
    *slot = WinProcAs<F>(GetProcAddress(lib, name));
    if (!*slot) std::fprintf(stderr, "velkhost: QVTAVLO.DLL lacks %s\n", name);
    return *slot != nullptr;
}

bool bindAll(HINSTANCE lib, Velk& v) {
    return bind(lib, "VELKRealCreateSession", &v.createSession) &&
           bind(lib, "VELKRealDestroySession", &v.destroySession) && bind(lib, "VELKEnumClasses", &v.enumClasses) &&
           bind(lib, "VELKEnumFilters", &v.enumFilters) && bind(lib, "VELKEnumMenuChoices", &v.enumMenuChoices) &&
           bind(lib, "VELKClassName", &v.className) && bind(lib, "VELKFilterName", &v.filterName) &&
           bind(lib, "VELKClassMenuText", &v.classMenuText) &&
           bind(lib, "VELKClassDescription", &v.classDescription) &&
           bind(lib, "VELKFilterDescription", &v.filterDescription) && bind(lib, "VELKClassFormat", &v.classFormat) &&
           bind(lib, "VELKFilterFormat", &v.filterFormat) &&
           bind(lib, "VELKGetClassLongProperty", &v.getClassLongProperty) &&
           bind(lib, "VELKEnumFileFormats", &v.enumFileFormats) &&
           bind(lib, "VELKFileFormatDescription", &v.fileFormatDescription);
}

// The framework's services are its own defaults: the host fills no slot.
VLONG hostProc(VLONG, SHORT code, VLONG, VLONG) { return code == VHC_GETSERVICES ? 1 : 0; }

HINSTANCE loadFramework() {
    char path[1024] = {0};
    GetModuleFileName(nullptr, path, sizeof path);
    std::string own = path;
    own = own.substr(0, own.find_last_of("/\\") + 1) + "QVTAVLO.DLL";
    UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HINSTANCE lib = LoadLibrary(own.c_str());
    if (WinLoadFailed(lib)) lib = LoadLibrary("QVTAVLO.DLL");
    SetErrorMode(mode);
    return lib;
}

std::string text(LPCSTR ansi) { return codepage::ansi_to_utf8(ansi ? ansi : ""); }

void list(const Velk& v, ASession* s) {
    char buffer[kVelkTextMax + 1];
    ARegistryEntry* it = nullptr;
    while (v.enumMenuChoices(s, &it)) {
        v.className(it, buffer);
        std::printf("menu choice %s\n", text(buffer).c_str());
    }
    while (v.enumClasses(s, &it)) {
        v.className(it, buffer);
        std::printf("class %s\n", text(buffer).c_str());
        std::printf("  description: %s\n", text(v.classDescription(it)).c_str());
        std::printf("  formats: %s\n", text(v.classFormat(it)).c_str());
        v.classMenuText(it, buffer);
        std::printf("  menu text: %s\n", text(buffer).c_str());
        unsigned capabilities = 0;
        for (WORD id = VCP_FIRST; id <= VCP_LAST; ++id)
            if (v.getClassLongProperty(it, id) > 0) capabilities |= VelkCapabilityBit(id);
        std::printf("  capabilities: 0x%02X\n", capabilities);
    }
    while (v.enumFilters(s, &it)) {
        v.filterName(it, buffer);
        std::printf("filter %s\n", text(buffer).c_str());
        std::printf("  description: %s\n", text(v.filterDescription(it)).c_str());
        std::printf("  formats: %s\n", text(v.filterFormat(it)).c_str());
    }
    char format[kVelkTextMax + 1] = "";
    while (v.enumFileFormats(s, format)) {
        v.fileFormatDescription(s, format, buffer);
        std::printf("format %s\t%s\n", text(format).c_str(), text(buffer).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    WORD flags = VSF_REGISTRY | VSF_OLE1SERVERS;
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "-f") == 0) {
        flags = static_cast<WORD>(std::strtoul(argv[at + 1], nullptr, 0));
        at += 2;
    }
    if (argc - at != 2) {
        std::fprintf(stderr, "usage: velkhost [-f FLAGS] SECTION CACHEFILE\n");
        return 2;
    }
    HINSTANCE lib = loadFramework();
    if (WinLoadFailed(lib)) {
        std::fprintf(stderr, "velkhost: QVTAVLO.DLL not found\n");
        return 1;
    }
    Velk v{};
    if (!bindAll(lib, v)) {
        FreeLibrary(lib);
        return 1;
    }
    std::string section = codepage::utf8_to_ansi(argv[at]);
    ASession* s = v.createSession(&hostProc, section.c_str(), argv[at + 1], flags);
    if (!s) {
        std::fprintf(stderr, "velkhost: no session\n");
        FreeLibrary(lib);
        return 1;
    }
    list(v, s);
    v.destroySession(s);
    FreeLibrary(lib);
    return 0;
}
