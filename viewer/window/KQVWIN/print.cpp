// The printer of the views: the task's default printer, each view's print information and
// its page layout, and Print Setup.
#include <cstring>

#include "kq/kqlocal.h"
#include "kq/vwfont.h"
#include "vwin.h"
#include "win/commdlg.h"

namespace vw {
namespace {

// Keeps one default printer for the task and gives each view its own copy of the names, an
// information context and the page measurements taken from it. findDefaultPrinter fills the shared
// record, openPrintInfo copies it into a view and has VWCALCPRINTERINFO measure the page, and
// useFormatPrinter hands the context, dpi and body to the drawing, or the screen's values when no
// measured printer exists. printSetup replaces names, device mode and context once its dialog is
// confirmed. Flags in the print information tell which handles are held, so a handle and its flag
// must change together.
struct DefaultPrinter {
    bool found = false;
    char device[128] = {}, driver[128] = {}, port[128] = {};
};
DefaultPrinter g_printer;

// A name field of 128 bytes: at most 127 characters and the NUL.
void copyName(char* out, const char* in) {
    // The whole field is cleared first, so no bytes of a longer earlier name stay behind the new
    // NUL.
    std::memset(out, 0, 128);
    lstrcpyn(out, in, 128);
}

}  // namespace

// A device-names block of 392 bytes for the information's names.
HGLOBAL namesBlock(const VWPRINTINFO& info) {
    // The size is the 8-byte DEVNAMES head plus three fields of 128: 8 + 3 * 128 = 392. The caller
    // owns the block and frees it.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 392);
    if (!h) return nullptr;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    auto* dn = reinterpret_cast<DEVNAMES*>(p);
    dn->wDriverOffset = 8, dn->wDeviceOffset = 136, dn->wOutputOffset = 264, dn->wDefault = 0;
    lstrcpyn(reinterpret_cast<char*>(p + 8), info.driver, 128);
    lstrcpyn(reinterpret_cast<char*>(p + 136), info.device, 128);
    lstrcpyn(reinterpret_cast<char*>(p + 264), info.port, 128);
    GlobalUnlock(h);
    return h;
}

// Reads the three names by the offsets in the block, which need not be those namesBlock uses. The
// block is only read here, and freeing it stays with the caller.
void takeNames(VWPRINTINFO& info, HGLOBAL names) {
    const auto* p = static_cast<const BYTE*>(GlobalLock(names));
    if (!p) return;
    const auto* dn = reinterpret_cast<const DEVNAMES*>(p);
    DWORD size = GlobalSize(names);
    auto text = [&](WORD at, char* out) {
        char buf[128] = {};
        // An offset past the end of the block gives an empty name, and a name near the end is read
        // no further than the block. The zeroed buffer supplies the NUL that strncpy may leave
        // out.
        if (at < size) std::strncpy(buf, reinterpret_cast<const char*>(p + at), std::min<DWORD>(127, size - at));
        copyName(out, buf);
    };
    text(dn->wDriverOffset, info.driver);
    text(dn->wDeviceOffset, info.device);
    text(dn->wOutputOffset, info.port);
    GlobalUnlock(names);
    info.flags |= VWPI_NAMES;
}

// The viewport that fits a page of pw x ph into w x h keeping its aspect.
void fitViewport(HDC dc, long pw, long ph, long w, long h) {
    // Cross-multiplying compares the two aspect ratios without division. A 200 x 100 page in a 300
    // x 300 box gives 60000 >= 30000, so the width is filled and the height becomes 100 * 300 /
    // 200 = 150. A 100 x 200 page takes the next branch and becomes 150 x 300. An empty page gets
    // the whole box.
    if (pw && ph && std::labs(pw * h) >= std::labs(ph * w)) SetViewportExt(dc, std::labs(w), std::labs(ph * w / pw));
    else if (pw && ph) SetViewportExt(dc, std::labs(pw * h / ph), std::labs(h));
    else SetViewportExt(dc, w, h);
}

// Asks the common dialog for the default printer without showing it. The record is cleared first,
// so a failure leaves found false and later views open without a printer.
void findDefaultPrinter() {
    g_printer = {};
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_RETURNDEFAULT;
    if (!PrintDlg(&pd) || !pd.hDevNames) return;
    VWPRINTINFO tmp{};
    takeNames(tmp, pd.hDevNames);
    GlobalFree(pd.hDevNames);
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
    copyName(g_printer.device, tmp.device);
    copyName(g_printer.driver, tmp.driver);
    copyName(g_printer.port, tmp.port);
    g_printer.found = tmp.device[0] != 0;
}

bool hasDefaultPrinter() { return g_printer.found; }

// The formatting device of the view's drawing: the printer when the view has one.
void useFormatPrinter(View& v) {
    VWPRINTINFO& p = v.printInfo;
    DEDRAWINFO& d = v.drawInfo;
    // A context alone is not enough: dpi and body are valid only once VWCALCPRINTERINFO has set
    // the metrics flag.
    if (!(p.flags & VWPI_IC) || !(p.flags & VWPI_METRICS)) {
        d.formatDC = d.screenIC;
        d.formatDpi = d.outputDpi;
        d.formatKind = 2;
        return;
    }
    d.formatDC = p.ic;
    d.formatDpi = p.dpi;
    std::memcpy(d.formatBody, p.body, sizeof d.formatBody);
    d.formatKind = 1;
}

// Must run after findDefaultPrinter. Without a default printer the view's information stays empty,
// and useFormatPrinter then picks the screen.
void openPrintInfo(View& v) {
    if (!g_printer.found) return;
    VWPRINTINFO& p = v.printInfo;
    copyName(p.device, g_printer.device);
    copyName(p.driver, g_printer.driver);
    copyName(p.port, g_printer.port);
    p.flags |= VWPI_NAMES;
    p.ic = CreateIC(p.driver, p.device, p.port, nullptr);
    if (!p.ic) {
        // The shared record is marked as not found, so views opened later do not try the same
        // printer again.
        g_printer.found = false;
        return;
    }
    p.flags |= VWPI_IC;
    VWCALCPRINTERINFO(&p, v.options);
}

// Frees only handles whose flag is set, then resets the structure, so a second call finds nothing
// to free.
void closePrintInfo(View& v) {
    VWPRINTINFO& p = v.printInfo;
    if ((p.flags & VWPI_IC) && p.ic) DeleteDC(p.ic);
    if ((p.flags & VWPI_DC) && p.dc) DeleteDC(p.dc);
    if ((p.flags & VWPI_DEVMODE) && p.devMode) GlobalFree(p.devMode);
    p = {};
}

void printerChanged(View& v) {
    if (!g_printer.found) return;
    // Measuring comes first, because useFormatPrinter copies the dpi and body that it produces.
    VWCALCPRINTERINFO(&v.printInfo, v.options);
    useFormatPrinter(v);
}

// Returns 1 only when the dialog was confirmed and the view's printer replaced. Cancel, missing
// names and lack of memory return 0.
LRESULT printSetup(View& v) {
    VWPRINTINFO& p = v.printInfo;
    if (!(p.flags & VWPI_NAMES)) return 0;
    HGLOBAL names = namesBlock(p);
    if (!names) return 0;
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.hwndOwner = v.hwnd;
    pd.hDevMode = (p.flags & VWPI_DEVMODE) ? p.devMode : nullptr;
    pd.hDevNames = names;
    pd.Flags = PD_PRINTSETUP | PD_RETURNIC | PD_SHOWHELP;
    LOPRINTPARAM param{&pd, &p, v.options, VWCALCPRINTERINFO};
    bool handled = beginModal(v);
    WORD r = LODODIALOG(MAKELOID(LODLG_PRINTSETUP, LOID_DIALOG), v.hwnd, &param);
    endModal(v, handled);
    LRESULT result = 0;
    if (r == LORET_OK) {
        // The old device mode is freed only if the dialog returned another handle. With the same
        // handle, freeing it would leave the view holding a dead block.
        if (pd.hDevMode && pd.hDevMode != p.devMode && (p.flags & VWPI_DEVMODE)) GlobalFree(p.devMode);
        p.devMode = pd.hDevMode;
        if (p.devMode) p.flags |= VWPI_DEVMODE;
        else p.flags &= ~VWPI_DEVMODE;
        if (pd.hDevNames) takeNames(p, pd.hDevNames);
        if (pd.hDC) {
            // PD_RETURNIC makes the dialog hand back an information context, which the view now
            // owns in place of its old one.
            if ((p.flags & VWPI_IC) && p.ic) DeleteDC(p.ic);
            p.ic = pd.hDC;
            p.flags |= VWPI_IC;
        }
        queueChange(v.options, MAKELONG(VWOPT_PRINTERCHANGE, VWOPT_CLASS));
        applyOptions(v);
        result = 1;
    } else if (pd.hDevMode && pd.hDevMode != p.devMode) {
        GlobalFree(pd.hDevMode);
    }
    // The comparison keeps a names block that came back unchanged from being freed twice.
    if (pd.hDevNames && pd.hDevNames != names) GlobalFree(pd.hDevNames);
    GlobalFree(names);
    return result;
}

}  // namespace vw

using namespace vw;

// Returns 0 and leaves the metrics as they were when there is no context or no options. An
// information context is preferred to a device context when both are present.
WORD VWCALCPRINTERINFO(VWPRINTINFO* info, LPVOID options) {
    if (!info || !options) return 0;
    HDC dc = (info->flags & VWPI_IC) ? info->ic : (info->flags & VWPI_DC) ? info->dc : nullptr;
    if (!dc) return 0;
    const BYTE* rec = static_cast<const BYTE*>(options);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    info->dpi = static_cast<DWORD>(dpi);
    DWORD margins[4];
    VWGETOPTION(const_cast<BYTE*>(rec), MAKELONG(VWOPT_PRINTMARGINS, VWOPT_CLASS), 0, margins);
    // Margins are stored in 1440ths of an inch: at 300 dpi a margin of 720 becomes 150 pixels.
    int top = MulDiv(static_cast<int>(margins[0]), dpi, 1440), bottom = MulDiv(static_cast<int>(margins[1]), dpi, 1440);
    int left = MulDiv(static_cast<int>(margins[2]), dpi, 1440), right = MulDiv(static_cast<int>(margins[3]), dpi, 1440);
    int hres = GetDeviceCaps(dc, HORZRES), vres = GetDeviceCaps(dc, VERTRES);
    // These start values stand when the driver does not answer the escapes: no offset, and a page
    // as large as the printable area.
    POINT offset{0, 0}, size{hres, vres};
    Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &offset);
    Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &size);
    // Coordinates count from the corner of the printable area, not of the paper. With an offset of
    // 75 on paper 2550 wide, the page runs from -75 to 2475, and margins of 300 put the body from
    // 225 to 2175.
    auto set = [](SHORT* r, int a, int b, int c, int d) {
        r[0] = static_cast<SHORT>(a), r[1] = static_cast<SHORT>(b), r[2] = static_cast<SHORT>(c), r[3] = static_cast<SHORT>(d);
    };
    set(info->page, -offset.x, -offset.y, size.x - offset.x, size.y - offset.y);
    set(info->printable, 0, 0, hres, vres);
    int bodyTop = top - offset.y;
    set(info->header, 0, 0, 0, 0);
    if (optionDword(rec, VWOPT_PRINTHEADER)) {
        VWFONTINFO font{};
        VWFONTSPEC spec{};
        VWGETOPTION(const_cast<BYTE*>(rec), MAKELONG(VWOPT_HEADERFONT, VWOPT_CLASS), 0, &spec);
        // The font is made only to learn its line height and is deleted at once. drawHeader makes
        // it again from the same option.
        makeFont(dc, dpi, &font, &spec);
        if (font.font) DeleteObject(font.font);
        int g = MulDiv(45, dpi, 1440);
        // The text is drawn inside the band less 2g at each side: the band holds the font's
        // whole line there, descenders included.
        int hb = g + 4 * g + MulDiv(67, dpi, 1440) + font.lineHeight;
        set(info->header, g, g, hres - g, hb);
        // The body must start below the band. At 600 dpi with a line height of 100, g is 19, hb is
        // 95 + 28 + 100 = 223 and below is 298, so a body top of 450 stays while one of 200 moves
        // down to 298.
        int below = hb + MulDiv(180, dpi, 1440);
        if (below > bodyTop) bodyTop = below;
    }
    set(info->body, left - offset.x, bodyTop, size.x - offset.x - right, size.y - offset.y - bottom);
    info->flags |= VWPI_METRICS;
    return 1;
}
