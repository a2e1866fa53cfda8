// velkhost: a host of the component framework. It loads QVTAVLO.DLL from its own directory
// (else from the search path) and binds the VELK routines by name, as the component viewer
// host does, makes a session for an application section and a registry cache file, and
// lists the registry:
//
//     velkhost [-f FLAGS] SECTION CACHEFILE
//     velkhost [-f FLAGS] SECTION CACHEFILE show FORMAT FILE OUTDIR
//
// The second form shows FILE (of file format FORMAT) through its component in a window and
// writes the window as OUTDIR/shown.png, saves the instance's data as OUTDIR/saved followed
// by FORMAT, clones the instance and shows the clone as OUTDIR/clone.png:
//     shown PATH WIDTHxHEIGHT               the natural size of the picture
//     saved PATH
//     clone PATH
//
// Output (texts in UTF-8):
//     menu choice NAME                      each registered class of the MenuChoices list
//     class NAME                            then, indented, its description, formats,
//                                           menu text and capability word
//     filter NAME                           then its description and formats
//     format TOKEN<TAB>DESCRIPTION          each file format, once
// Exit codes: 0 listed (or shown), 1 the framework or the session could not be made, or the
// file could not be shown (the framework's error code on standard error), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codepage/codepage.h"
#include "velk/instance.h"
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

// The instance routines the show form calls.
struct VelkShow {
    VELKCREATEFROMFILEPROC createFromFile;
    VELKCLONEPROC clone;
    VELKINSTANCEPROC destroy;
    VELKPAINTPROC paint;
    VELKSIZEPROC size;
    VELKSETSCALINGPROC setScaling;
    VELKSETINSTANCELONGPROPERTYPROC setLong;
    VELKSAVETOFILEPROC saveToFile;
    VELKDEFAULTMESSAGEHANDLERPROC defaultHandler;
    VELKERRORPROC error;
};

bool bindShow(HINSTANCE lib, VelkShow& v) {
    return bind(lib, "VELKCreateFromFile", &v.createFromFile) && bind(lib, "VELKClone", &v.clone) &&
           bind(lib, "VELKDestroyInstance", &v.destroy) && bind(lib, "VELKPaint", &v.paint) &&
           bind(lib, "VELKSize", &v.size) && bind(lib, "VELKSetScaling", &v.setScaling) &&
           bind(lib, "VELKSetInstanceLongProperty", &v.setLong) && bind(lib, "VELKSaveToFile", &v.saveToFile) &&
           bind(lib, "VELKDefaultMessageHandler", &v.defaultHandler) && bind(lib, "VELKError", &v.error);
}

VELKDEFAULTMESSAGEHANDLERPROC g_defaultHandler = nullptr;

// The framework's services are its own defaults: the host fills no slot; the component's
// other requests get the framework's default answers.
VLONG hostProc(VLONG object, SHORT code, VLONG p1, VLONG p2) {
    if (code == VHC_GETSERVICES) return 1;
    if (object && g_defaultHandler) return g_defaultHandler(reinterpret_cast<AInstance*>(object), code, p1, p2);
    return 0;
}

constexpr int kMargin = 16;  // around the picture in its window

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Paints the instance at its natural size in a window of its own and writes the window as
// `png`; the natural size into w and h. False (the framework's error) when it cannot.
bool showInWindow(const VelkShow& v, AInstance* instance, const std::string& png, int* w, int* h) {
    if (!v.size(instance, w, h)) return false;
    HWND hwnd = CreateWindow("VelkHostWindow", "velkhost", WS_POPUP, 0, 0, *w + 2 * kMargin, *h + 2 * kMargin,
                             nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) return false;
    RECT client;
    GetClientRect(hwnd, &client);
    HDC dc = GetDC(hwnd);
    HBRUSH grey = CreateSolidBrush(RGB(192, 192, 192));
    FillRect(dc, &client, grey);
    DeleteObject(grey);
    RECT r{kMargin, kMargin, kMargin + *w, kMargin + *h};
    v.setLong(instance, 0xF009, reinterpret_cast<VLONG>(dc));
    v.setLong(instance, 0xF00A, reinterpret_cast<VLONG>(dc));
    v.setLong(instance, 0xF00D, reinterpret_cast<VLONG>(hwnd));
    v.setLong(instance, 0xF001, reinterpret_cast<VLONG>(&r));
    v.setScaling(instance, *w, *h);
    bool ok = true;
    for (WORD phase = 0; phase <= 2 && ok; ++phase) ok = v.paint(instance, phase, &r) != 0;
    v.setLong(instance, 0xF009, 0);
    v.setLong(instance, 0xF00A, 0);
    ReleaseDC(hwnd, dc);
    ok = ok && WinSaveWindowPNG(hwnd, png.c_str());
    DestroyWindow(hwnd);
    return ok;
}

int show(HINSTANCE lib, ASession* s, const char* format, const char* file, const std::string& outDir) {
    VelkShow v{};
    if (!bindShow(lib, v)) return 1;
    g_defaultHandler = v.defaultHandler;
    WNDCLASS wc{};
    wc.lpfnWndProc = &windowProc;
    wc.lpszClassName = "VelkHostWindow";
    RegisterClass(&wc);
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "velkhost: %s failed, error %u\n", what, v.error(s));
        return 1;
    };
    AInstance* instance = v.createFromFile(s, format, file);
    if (!instance) return fail("creation");
    int w = 0, h = 0;
    std::string shown = outDir + "/shown.png";
    if (!showInWindow(v, instance, shown, &w, &h)) return fail("showing");
    std::printf("shown %s %dx%d\n", shown.c_str(), w, h);
    std::string saved = outDir + "/saved" + format;
    if (!v.saveToFile(instance, saved.c_str())) return fail("saving");
    std::printf("saved %s\n", saved.c_str());
    AInstance* copy = v.clone(instance);
    if (!copy) return fail("cloning");
    v.destroy(instance);  // the clone keeps data of its own
    std::string cloned = outDir + "/clone.png";
    if (!showInWindow(v, copy, cloned, &w, &h)) return fail("showing the clone");
    std::printf("clone %s\n", cloned.c_str());
    v.destroy(copy);
    return 0;
}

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
    bool showing = argc - at == 6 && std::strcmp(argv[at + 2], "show") == 0;
    if (argc - at != 2 && !showing) {
        std::fprintf(stderr, "usage: velkhost [-f FLAGS] SECTION CACHEFILE [show FORMAT FILE OUTDIR]\n");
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
    int code = 0;
    if (showing) code = show(lib, s, argv[at + 3], argv[at + 4], argv[at + 5]);
    else list(v, s);
    v.destroySession(s);
    FreeLibrary(lib);
    return code;
}
