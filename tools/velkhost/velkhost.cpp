// velkhost: a host of the component framework. It loads QVTAVLO.DLL from its own directory
// (else from the search path) and binds the VELK routines by name, as the component viewer
// host does, makes a session for an application section and a registry cache file, and
// lists the registry:
//
//     velkhost [-f FLAGS] SECTION CACHEFILE
//     velkhost [-f FLAGS] SECTION CACHEFILE show FORMAT FILE OUTDIR [STEP...]
//
// The second form shows FILE (of file format FORMAT) through its component in a window and
// writes the window as OUTDIR/shown.png, saves the instance's data as OUTDIR/saved followed
// by FORMAT, clones the instance and shows the clone as OUTDIR/clone.png:
//     shown PATH WIDTHxHEIGHT               the natural size of the picture (the component
//                                           gives it in twips) in pixels of the screen
//     saved PATH
//     clone PATH
//
// Steps after OUTDIR act on the shown instance in order, after shown.png and before it is
// saved and cloned, opening it for editing first when they need it; the window is written as
// OUTDIR/step1.png first and again as OUTDIR/stepN.png after each step that changes the
// picture. An unknown step or one without its values is refused before anything is done:
//     size WxH                  show at this size instead of the natural size (first step)
//     command ID                the menu command ID (WM_COMMAND to the open instance)
//     dialog B C E S I          the processing dialog (command 10001) answered with these
//                               brightness, contrast, edge, smoothing and invert values, OK
//     pan DX DY                 press the left button in the picture's middle, move by DX DY
//                               in two moves, release
//     click                     press and release in the picture's middle
//     copy                      the host's Copy command; the clipboard bitmap is written as
//                               OUTDIR/clipboard.png
//     print N                   print the picture in N bands to OUTDIR/printN.pdf
//     step N: PATH               printed for each picture a step writes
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
//     velkhost [-f FLAGS] SECTION CACHEFILE store FORMAT FILE OUTDIR
//
// The fourth form keeps FILE in a container of the container library PRQBEN01, which the host
// loads: FILE is shown as the second form shows it (OUTDIR/shown.png) and saved into an object
// of a new container OUTDIR/stored.bento, which is closed; the container is opened again and
// the instance made from its object is shown as OUTDIR/stored.png. With FORMAT ".ole" FILE is
// an OLE 1 object stream that the host stores itself as the object's values (format ".ole"
// and the stream as its data), and only the stored instance is shown:
//     shown PATH WIDTHxHEIGHT / stored PATH WIDTHxHEIGHT
//
// Output (texts in UTF-8):
//     menu choice NAME                      each registered class of the MenuChoices list
//     class NAME                            then, indented, its description, formats,
//                                           menu text and capability word
//     filter NAME                           then its description and formats
//     format TOKEN<TAB>DESCRIPTION          each file format, once
// Exit codes: 0 listed (or shown), 1 the framework, its settings (qvfilter.ini beside it or in
// the Windows directory) or the session could not be had, the cache file could not be written,
// or the file could not be shown (the framework's error code on standard error), 2 usage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "codepage/codepage.h"
#include "prqben/bento.h"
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
ASession* g_session = nullptr;
VELKERRORPROC g_error = nullptr;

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

void registerWindowClass() {
    WNDCLASS wc{};
    wc.lpfnWndProc = &windowProc;
    wc.lpszClassName = "VelkHostWindow";
    RegisterClass(&wc);
}

struct VelkSteps {
    VELKOPENPROC open;
    VELKINSTANCEPROC close;
    VELKMESSAGEPROC message;
};

// The window an instance is shown in, with its device contexts set on the instance.
struct Shown {
    const VelkShow& v;
    AInstance* instance;
    HWND hwnd = nullptr;
    HDC dc = nullptr;
    RECT r{};
    int w = 0, h = 0;
    bool white = false;
    Shown(const VelkShow& velk, AInstance* i) : v(velk), instance(i) {}
    bool make(int width, int height) {
        w = width;
        h = height;
        hwnd = CreateWindow("VelkHostWindow", "velkhost", WS_POPUP, 0, 0, w + 2 * kMargin, h + 2 * kMargin, nullptr,
                            nullptr, nullptr, nullptr);
        if (!hwnd) return false;
        dc = GetDC(hwnd);
        r = RECT{kMargin, kMargin, kMargin + w, kMargin + h};
        v.setLong(instance, 0xF009, reinterpret_cast<VLONG>(dc));
        v.setLong(instance, 0xF00A, reinterpret_cast<VLONG>(dc));
        v.setLong(instance, 0xF00D, reinterpret_cast<VLONG>(hwnd));
        v.setLong(instance, 0xF001, reinterpret_cast<VLONG>(&r));
        v.setScaling(instance, w, h);
        return true;
    }
    // Painted by the component every time (no presentation cache) onto white.
    void direct() {
        v.setLong(instance, 0xF019, 1);
        white = true;
    }
    bool paint(const std::string& png) {
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH grey = CreateSolidBrush(RGB(192, 192, 192));
        FillRect(dc, &client, grey);
        DeleteObject(grey);
        if (white) FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        bool ok = true;
        for (WORD phase = 0; phase <= 2 && ok; ++phase) ok = v.paint(instance, phase, &r) != 0;
        ValidateRect(hwnd, nullptr);
        return ok && WinSaveWindowPNG(hwnd, png.c_str());
    }
    ~Shown() {
        if (!hwnd) return;
        v.setLong(instance, 0xF009, 0);
        v.setLong(instance, 0xF00A, 0);
        ReleaseDC(hwnd, dc);
        DestroyWindow(hwnd);
    }
};

// The natural size, which the component gives in twips, as pixels of the screen.
bool naturalSize(const VelkShow& v, AInstance* instance, int* w, int* h) {
    int tw = 0, th = 0;
    if (!v.size(instance, &tw, &th)) return false;
    HDC screen = GetDC(nullptr);
    int dx = GetDeviceCaps(screen, LOGPIXELSX), dy = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    auto pixels = [](int twips, int dpi) {
        return std::max(1, static_cast<int>((std::labs(twips) * (dpi > 0 ? dpi : 96) + 720) / 1440));
    };
    *w = pixels(tw, dx);
    *h = pixels(th, dy);
    return true;
}

// Paints the instance at its natural size in a window of its own and writes the window as
// `png`; the size in pixels into w and h. False when it cannot, with "WHAT failed" and the
// framework's error on standard error.
bool showInWindow(const VelkShow& v, ASession* s, AInstance* instance, const std::string& png, int* w, int* h,
                  const char* what) {
    bool ok = naturalSize(v, instance, w, h);
    WORD error = ok ? 0 : v.error(s);
    if (ok) {
        Shown shown(v, instance);
        ok = shown.make(*w, *h) && shown.paint(png);
        // Read now: the window's properties are reset when it goes, and a call that succeeds
        // clears the error.
        if (!ok) error = v.error(s);
    }
    if (!ok) std::fprintf(stderr, "velkhost: %s failed, error %u\n", what, error);
    return ok;
}

// Empty when every step is known and has its arguments, else what is wrong.
std::string checkSteps(const std::vector<std::string>& steps) {
    auto number = [](const std::string& t) {
        char* end = nullptr;
        std::strtol(t.c_str(), &end, 0);
        return !t.empty() && !*end;
    };
    for (size_t at = 0; at < steps.size();) {
        const std::string& step = steps[at++];
        size_t args = step == "size" || step == "command" || step == "print" ? 1
                      : step == "pan"                                        ? 2
                      : step == "dialog"                                     ? 5
                      : step == "click" || step == "copy"                    ? 0
                                                                             : SIZE_MAX;
        if (args == SIZE_MAX) return "unknown step " + step;
        if (at + args > steps.size()) return "step " + step + " needs " + std::to_string(args) + " values";
        int w = 0, h = 0;
        char end = 0;
        if (step == "size" && (at != 1 || std::sscanf(steps[at].c_str(), "%dx%d%c", &w, &h, &end) != 2 || w < 1 || h < 1))
            return "size WxH is the first step, with a width and a height from 1";
        for (size_t k = 0; step != "size" && k < args; ++k)
            if (!number(steps[at + k])) return "step " + step + ": " + steps[at + k] + " is not a number";
        at += args;
    }
    return {};
}

VLONG send(const VelkSteps& s, Shown& on, UINT message, WPARAM wParam, int x, int y) {
    MSG m{};
    m.hwnd = on.hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = MAKELPARAM(x, y);
    return s.message(on.instance, &m);
}

// Runs the steps on the shown instance; 0, or 1 with the failure on standard error.
int runSteps(HINSTANCE lib, const VelkShow& v, AInstance* instance, const std::vector<std::string>& steps,
             const std::string& outDir, int naturalW, int naturalH) {
    VelkSteps s{};
    if (!bind(lib, "VELKOpen", &s.open) || !bind(lib, "VELKClose", &s.close) || !bind(lib, "VELKMessage", &s.message))
        return 1;
    size_t at = 0;
    int w = naturalW, h = naturalH;
    if (steps.size() >= 2 && steps[0] == "size" && std::sscanf(steps[1].c_str(), "%dx%d", &w, &h) == 2) at = 2;
    Shown on(v, instance);
    if (!on.make(w, h)) return 1;
    on.direct();
    bool open = false;
    int n = 0;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "velkhost: %s failed, error %u\n", what.c_str(), g_error ? g_error(g_session) : 0);
        return 1;
    };
    auto ensureOpen = [&] {
        if (!open) open = s.open(instance, 0, 0) != 0;
        return open;
    };
    auto picture = [&]() {
        std::string png = outDir + "/step" + std::to_string(++n) + ".png";
        if (!on.paint(png)) return false;
        std::printf("step %d: %s\n", n, png.c_str());
        return true;
    };
    if (!picture()) return fail("painting");
    int cx = kMargin + w / 2, cy = kMargin + h / 2;
    while (at < steps.size()) {
        const std::string& step = steps[at++];
        if (step == "command" && at < steps.size()) {
            UINT id = static_cast<UINT>(std::strtoul(steps[at++].c_str(), nullptr, 0));
            if (!ensureOpen()) return fail("opening");
            send(s, on, WM_COMMAND, id, 0, 0);
            if (!picture()) return fail("painting");
        } else if (step == "dialog" && at + 5 <= steps.size()) {
            std::vector<WinDialogStep> answer;
            const int fields[4] = {603, 606, 609, 612};
            for (int k = 0; k < 4; ++k) answer.push_back({WDA_SETTEXT, fields[k], steps[at + k].c_str(), 0});
            answer.push_back({WDA_CHECK, 620, nullptr, std::atoi(steps[at + 4].c_str()) ? 1 : 0});
            answer.push_back({WDA_CLICK, 1, nullptr, 0});
            at += 5;
            if (!ensureOpen()) return fail("opening");
            WinSetDialogHook(WinDialogScript({answer}));
            send(s, on, WM_COMMAND, 10001, 0, 0);
            WinSetDialogHook(nullptr);
            if (!picture()) return fail("painting");
        } else if (step == "pan" && at + 2 <= steps.size()) {
            int dx = std::atoi(steps[at].c_str()), dy = std::atoi(steps[at + 1].c_str());
            at += 2;
            if (!ensureOpen()) return fail("opening");
            send(s, on, WM_LBUTTONDOWN, MK_LBUTTON, cx, cy);
            send(s, on, WM_MOUSEMOVE, MK_LBUTTON, cx + dx / 2, cy + dy / 2);
            send(s, on, WM_MOUSEMOVE, MK_LBUTTON, cx + dx, cy + dy);
            send(s, on, WM_LBUTTONUP, 0, cx + dx, cy + dy);
            if (!picture()) return fail("painting");
        } else if (step == "click") {
            if (!ensureOpen()) return fail("opening");
            send(s, on, WM_LBUTTONDOWN, MK_LBUTTON, cx, cy);
            send(s, on, WM_LBUTTONUP, 0, cx, cy);
            if (!picture()) return fail("painting");
        } else if (step == "copy") {
            if (!ensureOpen()) return fail("opening");
            send(s, on, WM_COMMAND, WPARAM(kEditIds + 3), 0, 0);
            std::string png = outDir + "/clipboard.png";
            bool ok = false;
            if (OpenClipboard(on.hwnd)) {
                auto bm = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
                ok = bm && WinSaveBitmapPNG(bm, png.c_str());
                CloseClipboard();
            }
            if (!ok) return fail("copying");
            std::printf("clipboard %s\n", png.c_str());
        } else if (step == "print" && at < steps.size()) {
            int bands = std::max(1, std::atoi(steps[at++].c_str()));
            std::string pdf = outDir + "/print" + std::to_string(bands) + ".pdf";
            HDC pdc = CreateDC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
            if (!pdc) return fail("printing");
            DOCINFO di{sizeof(DOCINFO), "velkhost", pdf.c_str()};
            bool ok = StartDoc(pdc, &di) > 0 && StartPage(pdc) > 0;
            // The picture at 3 inches wide, an inch from the page's corner.
            int dpi = GetDeviceCaps(pdc, LOGPIXELSX);
            int pw = 3 * dpi, ph = static_cast<int>(static_cast<long>(pw) * h / std::max(w, 1));
            RECT pr{dpi, dpi, dpi + pw, dpi + ph};
            v.setLong(instance, 0xF009, reinterpret_cast<VLONG>(pdc));
            v.setLong(instance, 0xF00A, reinterpret_cast<VLONG>(pdc));
            v.setLong(instance, 0xF018, 1);
            v.setLong(instance, 0xF001, reinterpret_cast<VLONG>(&pr));
            v.setScaling(instance, pw, ph);
            for (int b = 0; b < bands && ok; ++b) {
                RECT band{pr.left, pr.top + ph * b / bands, pr.right, pr.top + ph * (b + 1) / bands};
                for (WORD phase = 0; phase <= 2 && ok; ++phase) ok = v.paint(instance, phase, &band) != 0;
            }
            ok = ok && EndPage(pdc) > 0 && EndDoc(pdc) > 0;
            v.setLong(instance, 0xF018, 0);
            v.setLong(instance, 0xF009, reinterpret_cast<VLONG>(on.dc));
            v.setLong(instance, 0xF00A, reinterpret_cast<VLONG>(on.dc));
            v.setLong(instance, 0xF001, reinterpret_cast<VLONG>(&on.r));
            v.setScaling(instance, on.w, on.h);
            DeleteDC(pdc);
            if (!ok) return fail("printing");
            std::printf("printed %s\n", pdf.c_str());
        } else {
            return fail("step " + step);
        }
    }
    if (open) s.close(instance);
    return 0;
}

int show(HINSTANCE lib, ASession* s, const char* format, const char* file, const std::string& outDir,
         const std::vector<std::string>& steps) {
    VelkShow v{};
    if (!bindShow(lib, v)) return 1;
    g_defaultHandler = v.defaultHandler;
    g_session = s;
    g_error = v.error;
    registerWindowClass();
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "velkhost: %s failed, error %u\n", what, v.error(s));
        return 1;
    };
    AInstance* instance = v.createFromFile(s, format, file);
    if (!instance) return fail("creation");
    int w = 0, h = 0;
    std::string shown = outDir + "/shown.png";
    if (!showInWindow(v, s, instance, shown, &w, &h, "showing")) return 1;
    std::printf("shown %s %dx%d\n", shown.c_str(), w, h);
    if (!steps.empty() && runSteps(lib, v, instance, steps, outDir, w, h)) return 1;
    std::string saved = outDir + "/saved" + format;
    if (!v.saveToFile(instance, saved.c_str())) return fail("saving");
    std::printf("saved %s\n", saved.c_str());
    AInstance* copy = v.clone(instance);
    if (!copy) return fail("cloning");
    v.destroy(instance);  // the clone keeps data of its own
    std::string cloned = outDir + "/clone.png";
    if (!showInWindow(v, s, copy, cloned, &w, &h, "showing the clone")) return 1;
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
    registerWindowClass();
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "velkhost: %s failed, error %u\n", what, v.error(s));
        return 1;
    };
    AInstance* instance = v.createFromFile(s, format, file);
    if (!instance) return fail("creation");
    int w = 0, h = 0;
    std::string shown = outDir + "/shown.png";
    if (!showInWindow(v, s, instance, shown, &w, &h, "showing")) return 1;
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
    if (!WinFileAccess(pastedFile.c_str(), READ)) {
        // No class took the clipboard: its formats are the class's ClipboardReadFormats.
        std::fprintf(stderr, "velkhost: pasting failed, error %u (no class of the settings reads the clipboard)\n",
                     v.error(s));
        v.destroy(pasted);
        return 1;
    }
    v.destroy(pasted);
    AInstance* back = v.createFromFile(s, format, pastedFile.c_str());
    if (!back) return fail("pasting");
    std::string pastedPng = outDir + "/pasted.png";
    if (!showInWindow(v, s, back, pastedPng, &w, &h, "showing the pasted picture")) return 1;
    std::printf("pasted %s %dx%d\n", pastedPng.c_str(), w, h);
    v.destroy(back);
    return 0;
}

// The container library's routines the store form calls.
struct Bento {
    CMStartSessionProc start;
    CMEndSessionProc end;
    CMOpenContainerProc open;
    CMOpenNewContainerProc openNew;
    CMCloseContainerProc close;
    CMNewObjectProc newObject;
    CMGetNextObjectProc nextObject;
    CMRegisterNameProc property, type;
    CMNewValueProc newValue;
    CMWriteValueDataProc write;
    CMReleaseValueProc releaseValue;
    CMReleaseObjectProc releaseObject;
};

bool bindBento(HINSTANCE lib, Bento& b) {
    auto one = [&](const char* name, auto* slot) {
        *slot = WinProcAs<std::remove_reference_t<decltype(*slot)>>(GetProcAddress(lib, name));
        if (!*slot) std::fprintf(stderr, "velkhost: PRQBEN01.DLL lacks %s\n", name);
        return *slot != nullptr;
    };
    return one("CMStartSession", &b.start) && one("CMEndSession", &b.end) && one("CMOpenContainer", &b.open) &&
           one("_CMOpenNewContainer", &b.openNew) && one("CMCloseContainer", &b.close) &&
           one("CMNewObject", &b.newObject) && one("CMGetNextObject", &b.nextObject) &&
           one("CMRegisterProperty", &b.property) && one("CMRegisterType", &b.type) &&
           one("_CMNewValue", &b.newValue) && one("CMWriteValueData", &b.write) &&
           one("CMReleaseValue", &b.releaseValue) && one("CMReleaseObject", &b.releaseObject);
}

// Writes `bytes` as the object's value of the framework's property `property`.
bool putValue(const Bento& b, CMContainer c, CMObject o, const char* property, const char* type,
              const std::string& bytes) {
    void* p = b.property(c, (std::string("Varrow:TAVLO:") + property).c_str());
    void* t = b.type(c, (std::string("Varrow:TAVLO:") + type).c_str());
    CMValue v = p && t ? b.newValue(o, p, t) : nullptr;
    if (v) {
        b.write(v, bytes.data(), 0, static_cast<CMSize>(bytes.size()));
        b.releaseValue(v);
    }
    if (p) b.releaseObject(p);
    if (t) b.releaseObject(t);
    return v != nullptr;
}

std::string readBytes(const char* path) {
    std::string out;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[65536];
        while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Stores FILE in a container and shows it again from there.
int store(HINSTANCE lib, ASession* s, const char* format, const char* file, const std::string& outDir) {
    VelkShow v{};
    VELKSAVETOBENTOPROC saveToBento = nullptr;
    VELKCREATEFROMBENTOPROC fromBento = nullptr;
    if (!bindShow(lib, v) || !bind(lib, "VELKSaveToBento", &saveToBento) ||
        !bind(lib, "VELKCreateFromBento", &fromBento))
        return 1;
    g_defaultHandler = v.defaultHandler;
    registerWindowClass();
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "velkhost: %s failed, error %u\n", what, v.error(s));
        return 1;
    };
    HINSTANCE container = LoadLibrary("PRQBEN01");
    Bento b{};
    if (WinLoadFailed(container) || !bindBento(container, b)) {
        std::fprintf(stderr, "velkhost: PRQBEN01.DLL not found\n");
        return 1;
    }
    std::string path = outDir + "/stored.bento";
    CMSession session = b.start(nullptr, nullptr);
    CMContainer c = b.openNew(session, path.c_str(), "velkhost", kCMWriting, 1, 0);
    CMObject object = c ? b.newObject(c) : nullptr;
    if (!object) return fail("making the container");
    int w = 0, h = 0;
    if (std::strcmp(format, ".ole") == 0) {
        if (!putValue(b, c, object, "FormatDescription", "OEMString", ".ole") ||
            !putValue(b, c, object, "Data", "ByteStream", readBytes(file)))
            return fail("storing");
    } else {
        AInstance* instance = v.createFromFile(s, format, file);
        if (!instance) return fail("creation");
        std::string shown = outDir + "/shown.png";
        if (!showInWindow(v, s, instance, shown, &w, &h, "showing")) return 1;
        std::printf("shown %s %dx%d\n", shown.c_str(), w, h);
        if (!saveToBento(instance, reinterpret_cast<VLONG>(c), reinterpret_cast<VLONG>(object))) return fail("storing");
        v.destroy(instance);
    }
    b.releaseObject(object);
    if (!b.close(c)) return fail("writing the container");
    c = b.open(session, path.c_str(), "velkhost", kCMReading);
    object = c ? b.nextObject(c, nullptr) : nullptr;
    if (!object) return fail("opening the container");
    AInstance* back = fromBento(s, reinterpret_cast<VLONG>(c), reinterpret_cast<VLONG>(object));
    if (!back) return fail("loading");
    std::string stored = outDir + "/stored.png";
    if (!showInWindow(v, s, back, stored, &w, &h, "showing the stored instance")) return 1;
    std::printf("stored %s %dx%d\n", stored.c_str(), w, h);
    v.destroy(back);
    b.releaseObject(object);
    b.close(c);
    b.end(session, 0);
    FreeLibrary(container);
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

// Whether the framework finds a qvfilter.ini (in any letter case) beside itself or in the
// Windows directory.
bool settingsFound(HINSTANCE lib) {
    char path[1024] = {0};
    GetModuleFileName(lib, path, sizeof path);
    std::string beside = path;
    beside = beside.substr(0, beside.find_last_of("/\\") + 1) + "qvfilter.ini";
    char dir[1024] = {0};
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    std::string windows = n && n < sizeof dir ? std::string(dir) + "/qvfilter.ini" : std::string();
    return WinFileAccess(beside.c_str(), READ) || (!windows.empty() && WinFileAccess(windows.c_str(), READ));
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
    bool showing = argc - at >= 6 && std::strcmp(argv[at + 2], "show") == 0;
    bool using_ = argc - at == 6 && std::strcmp(argv[at + 2], "use") == 0;
    bool storing = argc - at == 6 && std::strcmp(argv[at + 2], "store") == 0;
    if (argc - at != 2 && !showing && !using_ && !storing) {
        std::fprintf(stderr, "usage: velkhost [-f FLAGS] SECTION CACHEFILE [show FORMAT FILE OUTDIR [STEP...] | use FORMAT FILE OUTDIR | store FORMAT FILE OUTDIR]\n");
        return 2;
    }
    if (showing) {
        std::string wrong = checkSteps(std::vector<std::string>(argv + at + 6, argv + argc));
        if (!wrong.empty()) {
            std::fprintf(stderr, "velkhost: %s\n", wrong.c_str());
            return 2;
        }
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
    if (!settingsFound(lib)) {
        std::fprintf(stderr, "velkhost: no qvfilter.ini beside QVTAVLO.DLL or in the Windows directory\n");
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
    // The session writes the cache when it read the settings; none afterwards: it could not.
    if (!WinFileAccess(argv[at + 1], READ)) {
        std::fprintf(stderr, "velkhost: the registry cache %s cannot be written\n", argv[at + 1]);
        v.destroySession(s);
        FreeLibrary(lib);
        return 1;
    }
    int code = 0;
    if (showing) code = show(lib, s, argv[at + 3], argv[at + 4], argv[at + 5], std::vector<std::string>(argv + at + 6, argv + argc));
    else if (using_) code = use(lib, s, argv[at + 3], argv[at + 4], argv[at + 5]);
    else if (storing) code = store(lib, s, argv[at + 3], argv[at + 4], argv[at + 5]);
    else list(v, s);
    v.destroySession(s);
    FreeLibrary(lib);
    return code;
}
