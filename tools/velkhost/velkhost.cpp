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
//     velkhost [-f FLAGS] SECTION CACHEFILE use FORMAT FILE OUTDIR
//
// The third form shows FILE as the second does, then opens the instance in its window,
// scrolls it (Right and Down arrow keys) and writes OUTDIR/scrolled.png, copies it with the
// component's Copy command and writes the clipboard's CF_DIB as OUTDIR/copied.dib, prints
// it to OUTDIR/printed.pdf, and makes an instance from the clipboard, shown as
// OUTDIR/pasted.png (its data saved as OUTDIR/pasted followed by FORMAT):
//     scrolled PATH / copied PATH BYTES / printed PATH / pasted PATH WIDTHxHEIGHT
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
#include "win/print.h"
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

// The host's own edit items (Cut 2, Copy 3, Paste 4, Undo 6): command id kEditIds + kind.
constexpr uintptr_t kEditIds = 0x7000;

// The framework's services are its own defaults: the host fills no slot; the component's
// other requests get the framework's default answers, but for the edit items, which the
// host inserts itself.
VLONG hostProc(VLONG object, SHORT code, VLONG p1, VLONG p2) {
    if (code == VHC_GETSERVICES) return 1;
    if (code == VHC_MENU && p2) {
        auto* request = reinterpret_cast<VelkMenuRequest*>(p2);
        WORD kind = request->kind;
        if (kind == 2 || kind == 3 || kind == 4 || kind == 6) return p1 == VMO_INSERT ? VLONG(kEditIds + kind) : 1;
    }
    if (code == VHC_DELETE) return 0;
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

struct VelkUse {
    VELKOPENPROC open;
    VELKINSTANCEPROC close;
    VELKMESSAGEPROC message;
    VELKCREATEFROMCLIPBOARDPROC fromClipboard;
};

bool bindUse(HINSTANCE lib, VelkUse& u) {
    return bind(lib, "VELKOpen", &u.open) && bind(lib, "VELKClose", &u.close) && bind(lib, "VELKMessage", &u.message) &&
           bind(lib, "VELKCreateFromClipboard", &u.fromClipboard);
}

// Shows, scrolls, copies, prints and pastes FILE.
int use(HINSTANCE lib, ASession* s, const char* format, const char* file, const std::string& outDir) {
    VelkShow v{};
    VelkUse u{};
    if (!bindShow(lib, v) || !bindUse(lib, u)) return 1;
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
    // Open in a window of its own and scroll.
    HWND hwnd = CreateWindow("VelkHostWindow", "velkhost", WS_POPUP, 0, 0, w / 2 + 2 * kMargin, h / 2 + 2 * kMargin,
                             nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(hwnd);
    RECT frame{kMargin, kMargin, kMargin + w / 2, kMargin + h / 2};
    v.setLong(instance, 0xF009, reinterpret_cast<VLONG>(dc));
    v.setLong(instance, 0xF00A, reinterpret_cast<VLONG>(dc));
    v.setLong(instance, 0xF00D, reinterpret_cast<VLONG>(hwnd));
    v.setLong(instance, 0xF001, reinterpret_cast<VLONG>(&frame));
    v.setScaling(instance, w, h);
    if (!u.open(instance, 0, 0)) return fail("opening");
    for (WPARAM key : {WPARAM(VK_RIGHT), WPARAM(VK_DOWN)}) {
        MSG m{hwnd, WM_KEYDOWN, key, 0, 0, {0, 0}};
        u.message(instance, &m);
    }
    std::string scrolled = outDir + "/scrolled.png";
    if (!WinSaveWindowPNG(hwnd, scrolled.c_str())) return fail("scrolling");
    std::printf("scrolled %s\n", scrolled.c_str());
    // Copy with the component's own command.
    MSG copy{hwnd, WM_COMMAND, WPARAM(kEditIds + 3), 0, 0, {0, 0}};
    u.message(instance, &copy);
    u.close(instance);
    v.setLong(instance, 0xF009, 0);
    v.setLong(instance, 0xF00A, 0);
    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
    std::string copied = outDir + "/copied.dib";
    long bytes = 0;
    if (OpenClipboard(nullptr)) {
        if (HGLOBAL dib = static_cast<HGLOBAL>(GetClipboardData(CF_DIB))) {
            bytes = long(GlobalSize(dib));
            if (FILE* f = std::fopen(copied.c_str(), "wb")) {
                std::fwrite(GlobalLock(dib), 1, size_t(bytes), f);
                GlobalUnlock(dib);
                std::fclose(f);
            }
        }
        CloseClipboard();
    }
    if (!bytes) return fail("copying");
    std::printf("copied %s %ld\n", copied.c_str(), bytes);
    // Print on the default printer, the picture a quarter of the page wide.
    std::string printed = outDir + "/printed.pdf";
    HDC printer = CreateDC("PSCRIPT", "PostScript Printer", "LPT1:", nullptr);
    if (!printer) return fail("printing");
    DOCINFO di{sizeof(DOCINFO), "velkhost", printed.c_str()};
    bool ok = StartDoc(printer, &di) > 0 && StartPage(printer) > 0;
    RECT page{150, 150, 150 + GetDeviceCaps(printer, HORZRES) / 2, 150 + GetDeviceCaps(printer, HORZRES) / 2 * h / std::max(w, 1)};
    v.setLong(instance, 0xF009, reinterpret_cast<VLONG>(printer));
    v.setLong(instance, 0xF00A, reinterpret_cast<VLONG>(printer));
    v.setLong(instance, 0xF018, 1);
    v.setLong(instance, 0xF001, reinterpret_cast<VLONG>(&page));
    v.setScaling(instance, page.right - page.left, page.bottom - page.top);
    for (WORD phase = 0; phase <= 2 && ok; ++phase) ok = v.paint(instance, phase, &page) != 0;
    ok = ok && EndPage(printer) > 0 && EndDoc(printer) > 0;
    v.setLong(instance, 0xF009, 0);
    v.setLong(instance, 0xF00A, 0);
    v.setLong(instance, 0xF018, 0);
    DeleteDC(printer);
    if (!ok) return fail("printing");
    std::printf("printed %s\n", printed.c_str());
    v.destroy(instance);
    // Paste: an instance made from the clipboard, its data saved to OUTDIR/pasted followed by
    // FORMAT and shown from there.
    AInstance* pasted = u.fromClipboard(s, nullptr);
    if (!pasted) return fail("pasting");
    std::string pastedFile = outDir + "/pasted" + format;
    v.saveToFile(pasted, pastedFile.c_str());
    v.destroy(pasted);
    AInstance* back = v.createFromFile(s, format, pastedFile.c_str());
    if (!back) return fail("pasting");
    std::string pastedPng = outDir + "/pasted.png";
    if (!showInWindow(v, back, pastedPng, &w, &h)) return fail("showing the pasted picture");
    std::printf("pasted %s %dx%d\n", pastedPng.c_str(), w, h);
    v.destroy(back);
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
    bool using_ = argc - at == 6 && std::strcmp(argv[at + 2], "use") == 0;
    if (argc - at != 2 && !showing && !using_) {
        std::fprintf(stderr, "usage: velkhost [-f FLAGS] SECTION CACHEFILE [show|use FORMAT FILE OUTDIR]\n");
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
    else if (using_) code = use(lib, s, argv[at + 3], argv[at + 4], argv[at + 5]);
    else list(v, s);
    v.destroySession(s);
    FreeLibrary(lib);
    return code;
}
