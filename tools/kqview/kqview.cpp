// kqview [--size WxH] [--section N] [--scroll N] [--wait] [--window] [--print OUT.pdf]
//        [--pages A-B] [--no-header] [--copy DIR] [--page N OUT.png] [--highlight A-B]...
//        [--mark N]... [--events A-B]... FILE [OUT.png]
// Views a file through the view window, as a host would: a frame window with a KQVVIEWER90
// child, VWM_VIEWFILE, then optionally a section, N lines scrolled down, reading to the end;
// prints each notification it receives and the view result, and writes what the view shows
// as a PNG. --print prints the displayed section (pages A to B only with --pages) to a PDF on
// the default printer; --copy selects everything and writes each clipboard format to a file
// in DIR; --page draws pages 0 to N into a page of its own and writes page N; --highlight
// marks the text items A to B (count positions) with a highlight, --mark puts a point mark at
// item N and --events an event range (its text hidden) over items A to B. With --window the
// view is shown on the X display until the window is closed; F5, F6 and F7 open the Display,
// Print and Clipboard options, F3 Find and F8 Print Setup.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kq/kqlocal.h"

#include "kq/kqvwin.h"
#include "win/screen.h"
#include "win/windows.h"

namespace {

const char* notificationName(UINT msg) {
    switch (msg) {
        case VWN_SELECTIONCHANGE: return "VWN_SELECTIONCHANGE";
        case VWN_DISPLAYCHANGE: return "VWN_DISPLAYCHANGE";
        case VWN_VIEWMEMBER: return "VWN_VIEWMEMBER";
        case VWN_FILECHANGE: return "VWN_FILECHANGE";
        case VWN_POSITIONTEXT: return "VWN_POSITIONTEXT";
        case VWN_ANNOTATIONEVENT: return "VWN_ANNOTATIONEVENT";
        case VWN_OPTIONCHANGE: return "VWN_OPTIONCHANGE";
        case VWN_HELP: return "VWN_HELP";
        case VWN_CONTEXTMENU: return "VWN_CONTEXTMENU";
        case VWN_MODAL: return "VWN_MODAL";
        default: return nullptr;
    }
}

HWND g_view = nullptr;

LRESULT frameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (const char* name = notificationName(msg)) {
        std::printf("%s %ld\n", name, static_cast<long>(lParam));
        return 0;
    }
    switch (msg) {
        case WM_SIZE:
            if (g_view) MoveWindow(g_view, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (g_view) SetFocus(g_view);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

void pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_TIMER) continue;  // background steps are driven by hand here
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: kqview [--size WxH] [--section N] [--scroll N] [--wait] [--window] [--print OUT.pdf]\n"
                 "              [--pages A-B] [--no-header] [--copy DIR] [--page N OUT.png] [--highlight A-B]...\n"
                 "              [--mark N]... [--events A-B]... FILE [OUT.png]\n");
    return 2;
}

LRESULT setViewOption(WORD id, void* value) {
    VWOPTIONREC r{sizeof(VWOPTIONREC), 0, id, VWOPT_CLASS, VWOR_VIEW, value};
    return SendMessage(g_view, VWM_SETOPTION, 0, reinterpret_cast<LPARAM>(&r));
}

// The displayed section printed on the default printer; the job lands in a directory of its
// own and is moved to `out`.
bool printTo(const char* out, long from, long to, bool header) {
    char device[128] = {}, driver[128] = {}, port[128] = {};
    if (!WinDefaultPrinter(device, driver, port, sizeof device)) {
        std::fprintf(stderr, "kqview: no printer\n");
        return false;
    }
    // the range is a kept option: without --pages the whole section is asked for
    DWORD range = from > 0 ? 3 : 1;
    setViewOption(VWOPT_PRINTRANGE, &range);
    if (from > 0) {
        DWORD a = static_cast<DWORD>(from), b = static_cast<DWORD>(to);
        setViewOption(VWOPT_PRINTFROMPAGE, &a);
        setViewOption(VWOPT_PRINTTOPAGE, &b);
    }
    char dir[] = "/tmp/kqviewXXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", dir, 1);
    VWPRINTREC r{};
    r.size = sizeof r;
    r.flags = VWPF_NAMES | VWPF_HEADER | VWPF_JOBNAME;
    lstrcpyn(r.device, device, sizeof r.device);
    lstrcpyn(r.driver, driver, sizeof r.driver);
    lstrcpyn(r.port, port, sizeof r.port);
    std::strcpy(r.jobName, "%F");
    r.header = header ? 1 : 0;
    LRESULT result = SendMessage(g_view, VWM_PRINTEX, 0, reinterpret_cast<LPARAM>(&r));
    if (saved.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", saved.c_str(), 1);
    std::printf("VWM_PRINTEX %ld\n", static_cast<long>(result));
    bool moved = false;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (!moved && e.path().extension() == ".pdf") {
            std::filesystem::copy_file(e.path(), out, std::filesystem::copy_options::overwrite_existing, ec);
            moved = !ec;
        }
    std::filesystem::remove_all(dir, ec);
    return result == 0 && moved;
}

// Everything selected and copied; each clipboard format that is a memory block goes to a
// file named after the format.
bool copyTo(const char* dir) {
    SendMessage(g_view, VWM_SELECTALL, 0, 0);
    LRESULT r = SendMessage(g_view, VWM_COPY, 0, 0);
    std::printf("VWM_COPY %ld\n", static_cast<long>(r));
    if (!OpenClipboard(nullptr)) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
        if (f == CF_BITMAP || f == CF_PALETTE) continue;
        char name[80] = {};
        if (!GetClipboardFormatName(f, name, sizeof name)) std::snprintf(name, sizeof name, "format-%u", f);
        for (char& c : name)
            if (c == '/' || c == ' ') c = '_';
        HANDLE h = GetClipboardData(f);
        const void* p = h ? GlobalLock(h) : nullptr;
        if (!p) continue;
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary).write(static_cast<const char*>(p), GlobalSize(h));
        GlobalUnlock(h);
        std::printf("copied %s\n", name);
    }
    CloseClipboard();
    return true;
}

// Pages 0 to `last` drawn into a Letter page of 100 dots per inch; the last is written.
bool pageTo(long last, const char* out) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 850, 1100);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, bm);
    HDC format = CreateCompatibleDC(mem);  // the page is laid out at the page's own resolution
    LRESULT r = SendMessage(g_view, VWM_BEGINDRAWPAGES, 0, 0);
    for (long n = 0; r == 0 && n <= last; ++n) {
        RECT all = {0, 0, 850, 1100};
        FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        VWDRAWPAGEREC p{};
        p.page = static_cast<DWORD>(n);
        p.dpi = 100, p.width = 850, p.height = 1100;
        p.destTop = 0, p.destLeft = 0, p.destBottom = 1100, p.destRight = 850;
        p.target = mem;
        p.format = format;
        r = SendMessage(g_view, VWM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&p));
        std::printf("VWM_DRAWPAGE %ld: %ld\n", n, static_cast<long>(r));
        if (r == 22 && n < last) break;
        if (r == 22) r = 0;
    }
    SendMessage(g_view, VWM_ENDDRAWPAGES, 0, 0);
    bool ok = r == 0 && WinSaveDCPNG(mem, out);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(format);
    DeleteDC(mem);
    return ok;
}

// Count positions A to B given an annotation of `type` (1 a yellow highlight, 2 a point mark
// at A, 3 an event range).
void annotate(WORD type, long a, long b, DWORD id) {
    VWMAPPOSREC from{sizeof(VWMAPPOSREC), 0, 1, {}, 0, 0, static_cast<DWORD>(a)};
    VWMAPPOSREC to{sizeof(VWMAPPOSREC), 0, 1, {}, 0, 0, static_cast<DWORD>(b)};
    if (SendMessage(g_view, VWM_MAPPOSITION, 0, reinterpret_cast<LPARAM>(&from)) ||
        SendMessage(g_view, VWM_MAPPOSITION, 0, reinterpret_cast<LPARAM>(&to))) {
        std::printf("annotation %ld-%ld: outside the text\n", a, b);
        return;
    }
    VWANNOREC rec{28, 0, id, static_cast<VWPOSITION>(MAKELONG(from.offset, from.index)), static_cast<VWPOSITION>(MAKELONG(to.offset, to.index)) + 1u, 0, 0, 11};
    if (type == VWANNO_MARK) rec.size = 26, rec.highlight = 0;  // the engine's own mark
    if (type == VWANNO_EVENTS) rec.size = 24, rec.highlight = 0;
    std::printf("VWM_ADDANNOTATION %ld\n", static_cast<long>(SendMessage(g_view, VWM_ADDANNOTATION, type, reinterpret_cast<LPARAM>(&rec))));
}

// The option dialogs on function keys in the on-screen window.
bool dialogKey(WPARAM key) {
    WORD dialog = key == VK_F1 + 4 ? LODLG_DISPLAYOPTIONS : key == VK_F1 + 5 ? LODLG_PRINTOPTIONS : key == VK_F1 + 6 ? LODLG_CLIPBOARDOPTIONS : 0;
    LRESULT r = 0;
    if (dialog) r = SendMessage(g_view, VWM_OPTIONSDIALOG, 0, MAKELONG(dialog, LOID_DIALOG));
    else if (key == VK_F1 + 2) r = SendMessage(g_view, VWM_SEARCHDIALOG, 0, 0);
    else if (key == VK_F1 + 7) r = SendMessage(g_view, VWM_PRINTSETUP, 0, 0);
    else return false;
    std::printf("dialog %u: %ld\n", static_cast<unsigned>(key), static_cast<long>(r));
    std::fflush(stdout);
    return true;
}

// The view window's status line: the title and message it would show in place of the file.
std::string statusText() {
    WORD title = 0, message = 0;
    VWGetStatus(g_view, &title, &message);
    char t[128] = {}, m[256] = {};
    LOGETSTRING(MAKELOID(title, LOID_STRING), t, sizeof t, 0);
    if (message) LOGETSTRING(MAKELOID(message, LOID_STRING), m, sizeof m, 0);
    std::string text = t;
    if (*m) text += std::string(text.empty() ? "" : ": ") + m;
    return text.empty() ? "no reason given" : text;
}

bool range(const char* text, long* a, long* b) {
    return std::sscanf(text, "%ld-%ld", a, b) == 2 && *a >= 0 && *b >= *a;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 640, height = 480, section = -1;
    long scroll = 0;
    bool wait = false, window = false, header = true;
    const char* printOut = nullptr;
    const char* copyDir = nullptr;
    const char* pageOut = nullptr;
    long fromPage = 0, toPage = 0, pageNumber = -1;
    std::vector<std::pair<WORD, std::pair<long, long>>> highlights;  // annotations by type
    int a = 1;
    for (; a < argc && std::strncmp(argv[a], "--", 2) == 0; ++a) {
        std::string opt = argv[a];
        if (opt == "--wait") wait = true;
        else if (opt == "--window") window = true;
        else if (opt == "--size" && a + 1 < argc) {
            if (std::sscanf(argv[++a], "%dx%d", &width, &height) != 2 || width < 40 || height < 40 || width > 4000 || height > 4000)
                return usage();
        } else if (opt == "--section" && a + 1 < argc) {
            char* end = nullptr;
            section = static_cast<int>(std::strtol(argv[++a], &end, 10));
            if (*end || section < 0 || section > 0xFFFF) return usage();
        } else if (opt == "--print" && a + 1 < argc) {
            printOut = argv[++a];
        } else if (opt == "--pages" && a + 1 < argc) {
            if (!range(argv[++a], &fromPage, &toPage) || fromPage < 1) return usage();
        } else if (opt == "--no-header") {
            header = false;
        } else if (opt == "--copy" && a + 1 < argc) {
            copyDir = argv[++a];
        } else if (opt == "--page" && a + 2 < argc) {
            char* end = nullptr;
            pageNumber = std::strtol(argv[++a], &end, 10);
            if (*end || pageNumber < 0 || pageNumber > 100000) return usage();
            pageOut = argv[++a];
        } else if (opt == "--highlight" && a + 1 < argc) {
            long x = 0, y = 0;
            if (!range(argv[++a], &x, &y)) return usage();
            highlights.push_back({VWANNO_HIGHLIGHT, {x, y}});
        } else if (opt == "--events" && a + 1 < argc) {
            long x = 0, y = 0;
            if (!range(argv[++a], &x, &y)) return usage();
            highlights.push_back({VWANNO_EVENTS, {x, y}});
        } else if (opt == "--mark" && a + 1 < argc) {
            char* end = nullptr;
            long x = std::strtol(argv[++a], &end, 10);
            if (*end || x < 0) return usage();
            highlights.push_back({VWANNO_MARK, {x, x}});
        } else if (opt == "--scroll" && a + 1 < argc) {
            char* end = nullptr;
            scroll = std::strtol(argv[++a], &end, 10);
            if (*end || scroll < 0 || scroll > 1000000) return usage();
        } else {
            return usage();
        }
    }
    if (a >= argc || argc - a > 2) return usage();
    const char* file = argv[a];
    const char* out = a + 1 < argc ? argv[a + 1] : nullptr;
    WinInitModules();

    WNDCLASS wc{};
    wc.lpfnWndProc = frameProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "KQVIEWHOST";
    RegisterClass(&wc);
    std::string title = std::string("kqview - ") + file;
    HWND frame = CreateWindow("KQVIEWHOST", title.c_str(), window ? WS_OVERLAPPEDWINDOW : WS_POPUP, 0, 0, width, height,
                              nullptr, nullptr, wc.hInstance, nullptr);
    RECT rc;
    GetClientRect(frame, &rc);
    g_view = CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, frame, nullptr,
                          wc.hInstance, nullptr);
    if (!frame || !g_view) {
        std::fprintf(stderr, "kqview: the view window cannot be made\n");
        return 1;
    }
    // painted once the file is viewed: nothing looks at the window before
    ShowWindow(frame, SW_SHOW);
    if (!highlights.empty()) {
        DWORD keep = VWVF_KEEPPOSITIONS;
        setViewOption(VWOPT_VIEWFLAGS, &keep);
        wait = true;
    }

    VWVIEWFILEREC rec{};
    rec.size = sizeof rec;
    rec.specType = IOTYPE_HOSTPATH;  // the name as given, whatever its characters
    rec.spec = const_cast<char*>(file);
    rec.formatId = VWVF_FALLBACK | 4001;  // a file of no known format, or with no filter, in hex
    LRESULT result = SendMessage(g_view, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    pump();
    std::printf("VWM_VIEWFILE %ld\n", static_cast<long>(result));
    if (result != 0) {
        std::fprintf(stderr, "kqview: %s cannot be viewed: %s\n", file, statusText().c_str());
        DestroyWindow(frame);
        return 1;
    }
    if (wait)
        while (!VWFileCompletelyRead(g_view)) {
            SendMessage(g_view, VWM_IDLE, 0, 0);
            pump();
        }
    DWORD id = 1;
    for (auto& h : highlights) annotate(h.first, h.second.first, h.second.second, id++);
    if (section >= 0) {
        // A section the background read has not reached yet: read on until it has, or the
        // file ends.
        LRESULT shown = SendMessage(g_view, VWM_SHOWSECTION, section, 0);
        while (shown == VWR_BADRECORD && !VWFileCompletelyRead(g_view)) {
            SendMessage(g_view, VWM_IDLE, 0, 0);
            pump();
            shown = SendMessage(g_view, VWM_SHOWSECTION, section, 0);
        }
        std::printf("section %d: %ld\n", section, static_cast<long>(shown));
        if (shown == VWR_BADRECORD) {
            std::fprintf(stderr, "kqview: %s has no section %d\n", file, section);
            DestroyWindow(frame);
            return 1;
        }
        WORD title = 0, message = 0;
        VWGetStatus(g_view, &title, &message);
        if (message != 0) {
            std::fprintf(stderr, "kqview: section %d of %s cannot be shown: %s\n", section, file, statusText().c_str());
            DestroyWindow(frame);
            return 1;
        }
    }
    for (long i = 0; i < scroll; ++i) SendMessage(g_view, WM_VSCROLL, SB_LINEDOWN, 0);
    pump();
    UpdateWindow(frame);
    int rc2 = 0;
    if (out && !WinSaveWindowPNG(frame, out)) {
        std::fprintf(stderr, "kqview: %s cannot be written\n", out);
        rc2 = 1;
    }
    if (printOut && !printTo(printOut, fromPage, toPage, header)) {
        std::fprintf(stderr, "kqview: %s was not printed\n", printOut);
        rc2 = 1;
    }
    if (copyDir && !copyTo(copyDir)) rc2 = 1;
    if (pageOut && !pageTo(pageNumber, pageOut)) {
        std::fprintf(stderr, "kqview: page %ld was not drawn\n", pageNumber);
        rc2 = 1;
    }
    if (window) {
        if (!WinShowDisplay(TRUE)) {
            std::fprintf(stderr, "kqview: no display to show the window on\n");
            rc2 = 1;
        } else {
            SetFocus(g_view);
            std::printf("F5 display options, F6 print options, F7 clipboard options, F3 find, F8 print setup\n");
            std::fflush(stdout);
            MSG m;
            while (GetMessage(&m, nullptr, 0, 0) > 0) {
                if (m.message == WM_KEYDOWN && dialogKey(m.wParam)) continue;
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            g_view = nullptr;
        }
    }
    std::fflush(stdout);
    if (IsWindow(frame)) DestroyWindow(frame);
    return rc2;
}
