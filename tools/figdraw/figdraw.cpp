// figdraw: a host of the drawing window. It loads FIGMGR.DLL and the font mapper as a host
// does, makes a FigMgr window with a display or printer reference DC and a font context,
// reads a drawing stream (binary or text) from a file, applies the edits given as options
// in their order, and writes the drawing as a PNG, a printed page and a binary stream.
//
//   figdraw INPUT [--printer] [--width PIXELS] [edits...] [--png FILE] [--pdf FILE] [--out FILE]
//           [--window]
//
// Edits: --select-all, --deselect, --group, --ungroup, --undo, --commit,
//        --fit L,T,R,B[,FLAGS], --stretch L,T,R,B[,FLAGS], --mirror x|y,
//        --rotate TENTHS[,X,Y], --text FACE[,HEIGHT[,ANGLE[,STYLE]]]
// Coordinates are the drawing's logical units, twips (1440 to the inch). With --window the
// drawing is then shown, fitted to a window, on the X display until the window is closed: a
// click selects the object under the pointer (its bounds framed), Esc clears the selection.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "figmgr/figmgr.h"
#include "ivrfont/ivrfont.h"
#include "win/module.h"
#include "win/print.h"
#include "win/screen.h"
#include "win/windows.h"

namespace {

constexpr int kTwips = 1440;
// An input of exactly 64 MiB (67,108,864 bytes) still passes. One byte more makes readFile stop
// and fail, so an endless or huge source can't fill the memory.
constexpr size_t kMaxInput = 64u << 20;

// The name is the option without its two dashes: --fit 0,0,1440,1440 is kept as "fit" and
// "0,0,1440,1440". The value stays text until apply parses it, so a bad number is reported after
// the edits ahead of it have already run.
struct Edit {
    std::string name, value;
};
struct Options {
    std::string input, png, pdf, out;
    bool printer = false, window = false;
    int width = 900;
    std::vector<Edit> edits;
};

// Returns 2 so that main can end with it in one statement. A bad edit argument gives the same
// code; files, libraries, printers and displays that fail give 1.
int usage() {
    fprintf(stderr,
            "usage: figdraw INPUT [--printer] [--width PIXELS] [edits...] [--png FILE] [--pdf FILE] [--out FILE]\n"
            "               [--window]\n"
            "edits: --select-all --deselect --group --ungroup --undo --commit\n"
            "       --fit L,T,R,B[,FLAGS] --stretch L,T,R,B[,FLAGS] --mirror x|y\n"
            "       --rotate TENTHS[,X,Y] --text FACE[,HEIGHT[,ANGLE[,STYLE]]]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own step passes both. A
        // leading dash is not checked, which lets --fit -100,0,1440,1440 through with its negative
        // number.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "--printer") {
            o.printer = true;
        } else if (a == "--window") {
            o.window = true;
        } else if (a == "--width") {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            // The test of *end refuses trailing letters, as in 900px. An empty value reaches here
            // as 0 and falls to the range check.
            if (*end || n < 16 || n > 8000) return false;
            o.width = int(n);
        } else if (a == "--png" || a == "--pdf" || a == "--out") {
            if (!value(a == "--png" ? o.png : a == "--pdf" ? o.pdf : o.out)) return false;
        } else if (a == "--select-all" || a == "--deselect" || a == "--group" || a == "--ungroup" || a == "--undo" ||
                   a == "--commit") {
            // Edits keep their order because each acts on the state left by those before it. The
            // file options are plain settings: --png typed ahead of --fit still saves the fitted
            // drawing.
            o.edits.push_back({a.substr(2), ""});
        } else if (a == "--fit" || a == "--stretch" || a == "--mirror" || a == "--rotate" || a == "--text") {
            Edit e{a.substr(2), ""};
            if (!value(e.value)) return false;
            o.edits.push_back(e);
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return false;
        }
    }
    return !o.input.empty();
}

// Comma-separated integers; false unless there are between lo and hi of them, all in range.
bool numbers(const std::string& s, size_t lo, size_t hi, std::vector<long>& out) {
    out.clear();
    size_t at = 0;
    // The test is <= so that a trailing comma yields one more, empty part and fails: for "1," at
    // becomes 2, the length of the string. An empty string fails the same way in its first round.
    while (at <= s.size()) {
        size_t comma = s.find(',', at);
        std::string part = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        long n = strtol(part.c_str(), &end, 10);
        // The range covers both signed and unsigned 16-bit values, as apply narrows some numbers
        // to SHORT and others to WORD. After a failure, out may still hold the numbers ahead of
        // the bad one.
        if (part.empty() || *end || n < -32768 || n > 65535) return false;
        out.push_back(n);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out.size() >= lo && out.size() <= hi;
}

// ---- the stream procedure: one input and one output at a time
std::vector<BYTE> g_in;
// Read position in g_in. main loads one file and sends FM_READ once, so nothing rewinds it; a
// second read would have to set it back to 0.
size_t g_pos = 0;
std::vector<BYTE> g_out;

// Copies count bytes but moves on by advance, so a caller can look ahead: count 4 with advance 0
// yields the same four bytes next time. A request running past the end copies nothing, leaves the
// position alone and returns 0.
BOOL readProc(void* buffer, WORD count, WORD advance) {
    if (g_pos + count > g_in.size()) return 0;
    std::memcpy(buffer, g_in.data() + g_pos, count);
    g_pos += advance;
    return 1;
}
// Collects the stream in memory; the third parameter belongs to the procedure's signature and has
// no effect here.
BOOL writeProc(void* buffer, WORD count, WORD) {
    const BYTE* b = static_cast<const BYTE*>(buffer);
    g_out.insert(g_out.end(), b, b + count);
    return 1;
}

bool readFile(const std::string& path, std::vector<BYTE>& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    BYTE buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= kMaxInput) out.insert(out.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, and ferror tells the two apart. An empty
    // file counts as read and leaves out empty.
    bool ok = !ferror(f) && out.size() <= kMaxInput;
    fclose(f);
    return ok;
}

// Written beside the target, then moved over it: never a half-written file.
bool writeFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::string tmp = path + ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only at that point.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

// ---- the font mapper, bound by name as a host does
struct Fonts {
    HINSTANCE lib = nullptr;
    WORD (*open)() = nullptr;
    void (*close)() = nullptr;
    HFSC (*getFsc)() = nullptr;
    void (*release)(HFSC) = nullptr;
    WORD (*setIcDc)(HFSC, HDC, HDC, WORD, WORD) = nullptr;
    WORD (*printerList)(HFSC, HDC, LPCSTR, LPCSTR, LPCSTR) = nullptr;
    // Each get fills one slot, and && stops at the first missing name, leaving the slots after it
    // null. After false the table must not be used, and lib has to stay loaded for as long as the
    // pointers are called.
    bool bind() {
        lib = LoadLibrary("IvrFont.DLL");
        if (WinLoadFailed(lib)) return false;
        auto get = [&](auto& slot, const char* name) {
            slot = WinProcAs<std::remove_reference_t<decltype(slot)>>(GetProcAddress(lib, name));
            return slot != nullptr;
        };
        return get(open, "FSOPENFONTSYSTEM") && get(close, "FSCLOSEFONTSYSTEM") && get(getFsc, "FSGETFSC") &&
               get(release, "FSRELEASEFSC") && get(setIcDc, "FSSETICDC") && get(printerList, "FSCREATEPRINTERFONTLIST");
    }
};

// Maps 1440 logical units to perInch pixels on both axes; at 96 one pixel is 15 twips. The mode
// comes first because the extents are ignored under MM_TEXT. The window origin is left as it was,
// so callers set it themselves.
void twips(HDC dc, int perInch) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, kTwips, kTwips, nullptr);
    SetViewportExtEx(dc, perInch, perInch, nullptr);
}

struct Host {
    HWND w = nullptr;
    LRESULT send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessage(w, msg, wp, lp); }
    RECT bounds(bool sel = false) const {
        // Zeroed first, so a message that writes nothing yields an empty rectangle instead of
        // stray values.
        RECT r{0, 0, 0, 0};
        send(sel ? FM_GETSELBOUNDS : FM_GETBOUNDS, 0, LPARAM(&r));
        return r;
    }
};

// One edit; false with a message when its argument is bad.
bool apply(const Host& h, const Edit& e) {
    std::vector<long> n;
    LRESULT r = 0;
    // Taken before the edit runs. mirror and rotate act on the selection if there is one and on
    // the whole drawing otherwise, and the bounds they use follow the same choice.
    bool sel = h.send(FM_GETSELCOUNT) != 0;
    if (e.name == "select-all") {
        RECT all{-32768, -32768, 32767, 32767};
        r = h.send(FM_SELECTINRECT, 0, LPARAM(&all));
    } else if (e.name == "deselect") {
        r = h.send(FM_DESELECTALL);
    } else if (e.name == "group") {
        r = h.send(FM_GROUP);
    } else if (e.name == "ungroup") {
        r = h.send(FM_UNGROUP);
    } else if (e.name == "undo") {
        r = h.send(FM_UNDO);
    } else if (e.name == "commit") {
        r = h.send(FM_COMMIT);
    } else if (e.name == "fit" || e.name == "stretch") {
        if (!numbers(e.value, 4, 5, n)) return fprintf(stderr, "figdraw: --%s wants L,T,R,B[,FLAGS]\n", e.name.c_str()), false;
        RECT t{int(n[0]), int(n[1]), int(n[2]), int(n[3])};
        // Just the low four bits are passed on: 17 becomes 1.
        WPARAM flags = n.size() > 4 ? WPARAM(n[4] & 15) : 0;
        r = h.send(e.name == "fit" ? FM_FITALLTORECT : FM_STRETCHSEL, flags, LPARAM(&t));
    } else if (e.name == "mirror") {
        if (e.value != "x" && e.value != "y") return fprintf(stderr, "figdraw: --mirror wants x or y\n"), false;
        // x sends 6 and y sends 10. The target rectangle is the present bounds, so it asks for no
        // change of size or place, and the request lies in the flags alone.
        WPARAM flags = 2 | (e.value == "x" ? 4 : 8);
        RECT t = h.bounds(sel);
        r = h.send(sel ? FM_STRETCHSEL : FM_FITALLTORECT, flags, LPARAM(&t));
    } else if (e.name == "rotate") {
        // Two numbers are refused because X would lack its Y. With one, the pivot is the centre of
        // the bounds: left 1000 and right 4000 give X 2500.
        if (!numbers(e.value, 1, 3, n) || n.size() == 2 || n[0] < 0)
            return fprintf(stderr, "figdraw: --rotate wants TENTHS[,X,Y]\n"), false;
        RECT b = h.bounds(sel);
        POINT c{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
        if (n.size() == 3) c = POINT{int(n[1]), int(n[2])};
        r = h.send(sel ? FM_ROTATESEL : FM_ROTATEALL, WPARAM(WORD(n[0])), LPARAM(&c));
    } else if (e.name == "text") {
        std::string face = e.value.substr(0, e.value.find(','));
        // The first comma ends the face name, so a name may hold blanks but no comma.
        // Arial,240,4500 gives height 240 and, modulo 3600, angle 900. Arial alone leaves n empty,
        // and the height, angle and style read from the selection stay.
        std::string rest = e.value.find(',') == std::string::npos ? "" : e.value.substr(e.value.find(',') + 1);
        if (face.empty() || face.size() > 31 || (!rest.empty() && !numbers(rest, 1, 3, n)))
            return fprintf(stderr, "figdraw: --text wants FACE[,HEIGHT[,ANGLE[,STYLE]]]\n"), false;
        FMTEXTATTR a{};
        if (!h.send(FM_GETSELTEXTATTRS, 0, LPARAM(&a))) {
            fprintf(stderr, "figdraw: text: no text is selected\n");
            // Missing text is not a bad argument: the edit is skipped and the run goes on.
            // Returning false would end it before any output is written.
            return true;
        }
        // The whole field is cleared first, or the tail of a longer old name would remain behind
        // the new one.
        std::memset(a.face, 0, sizeof a.face);
        std::memcpy(a.face, face.data(), face.size());
        if (n.size() > 0) a.height = SHORT(n[0]);
        if (n.size() > 1) a.angle = SHORT(n[1] % 3600);
        if (n.size() > 2) a.style = BYTE(n[2]);
        r = h.send(FM_SETSELTEXTATTRS, 0, LPARAM(&a));
    }
    printf("%s%s%s: %ld, %ld objects, %ld selected\n", e.name.c_str(), e.value.empty() ? "" : " ", e.value.c_str(), long(r),
           long(h.send(FM_GETCOUNT)), long(h.send(FM_GETSELCOUNT)));
    return true;
}

// ---- the drawing in a window of its own
struct View {
    Host h;
    Fonts* fs = nullptr;
    HFSC fsc = 0;
    HDC ref = nullptr, ic = nullptr, rest = nullptr;  // rest: the drawing DC between paints
    RECT bounds{0, 0, 1, 1};                          // outer bounds with a margin, twips
};
// viewProc receives no pointer to its data, so the state sits here and serves one view at a time.
// The handles and the Fonts pointer are borrowed from main, which frees them after showWindow
// returns.
View g_view;

// Twips onto the client area, the whole drawing fitted in with its proportions kept.
void fit(HWND hwnd, HDC dc) {
    RECT c;
    GetClientRect(hwnd, &c);
    const RECT& b = g_view.bounds;
    long bw = std::max(1L, long(b.right) - b.left), bh = std::max(1L, long(b.bottom) - b.top);
    // The smaller scale makes both sides fit: 7200 by 7200 twips in a 640 by 480 client area give
    // 128 and 96 pixels per inch, so 96 is used. The floors of 1 prevent a division by zero for an
    // empty drawing and a zero scale for an empty client area.
    long perInch = std::max(1L, std::min(long(kTwips) * std::max(1L, long(c.right)) / bw,
                                         long(kTwips) * std::max(1L, long(c.bottom)) / bh));
    twips(dc, int(perInch));
    // The top left corner of the bounds lands on pixel 0,0. Painting and clicking both use this
    // function, so a clicked pixel turns back into the twips drawn there.
    SetWindowOrgEx(dc, b.left, b.top, nullptr);
}

LRESULT CALLBACK viewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    View& v = g_view;
    switch (msg) {
    case WM_PAINT: {
        // Drawn as for the PNG, on the memory DC the fonts were set up on, then copied.
        PAINTSTRUCT ps;
        HDC target = BeginPaint(hwnd, &ps);
        RECT c;
        GetClientRect(hwnd, &c);
        HDC dc = v.rest;
        HBITMAP bm = CreateCompatibleBitmap(target, std::max(1, int(c.right)), std::max(1, int(c.bottom)));
        HGDIOBJ old = SelectObject(dc, bm);
        // The DC may still carry the scale and origin of an earlier drawing. The client rectangle
        // is in pixels, so both are reset before it is filled.
        SetMapMode(dc, MM_TEXT);
        SetWindowOrgEx(dc, 0, 0, nullptr);
        FillRect(dc, &c, HBRUSH(GetStockObject(WHITE_BRUSH)));
        fit(hwnd, dc);
        // The bitmap and perhaps the scale have changed, so the font context is set up again
        // before drawing. Without a printer IC this DC is also the reference, and its font list is
        // rebuilt as well.
        v.fs->setIcDc(v.fsc, v.ref, v.ic ? dc : nullptr, DT_RASDISPLAY, 0);
        if (!v.ic) v.fs->printerList(v.fsc, dc, "DISPLAY", "", "");
        v.h.send(FM_SETDCS, WPARAM(v.ref), LPARAM(dc));
        v.h.send(FM_DRAW, 0, 0);
        RECT s;
        if (v.h.send(FM_GETSELBOUNDS, 0, LPARAM(&s))) {
            HGDIOBJ pen = SelectObject(dc, CreatePen(PS_DOT, 0, RGB(255, 0, 0)));
            HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            Rectangle(dc, s.left, s.top, s.right, s.bottom);
            // The inner call returns the dotted pen, which is then out of the DC and can be
            // deleted. The brush is a stock object and is just swapped back.
            DeleteObject(SelectObject(dc, pen));
            SelectObject(dc, brush);
        }
        v.h.send(FM_SETDCS, WPARAM(v.ref), LPARAM(v.rest));
        // BitBlt reads logical coordinates, so the source must be back in pixels at origin 0,0, or
        // the copy would be shifted and scaled.
        SetMapMode(dc, MM_TEXT);
        SetWindowOrgEx(dc, 0, 0, nullptr);
        BitBlt(target, 0, 0, c.right, c.bottom, dc, 0, 0, SRCCOPY);
        SelectObject(dc, old);
        DeleteObject(bm);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // A new size changes the scale of the whole drawing, so redrawing the newly exposed strip
    // would not do.
    case WM_SIZE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers the whole client area
    case WM_LBUTTONDOWN: {
        HDC dc = GetDC(hwnd);
        fit(hwnd, dc);
        // The casts keep the sign: a coordinate sent as 0xFFFF becomes -1, not 65535.
        POINT p{short(LOWORD(lp)), short(HIWORD(lp))};
        DPtoLP(dc, &p, 1);
        ReleaseDC(hwnd, dc);
        v.h.send(FM_DESELECTALL);
        // The selection was cleared just before, so a click that hits nothing (0) leaves it empty.
        WPARAM hit = WPARAM(v.h.send(FM_HITTEST, 0, LPARAM(&p)));
        if (hit) v.h.send(FM_SELECTOBJECT, hit);
        printf("click %ld,%ld: %ld selected\n", long(p.x), long(p.y), long(v.h.send(FM_GETSELCOUNT)));
        fflush(stdout);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE) {
            v.h.send(FM_DESELECTALL);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

// The drawing in a window on the display until the window is closed.
bool showWindow(const Host& h, Fonts& fs, HFSC fsc, HDC ref, HDC ic, HDC rest, const RECT& outer) {
    int margin = kTwips / 4;
    // Filled before CreateWindow, which can already call viewProc while it runs. The margin of 360
    // twips goes on all four sides.
    g_view = View{h, &fs, fsc, ref, ic, rest, RECT{outer.left - margin, outer.top - margin, outer.right + margin, outer.bottom + margin}};
    WNDCLASS wc{};
    wc.lpfnWndProc = viewProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "FigdrawView";
    RegisterClass(&wc);
    HWND w = CreateWindow("FigdrawView", "figdraw", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                          wc.hInstance, nullptr);
    if (!w || !WinShowDisplay(TRUE)) {
        fprintf(stderr, "figdraw: no display to show the drawing on\n");
        if (w) DestroyWindow(w);
        return false;
    }
    SetFocus(w);
    printf("shown: click an object to select it, Esc clears the selection\n");
    fflush(stdout);
    MSG m;
    // viewProc posts no WM_QUIT when the window goes, so GetMessage alone could wait for ever.
    // IsWindow ends the loop once closing has destroyed the window.
    while (IsWindow(w) && GetMessage(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage();
    if (!readFile(o.input, g_in)) {
        fprintf(stderr, "figdraw: cannot read %s\n", o.input.c_str());
        return 1;
    }
    Fonts fs;
    HINSTANCE fig = LoadLibrary("FIGMGR.DLL");
    if (WinLoadFailed(fig) || !fs.bind()) {
        fprintf(stderr, "figdraw: cannot load FIGMGR.DLL and IvrFont.DLL\n");
        return 1;
    }
    char device[64] = {}, driver[64] = {}, port[64] = {};
    bool havePrinter = WinDefaultPrinter(device, driver, port, sizeof device);
    // --pdf needs the printer too, even when the reference DC is the display.
    if ((o.printer || !o.pdf.empty()) && !havePrinter) {
        fprintf(stderr, "figdraw: no printer is set up\n");
        return 1;
    }
    fs.open();
    HFSC fsc = fs.getFsc();
    Host h;
    h.w = CreateWindow("FigMgr", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!h.w || !fsc) {
        fprintf(stderr, "figdraw: cannot make the drawing window\n");
        return 1;
    }

    // the reference DC: a printer IC, or the display itself
    HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC screen = CreateCompatibleDC(display);
    HDC ic = o.printer ? CreateIC(driver, device, port, nullptr) : nullptr;
    // every way out frees the window, the contexts and the libraries
    auto finish = [&](int code) {
        // The window goes while its font context and DCs still exist. The libraries go last,
        // because release and close point into fs.lib.
        DestroyWindow(h.w);
        fs.release(fsc);
        fs.close();
        DeleteDC(screen);
        DeleteDC(display);
        if (ic) DeleteDC(ic);
        FreeLibrary(fs.lib);
        FreeLibrary(fig);
        return code;
    };
    if (o.printer && !ic) {
        fprintf(stderr, "figdraw: cannot open the printer \"%s\"\n", device);
        return finish(1);
    }
    // With --printer the reference and the drawing DC are two devices. Without it, screen plays
    // both parts, and the context gets null as its second DC.
    HDC ref = ic ? ic : screen;
    twips(screen, GetDeviceCaps(display, LOGPIXELSX));
    if (ic) twips(ic, GetDeviceCaps(ic, LOGPIXELSX));
    fs.setIcDc(fsc, ref, ic ? screen : nullptr, DT_RASDISPLAY, 0);
    if (ic) fs.printerList(fsc, ic, device, driver, port);
    else fs.printerList(fsc, screen, "DISPLAY", "", "");
    h.send(FM_SETDCS, WPARAM(ref), LPARAM(screen));

    if (!h.send(FM_READ, 0, LPARAM(&readProc))) {
        fprintf(stderr, "figdraw: %s holds no drawing that can be read (%ld objects read)\n", o.input.c_str(),
                long(h.send(FM_GETCOUNT)));
        return finish(1);
    }
    printf("read: %ld objects\n", long(h.send(FM_GETCOUNT)));
    for (const Edit& e : o.edits)
        if (!apply(h, e)) return finish(2);

    int rc = 0;
    RECT b{0, 0, 0, 0};
    h.send(FM_GETOUTERBOUNDS, 0, LPARAM(&b));
    int margin = kTwips / 4;
    // Example: 7200 by 3600 twips become 7920 by 4320 with the margins. At a width of 900 the PNG
    // is 4320 * 900 / 7920 = 490 pixels high, drawn at 1440 * 900 / 7920 = 163 pixels per inch.
    long bw = long(b.right) - b.left + 2 * margin, bh = long(b.bottom) - b.top + 2 * margin;
    if (bw < 1) bw = 1;
    if (bh < 1) bh = 1;
    if (!o.png.empty()) {
        int pw = o.width, ph = int(std::min(8000L, std::max(16L, bh * o.width / bw)));
        int perInch = int(std::max(1L, long(kTwips) * pw / bw));
        HBITMAP bm = CreateCompatibleBitmap(display, pw, ph);
        HGDIOBJ old = SelectObject(screen, bm);
        SetMapMode(screen, MM_TEXT);
        RECT all{0, 0, pw, ph};
        // Filled while the DC still counts in pixels; after twips the same rectangle would cover
        // just a corner.
        FillRect(screen, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
        twips(screen, perInch);
        SetWindowOrgEx(screen, b.left - margin, b.top - margin, nullptr);
        fs.setIcDc(fsc, ref, ic ? screen : nullptr, DT_RASDISPLAY, 0);  // the bitmap and scale changed
        if (!ic) fs.printerList(fsc, screen, "DISPLAY", "", "");
        h.send(FM_DRAW, 0, 0);
        if (WinSaveDCPNG(screen, o.png.c_str())) printf("png: %s (%dx%d)\n", o.png.c_str(), pw, ph);
        else fprintf(stderr, "figdraw: cannot write %s\n", o.png.c_str()), rc = 1;
        SelectObject(screen, old);
        DeleteObject(bm);
    }
    if (!o.pdf.empty()) {
        HDC prn = CreateDC(driver, device, port, nullptr);
        DOCINFO di{sizeof(DOCINFO), "figdraw", o.pdf.c_str()};
        if (prn && StartDoc(prn, &di) > 0 && StartPage(prn) > 0) {
            // Set after StartPage, since page boundaries reset a printer DC's attributes on some
            // Windows systems. The scale is the printer's own, so the drawing prints at true size,
            // half an inch (720 twips) in from the origin.
            twips(prn, GetDeviceCaps(prn, LOGPIXELSX));
            SetWindowOrgEx(prn, b.left - kTwips / 2, b.top - kTwips / 2, nullptr);
            fs.setIcDc(fsc, prn, nullptr, 0, 1);
            fs.printerList(fsc, prn, device, driver, port);
            h.send(FM_SETDCS, WPARAM(prn), LPARAM(prn));
            h.send(FM_DRAW, 0, 0);
            EndPage(prn);
            if (EndDoc(prn) > 0) printf("pdf: %s\n", o.pdf.c_str());
            else fprintf(stderr, "figdraw: the print job failed\n"), rc = 1;
        } else {
            fprintf(stderr, "figdraw: cannot start the print job\n");
            rc = 1;
        }
        if (prn) DeleteDC(prn);
        // The window was pointed at the printer DC, which is now deleted, so it gets its usual
        // pair back.
        h.send(FM_SETDCS, WPARAM(ref), LPARAM(screen));
    }
    if (!o.out.empty()) {
        g_out.clear();
        // writeFile runs only if FM_WRITE succeeds, so a failed write leaves an existing file
        // untouched.
        if (h.send(FM_WRITE, 0, LPARAM(&writeProc)) && writeFile(o.out, g_out)) {
            printf("stream: %s (%zu bytes)\n", o.out.c_str(), g_out.size());
        } else {
            fprintf(stderr, "figdraw: cannot write %s\n", o.out.c_str());
            rc = 1;
        }
    }
    // Comes last because showWindow blocks until the window is closed. Clicks there can't alter
    // the files, which are written by then.
    if (o.window) {
        RECT outer{0, 0, 0, 0};
        h.send(FM_GETOUTERBOUNDS, 0, LPARAM(&outer));
        if (!showWindow(h, fs, fsc, ref, ic, screen, outer)) rc = 1;
    }
    return finish(rc);
}
