// Printer DCs: printers read from their settings, jobs written as PDF (or PNG) pages through
// a temporary file renamed into place at the end, banding, the abort procedure and the
// printer escapes.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gdi/internal.h"
#include "kernel/internal.h"
#include "win/kernel.h"
#include "win/module.h"
#include "win/print.h"
#include "win/seam.h"

namespace win::gdi {

namespace {

constexpr const char* kProfile = "PRINTERS.INI";
// Raster bits common to both built-in printers; each table entry adds its own, RC_BITMAP64 for the
// first and RC_BANDING for the second.
constexpr int kCapsBase = RC_BITBLT | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT | RC_STRETCHBLT |
                          RC_STRETCHDIB | RC_SCALING;

// The built-in printers, answering for every key the settings leave out.
struct BuiltIn {
    const char* device;
    const char* driver;
    const char* port;
    // Lengths are in device pixels and dpi serves both axes. The first printer's page is 2550 /
    // 300 = 8.5 inches wide, and 75 pixels of margin on each side leave 2400 printable.
    int dpi, pageW, pageH, offX, offY, horzRes, vertRes;
    const char* technology;
    // A bandHeight of 0 makes loadPrinter take a quarter of the printable height instead.
    int rasterCaps, bandHeight, numColors;
    const char* fonts;
};
// Order matters: the first entry is the default device when the profile names none, and the source
// of defaults for a printer whose name and driver are both unknown here.
const BuiltIn kBuiltIns[] = {
    {"PostScript Printer", "PSCRIPT", "LPT1:", 300, 2550, 3300, 75, 75, 2400, 3150, "PostScript",
     kCapsBase | RC_BITMAP64, 0, 2, "Courier,Helvetica,Times,Symbol"},
    {"Raster Printer", "HPPCL", "LPT2:", 150, 1275, 1650, 38, 38, 1200, 1575, "PCL", kCapsBase | RC_BANDING, 400, 2,
     "Courier,Line Printer"},
};

const BuiltIn* builtIn(const std::string& device) {
    for (const BuiltIn& b : kBuiltIns)
        if (strcasecmp(b.device, device.c_str()) == 0) return &b;
    return nullptr;
}

std::string profileString(const win::seam::ProfileFile& ini, const char* section, const char* key, const char* def) {
    char buf[1024];
    ini.String(section, key, def, buf, sizeof buf);
    return buf;
}

std::string profileString(const char* section, const char* key, const char* def) {
    return profileString(win::seam::ProfileFile(kProfile), section, key, def);
}

// Tells a missing key from an empty one: the default is a one-character marker that comes back
// only when the key is absent. An empty value returns length 0 and so counts as present.
bool hasKey(const win::seam::ProfileFile& ini, const char* section, const char* key) {
    char buf[8];
    return ini.String(section, key, "\x01", buf, sizeof buf) != 1 || buf[0] != '\x01';
}

// "driver,port" of a device from the [Printers] list, else WIN.INI's [devices], else the
// built-ins.
bool deviceEntry(const win::seam::ProfileFile& ini, const std::string& device, std::string* driver, std::string* port) {
    std::string e = profileString(ini, "Printers", device.c_str(), "");
    if (e.empty()) {
        char buf[512];
        GetProfileString("devices", device.c_str(), "", buf, sizeof buf);
        e = buf;
    }
    if (e.empty()) {
        const BuiltIn* b = builtIn(device);
        if (!b) return false;
        *driver = b->driver;
        *port = b->port;
        return true;
    }
    // "PSCRIPT, LPT1:" gives driver "PSCRIPT" and port "LPT1:". Without a comma the whole entry is
    // the driver and the port is empty; an entry with nothing before the comma is refused below.
    size_t comma = e.find(',');
    *driver = e.substr(0, comma);
    *port = comma == std::string::npos ? std::string() : e.substr(comma + 1);
    while (!port->empty() && port->front() == ' ') port->erase(port->begin());
    return !driver->empty();
}

// Items lose their surrounding spaces and empty ones are dropped, so "a, ,b" gives two items and
// an empty string gives none.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    size_t a = 0;
    while (a <= s.size()) {
        size_t c = s.find(',', a);
        std::string t = s.substr(a, c == std::string::npos ? std::string::npos : c - a);
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (!t.empty()) out.push_back(t);
        if (c == std::string::npos) break;
        a = c + 1;
    }
    return out;
}

int intKey(const win::seam::ProfileFile& ini, const std::string& device, const char* key, int def) {
    return int(ini.Int(device.c_str(), key, def));
}

// A device's settings (built-in values for what the profile lacks); false for an unknown one.
// The profile is read once for all of them.
bool loadPrinter(const std::string& device, PrinterDev* p) {
    win::seam::ProfileFile ini(kProfile);
    std::string driver, port;
    if (!deviceEntry(ini, device, &driver, &port)) return false;
    // Defaults: the built-in printer of that name, else the one of the same driver.
    const BuiltIn* b = builtIn(device);
    // The first driver match wins, since the test on b stops later entries from replacing it.
    for (const BuiltIn& k : kBuiltIns)
        if (!b && strcasecmp(k.driver, driver.c_str()) == 0) b = &k;
    const BuiltIn& d = b ? *b : kBuiltIns[0];
    p->device = device;
    p->driver = driver;
    p->port = port;
    p->dpiX = intKey(ini, device, "Resolution", d.dpi);
    // ResolutionY falls back to the X value just read, so a lone Resolution key gives square
    // pixels.
    p->dpiY = intKey(ini, device, "ResolutionY", p->dpiX);
    p->pageW = intKey(ini, device, "PageWidth", d.pageW);
    p->pageH = intKey(ini, device, "PageHeight", d.pageH);
    p->offX = intKey(ini, device, "OffsetX", d.offX);
    p->offY = intKey(ini, device, "OffsetY", d.offY);
    // When the profile sets its own page width, the built-in printable width no longer fits it, so
    // the default becomes the page less both margins: PageWidth 3000 with OffsetX 75 gives 2850.
    // The height follows the same rule.
    p->horzRes = intKey(ini, device, "PrintableWidth", hasKey(ini, device.c_str(), "PageWidth") ? p->pageW - 2 * p->offX : d.horzRes);
    p->vertRes = intKey(ini, device, "PrintableHeight", hasKey(ini, device.c_str(), "PageHeight") ? p->pageH - 2 * p->offY : d.vertRes);
    p->technology = profileString(ini, device.c_str(), "Technology", d.technology);
    p->rasterCaps = intKey(ini, device, "RasterCaps", d.rasterCaps);
    p->bandHeight = intKey(ini, device, "BandHeight", d.bandHeight ? d.bandHeight : p->vertRes / 4);
    p->textCaps = intKey(ini, device, "TextCaps", 0);
    p->numColors = intKey(ini, device, "NumColors", d.numColors);
    p->fonts = splitList(profileString(ini, device.c_str(), "Fonts", d.fonts));
    p->png = strcasecmp(profileString(ini, device.c_str(), "Output", "PDF").c_str(), "PNG") == 0;
    p->file = profileString(ini, device.c_str(), "File", "");
    // Sizes a page image can hold; a setting outside them is not a printer.
    auto sane = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    // The page must be at least as large as its printable area, and that area may hold at most 200
    // million pixels, which at four bytes each is 800 MB for the page surface. On false, p has
    // already been filled in, so callers must discard it.
    return sane(p->dpiX, 10, 2400) && sane(p->dpiY, 10, 2400) && sane(p->horzRes, 1, 20000) &&
           sane(p->vertRes, 1, 20000) && sane(p->pageW, p->horzRes, 40000) && sane(p->pageH, p->vertRes, 40000) &&
           p->offX >= 0 && p->offY >= 0 && int64_t(p->horzRes) * p->vertRes <= 200LL * 1000 * 1000;
}

// Adjusts settings that loadPrinter has filled in. Resolution comes before orientation, so the
// DEVMODE's X and Y resolutions refer to the unrotated page.
void applyDevmode(PrinterDev* p, const DEVMODE* dm) {
    if (!dm) return;
    // Only a positive quality is a resolution in dpi; the negative values are Windows' named
    // qualities and leave the printer's own resolution in place.
    if ((dm->dmFields & DM_PRINTQUALITY) && dm->dmPrintQuality > 0) {
        int q = dm->dmPrintQuality, qy = (dm->dmFields & DM_YRESOLUTION) && dm->dmYResolution > 0 ? dm->dmYResolution : q;
        auto scale = [](int v, int num, int den) { return int(int64_t(v) * num / den); };
        // Pixel sizes grow with the resolution so that the paper keeps its physical size: 2550
        // pixels at 300 dpi become 5100 at 600. This must come before dpiX and dpiY are
        // overwritten, because the old values are the divisors.
        p->pageW = scale(p->pageW, q, p->dpiX), p->offX = scale(p->offX, q, p->dpiX), p->horzRes = scale(p->horzRes, q, p->dpiX);
        p->pageH = scale(p->pageH, qy, p->dpiY), p->offY = scale(p->offY, qy, p->dpiY), p->vertRes = scale(p->vertRes, qy, p->dpiY);
        p->bandHeight = scale(p->bandHeight, qy, p->dpiY);
        p->dpiX = q;
        p->dpiY = qy;
    }
    // Landscape exchanges every X and Y pair, the resolutions included, so a 2400 by 3150
    // printable area becomes 3150 by 2400. The band height is kept and then counts rows of the
    // turned page.
    if ((dm->dmFields & DM_ORIENTATION) && dm->dmOrientation == DMORIENT_LANDSCAPE) {
        std::swap(p->pageW, p->pageH);
        std::swap(p->offX, p->offY);
        std::swap(p->horzRes, p->vertRes);
        std::swap(p->dpiX, p->dpiY);
    }
}

}  // namespace

// ---------------------------------------------------------------- jobs
namespace {

// A dot counts as the start of an extension only after the last slash: "/tmp/job.png" gives
// "/tmp/job", while "/a.b/page" stays whole.
std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

// The SOURCE operator replaces alpha as well as colour, so every pixel ends up opaque white
// whatever was there before.
void clearPage(DC* dc) {
    cairo_t* cr = cairo_create(dc->surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
}

// Deletes temporary names only, so a file already standing at the output path is left alone. The
// PDF surface is finished first so that cairo is done writing before its file is unlinked.
void removeOutput(PrintJob& j) {
    if (j.pdf) {
        cairo_surface_finish(j.pdf);
        cairo_surface_destroy(j.pdf);
        j.pdf = nullptr;
    }
    if (!j.temp.empty()) unlink(j.temp.c_str());
    for (auto& [tmp, fin] : j.pngs) unlink(tmp.c_str());
    j.pngs.clear();
}

// The job object stays, marked failed, so that later page and band calls can report the failure.
// It lasts until EndDoc or AbortDoc replaces it. Resetting the limit lifts the current band's
// rectangle from the DC.
void failJob(DC* dc) {
    PrintJob& j = *dc->job;
    removeOutput(j);
    j.runs.clear();
    j.failed = true;
    dc->limit.reset();
}

// The abort procedure, between bands and at page ends; false aborts the job.
bool keepGoing(DC* dc, HDC hdc) {
    PrintJob& j = *dc->job;
    // The second argument is the error code, and 0 means that nothing has gone wrong. Without a
    // procedure the job simply continues.
    if (j.abort && !j.abort(hdc, 0)) {
        failJob(dc);
        return false;
    }
    return true;
}

// A face of a printed run for cairo, opened once per file; cairo keeps it while the PDF
// needs it for its font subsets.
cairo_font_face_t* runFace(const std::string& file, int index) {
    // Initialised on first use and kept for the whole process. If FreeType fails to start, lib
    // stays null and every face lookup gives null.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    static std::map<std::pair<std::string, int>, cairo_font_face_t*> faces;
    auto key = std::make_pair(file, index);
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    FT_Face f = nullptr;
    // Failures are stored as null too, so a file that cannot be opened is not tried again for each
    // run that uses it.
    if (!lib || FT_New_Face(lib, file.c_str(), index, &f) != 0) return faces[key] = nullptr;
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(f, 0);
    static const cairo_user_data_key_t kFace{};
    // Cairo does not own the FT_Face, so it is attached as user data and released when the last
    // reference to the cairo face goes. If attaching fails, the callback was never registered and
    // the face has to be freed by hand, after the cairo face that uses it.
    if (cairo_font_face_set_user_data(cf, &kFace, f, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cf);
        FT_Done_Face(f);
        return faces[key] = nullptr;
    }
    return faces[key] = cf;
}

// The page's text runs as PDF text at their places, under the page's image: the page looks as
// its pixels do, and its words can be searched and copied.
void writeRuns(cairo_t* cr, const PrinterDev& p, const std::vector<PrintedRun>& runs) {
    cairo_save(cr);
    // Runs are cut at the printable area, as the page image is, so no text shows outside the
    // picture that covers it.
    cairo_rectangle(cr, p.offX, p.offY, p.horzRes, p.vertRes);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_font_options_t* fo = cairo_font_options_create();
    // Hinting is turned off for outlines and metrics so that glyphs are not adjusted to a pixel
    // grid; their positions come from the run itself.
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    for (const PrintedRun& r : runs) {
        cairo_font_face_t* face = runFace(r.file, r.index);
        // A zero em would make the font matrix singular. Cairo would then put the context into a
        // lasting error state, and emitPage would fail the whole page for one bad run.
        if (!face || r.glyphs.empty() || r.emX <= 0 || r.emY <= 0) continue;
        cairo_set_font_face(cr, face);
        cairo_matrix_t m;
        // Cairo's positive rotation goes from the X axis towards the Y axis, which is clockwise on
        // this page, so the negated angle turns the text counterclockwise. The scale added next
        // acts on the glyphs before the rotation does.
        cairo_matrix_init_rotate(&m, -r.angle);  // the page's y grows downwards
        cairo_matrix_scale(&m, r.emX, r.emY);
        cairo_set_font_matrix(cr, &m);
        std::vector<cairo_glyph_t> glyphs(r.glyphs.size());
        std::vector<cairo_text_cluster_t> clusters(r.glyphs.size());
        for (size_t i = 0; i < r.glyphs.size(); ++i) {
            // Run positions are relative to the printable area; adding the offsets places them on
            // the full page.
            glyphs[i] = {r.glyphs[i], p.offX + r.xs[i], p.offY + r.ys[i]};
            // Each glyph forms its own cluster of bytes[i] bytes of UTF-8. Cairo requires the
            // clusters to cover the text exactly, so these counts must add up to the length of
            // utf8.
            clusters[i] = {r.bytes[i], 1};
        }
        cairo_show_text_glyphs(cr, r.utf8.data(), int(r.utf8.size()), glyphs.data(), int(glyphs.size()), clusters.data(),
                               int(clusters.size()), cairo_text_cluster_flags_t(0));
    }
    cairo_restore(cr);
}

// The page image becomes a page of the job.
int emitPage(DC* dc) {
    PrintJob& j = *dc->job;
    const PrinterDev& p = *dc->printer;
    cairo_surface_flush(dc->surface);
    // Counted before use, so numbering starts at 1: an output of "/tmp/job.png" gives
    // "/tmp/job-1.png", written first as "/tmp/job-1.png.tmp".
    ++j.pages;
    if (p.png) {
        std::string fin = stemOf(j.output) + "-" + std::to_string(j.pages) + ".png";
        std::string tmp = fin + ".tmp";
        if (cairo_surface_write_to_png(dc->surface, tmp.c_str()) != CAIRO_STATUS_SUCCESS) {
            // This page is not in j.pngs yet, so failJob would not find its temporary file.
            unlink(tmp.c_str());
            failJob(dc);
            return SP_OUTOFDISK;
        }
        j.pngs.push_back({tmp, fin});
    } else {
        // PDF sizes are in points, 72 to the inch: 2550 by 3300 pixels at 300 dpi give 612 by 792.
        // The size has to be set before anything is drawn on the page.
        double w = p.pageW * 72.0 / p.dpiX, h = p.pageH * 72.0 / p.dpiY;
        cairo_pdf_surface_set_size(j.pdf, w, h);
        // An opaque copy, so the page carries a plain RGB image (no soft mask).
        cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.horzRes, p.vertRes);
        cairo_t* cc = cairo_create(rgb);
        cairo_set_source_surface(cc, dc->surface, 0, 0);
        cairo_set_operator(cc, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cc);
        cairo_destroy(cc);
        cairo_t* cr = cairo_create(j.pdf);
        // From here one unit is one printer pixel, so offsets and run positions can be used
        // unconverted.
        cairo_scale(cr, 72.0 / p.dpiX, 72.0 / p.dpiY);
        // The text has to go first: the opaque image painted afterwards hides it but leaves it
        // selectable.
        writeRuns(cr, p, j.runs);
        cairo_set_source_surface(cr, rgb, p.offX, p.offY);
        // Nearest filtering keeps the printer's pixels sharp instead of blending them when the
        // page is scaled.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_show_page(cr);
        // The context's status must be read before it is destroyed. The surface is checked as
        // well, because write errors on the PDF are recorded there.
        cairo_status_t st = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(rgb);
        if (st != CAIRO_STATUS_SUCCESS || cairo_surface_status(j.pdf) != CAIRO_STATUS_SUCCESS) {
            failJob(dc);
            return SP_OUTOFDISK;
        }
    }
    // The next page starts with no runs and white paper; StartPage relies on this and does not
    // clear anything itself.
    j.runs.clear();
    clearPage(dc);
    return 1;
}

// A job object may exist only to hold an abort procedure set before StartDoc, so callers that need
// a running job must also test started.
DC* jobDC(HDC hdc) {
    DC* dc = dcOf(hdc);
    return dc && dc->type == DCType::Printer && dc->job ? dc : nullptr;
}

}  // namespace

int printerCaps(const PrinterDev& p, int index) {
    switch (index) {
    case DRIVERVERSION: return 0x0300;
    case TECHNOLOGY: return DT_RASPRINTER;
    // Millimetres from pixels, with 25.4 mm to the inch kept in integers by a factor of ten: 2400
    // * 254 / 3000 is 203.2, reported as 203.
    case HORZSIZE: return muldiv(p.horzRes, 254, p.dpiX * 10);
    case VERTSIZE: return muldiv(p.vertRes, 254, p.dpiY * 10);
    case HORZRES: return p.horzRes;
    case VERTRES: return p.vertRes;
    case BITSPIXEL: return p.numColors == 2 ? 1 : p.numColors <= 16 ? 4 : p.numColors <= 256 ? 8 : 24;
    case PLANES: return 1;
    case NUMBRUSHES: return -1;
    case NUMPENS: return -1;
    case NUMMARKERS: return 0;
    case NUMFONTS: return int(p.fonts.size());
    case NUMCOLORS: return p.numColors;
    case PDEVICESIZE: return 0;
    case CURVECAPS: return 0xFF;
    case LINECAPS: return 0xFE;
    case POLYGONALCAPS: return 0xFF;
    case TEXTCAPS: return p.textCaps;
    case CLIPCAPS: return 1;
    case RASTERCAPS: return p.rasterCaps;
    // The aspect values are the relative width and height of a pixel, which shrink as resolution
    // grows, hence the exchange: 300 by 600 dpi gives ASPECTX 600 and ASPECTY 300. ASPECTXY is the
    // diagonal of the two.
    case ASPECTX: return p.dpiY;
    case ASPECTY: return p.dpiX;
    case ASPECTXY: return int(std::lround(std::sqrt(double(p.dpiX) * p.dpiX + double(p.dpiY) * p.dpiY)));
    case LOGPIXELSX: return p.dpiX;
    case LOGPIXELSY: return p.dpiY;
    case SIZEPALETTE: return 0;
    case NUMRESERVED: return 0;
    case COLORRES: return 0;
    default: return 0;
    }
}

// Returns null for a name that is not bare, an unknown device, settings out of range, a driver
// module that does not load or a page surface that cannot be made. An information context gets the
// same settings but no surface.
DC* makePrinterDC(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devmode, bool ic) {
    if (!driver || !device || !WinIsBareName(driver) || !WinIsBareName(device)) return nullptr;
    auto p = std::make_shared<PrinterDev>();
    if (!loadPrinter(device, p.get())) return nullptr;
    // The driver and port the caller names take precedence over those in the settings.
    if (strcasecmp(p->driver.c_str(), driver) != 0) p->driver = driver;
    if (port && *port) p->port = port;
    // The driver module must be there, found by the module search.
    std::string mod = std::string(driver) + (std::strchr(driver, '.') ? "" : ".DRV");
    // Loaded only to prove that it is there and released at once. "PSCRIPT" is looked up as
    // "PSCRIPT.DRV"; a name with a dot is taken as it is.
    HINSTANCE h = LoadLibrary(mod.c_str());
    if (WinLoadFailed(h)) return nullptr;
    FreeLibrary(h);
    // Has to come before the surface is created, because it can change the printable size the
    // surface is made with.
    applyDevmode(p.get(), static_cast<const DEVMODE*>(devmode));
    auto* dc = new DC;
    dc->type = ic ? DCType::IC : DCType::Printer;
    dc->printer = p;
    resetState(dc);
    if (!ic) {
        dc->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p->horzRes, p->vertRes);
        if (cairo_surface_status(dc->surface) != CAIRO_STATUS_SUCCESS) {
            delete dc;
            return nullptr;
        }
        clearPage(dc);
    }
    return dc;
}

// Discards an unfinished job with its temporary files. The abort procedure goes with it, so
// AbortDoc copies that first.
void dropPrintJob(DC* dc) {
    if (!dc->job) return;
    removeOutput(*dc->job);
    dc->job.reset();
}

}  // namespace win::gdi

using namespace win::gdi;

// A name that can be joined to a directory or an extension without leading elsewhere: no
// separators, no drive colon and no "..". Single dots are allowed, so "PSCRIPT.DRV" passes; null
// and empty names do not.
bool WinIsBareName(LPCSTR name) {
    if (!name || !*name) return false;
    std::string s = name;
    return s.find('/') == std::string::npos && s.find('\\') == std::string::npos && s.find(':') == std::string::npos &&
           s.find("..") == std::string::npos;
}

BOOL WinDefaultPrinter(LPSTR device, LPSTR driver, LPSTR port, int size) {
    // WIN.INI's [windows] device= "device,driver,port" when set, as Windows keeps it.
    char win[512];
    GetProfileString("windows", "device", "", win, sizeof win);
    std::string dev, drv, prt;
    // At least a device and a driver are needed here; a shorter entry falls back to the profile's
    // Default key. If that device is unknown, the function returns FALSE with the caller's buffers
    // untouched.
    if (std::vector<std::string> f = splitList(win); f.size() >= 2) {
        dev = f[0], drv = f[1], prt = f.size() > 2 ? f[2] : "";
    } else {
        dev = profileString("Printers", "Default", kBuiltIns[0].device);
        if (!deviceEntry(win::seam::ProfileFile(kProfile), dev, &drv, &prt)) return FALSE;
    }
    // One size applies to all three buffers, and a null pointer skips that part.
    auto put = [size](LPSTR out, const std::string& v) {
        if (out && size > 0) lstrcpyn(out, v.c_str(), size);
    };
    put(device, dev);
    put(driver, drv);
    put(port, prt);
    return TRUE;
}

int WinPrinterNames(LPSTR out, int size) {
    std::vector<std::string> names;
    char keys[4096];
    // A null key asks for the names of all keys in the section, each ending in a zero byte.
    // "Default" is skipped below because it names the default printer and is not itself a device.
    int n = GetPrivateProfileString("Printers", nullptr, "", keys, sizeof keys, kProfile);
    for (const char* k = keys; k < keys + n && *k; k += strlen(k) + 1)
        if (strcasecmp(k, "Default") != 0) names.push_back(k);
    if (names.empty())
        for (const BuiltIn& b : kBuiltIns) names.push_back(b.device);
    if (!out || size < 2) return 0;
    int at = 0;
    for (const std::string& s : names) {
        // The 2 covers the name's own zero and the one that closes the list: an 8-letter name just
        // fits a size of 10, and 9 is returned. Names stop at the first that does not fit.
        if (at + int(s.size()) + 2 > size) break;
        memcpy(out + at, s.c_str(), s.size() + 1);
        at += int(s.size()) + 1;
    }
    out[at] = 0;
    return at;
}

// The device must load as a valid printer, but the value comes from the profile alone: a key
// missing there gives def, not the built-in printer's value.
int WinPrinterInt(LPCSTR device, LPCSTR key, int def) {
    PrinterDev p;
    if (!device || !key || !loadPrinter(device, &p)) return def;
    return intKey(win::seam::ProfileFile(kProfile), device, key, def);
}

int WinPrinterString(LPCSTR device, LPCSTR key, LPSTR out, int size) {
    if (!device || !key || !out || size <= 0) return 0;
    std::string v = profileString(device, key, "");
    // Technology alone falls back to the loaded settings, and so to the built-in value; other
    // missing keys give an empty string and length 0.
    if (v.empty() && strcasecmp(key, "Technology") == 0) {
        PrinterDev p;
        if (loadPrinter(device, &p)) v = p.technology;
    }
    lstrcpyn(out, v.c_str(), size);
    return lstrlen(out);
}

// ---------------------------------------------------------------- jobs
int StartDoc(HDC hdc, const DOCINFO* info) {
    DC* dc = dcOf(hdc);
    // A job that has not started only carries the abort procedure. It is replaced by a new one and
    // the procedure is moved across.
    if (!dc || dc->type != DCType::Printer || (dc->job && dc->job->started)) return SP_ERROR;
    ABORTPROC abort = dc->job ? dc->job->abort : nullptr;
    dc->job = std::make_unique<PrintJob>();
    PrintJob& j = *dc->job;
    j.abort = abort;
    const PrinterDev& p = *dc->printer;
    if (info && info->lpszOutput && *info->lpszOutput) {
        j.output = win::kernel::HostPath(info->lpszOutput);
    } else if (!p.file.empty()) {
        j.output = win::kernel::HostPath(p.file.c_str());
    } else {
        const char* tmp = getenv("TMPDIR");
        // The document name becomes a file name only when it is bare, so a title with a slash in
        // it cannot move the output to another directory; such jobs are called "job".
        std::string name = info && info->lpszDocName && WinIsBareName(info->lpszDocName) ? info->lpszDocName : "job";
        j.output = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + (p.png ? ".png" : ".pdf");
    }
    if (j.output.empty()) {
        dc->job.reset();
        return SP_ERROR;
    }
    if (!p.png) {
        // The temporary file sits beside the output, so the rename in EndDoc stays within one
        // directory. PNG jobs open nothing here, since each page makes its own file.
        j.temp = j.output + ".tmp";
        j.pdf = cairo_pdf_surface_create(j.temp.c_str(), p.pageW * 72.0 / p.dpiX, p.pageH * 72.0 / p.dpiY);
        if (cairo_surface_status(j.pdf) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(j.pdf);
            j.pdf = nullptr;
            unlink(j.temp.c_str());
            dc->job.reset();
            return SP_ERROR;
        }
    }
    j.started = true;
    // Anything drawn on the DC before the job began must not appear on its first page.
    clearPage(dc);
    // Job numbers count up across all DCs in the process and start at 1, so a success is positive
    // and cannot be mistaken for an SP_ error.
    static int jobs = 0;
    return ++jobs;
}

int StartPage(HDC hdc) {
    DC* dc = jobDC(hdc);
    if (!dc || !dc->job->started || dc->job->failed) return SP_ERROR;
    dc->job->band = 0;
    return 1;
}

// The abort procedure is asked before the page is written, so a page refused there never reaches
// the output.
int EndPage(HDC hdc) {
    DC* dc = jobDC(hdc);
    if (!dc || !dc->job->started) return SP_ERROR;
    if (dc->job->failed) return SP_APPABORT;
    dc->limit.reset();
    dc->job->band = 0;
    if (!keepGoing(dc, hdc)) return SP_APPABORT;
    return emitPage(dc);
}

int EndDoc(HDC hdc) {
    DC* dc = jobDC(hdc);
    if (!dc || !dc->job->started) return SP_ERROR;
    PrintJob& j = *dc->job;
    int result = 1;
    if (j.failed) {
        result = SP_APPABORT;
    } else if (j.pdf) {
        // Finishing writes out the rest of the PDF, so the status is meaningful only after it and
        // has to be read before the surface is destroyed.
        cairo_surface_finish(j.pdf);
        bool ok = cairo_surface_status(j.pdf) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(j.pdf);
        j.pdf = nullptr;
        if (!ok || rename(j.temp.c_str(), j.output.c_str()) != 0) {
            unlink(j.temp.c_str());
            result = SP_OUTOFDISK;
        }
    } else {
        for (auto& [tmp, fin] : j.pngs)
            if (rename(tmp.c_str(), fin.c_str()) != 0) result = SP_OUTOFDISK;
        // The SP_ error codes are negative. One failed rename withdraws the whole job: each page
        // is removed under both names, whichever of them it has by now.
        if (result < 0)
            for (auto& [tmp, fin] : j.pngs) unlink(tmp.c_str()), unlink(fin.c_str());
        j.pngs.clear();
    }
    // Copied out because j refers into the job that the next line destroys.
    ABORTPROC abort = j.abort;
    dc->job.reset();
    dc->limit.reset();
    clearPage(dc);
    // The abort procedure stays set for the next job on this DC.
    if (abort) {
        dc->job = std::make_unique<PrintJob>();
        dc->job->abort = abort;
    }
    return result;
}

int AbortDoc(HDC hdc) {
    DC* dc = jobDC(hdc);
    if (!dc || !dc->job->started) return SP_ERROR;
    ABORTPROC abort = dc->job->abort;
    dropPrintJob(dc);
    dc->limit.reset();
    clearPage(dc);
    if (abort) {
        dc->job = std::make_unique<PrintJob>();
        dc->job->abort = abort;
    }
    return 1;
}

// May be called before StartDoc, in which case an unstarted job is made to hold the procedure.
// During a job the new procedure is used from the next check on, and null removes it.
int SetAbortProc(HDC hdc, ABORTPROC proc) {
    DC* dc = dcOf(hdc);
    if (!dc || dc->type != DCType::Printer) return SP_ERROR;
    if (!dc->job) dc->job = std::make_unique<PrintJob>();
    dc->job->abort = proc;
    return 1;
}

// ---------------------------------------------------------------- escapes
namespace {

// Both the answer to QUERYESCSUPPORT and the gate in Escape, so an escape handled there must also
// be listed here or it returns 0 before reaching its case.
bool supported(const DC* dc, int escape) {
    if (escape == QUERYESCSUPPORT) return true;
    if (!dc->printer || dc->type == DCType::Meta) return false;
    switch (escape) {
    case NEWFRAME:
    case ABORTDOC:
    case NEXTBAND:
    case SETABORTPROC:
    case STARTDOC:
    case ENDDOC:
    case GETPHYSPAGESIZE:
    case GETPRINTINGOFFSET:
    case GETTECHNOLOGY:
    case DRAWPATTERNRECT:
        return true;
    case ENABLEPAIRKERNING:
    case GETPAIRKERNTABLE:
        return strcasecmp(dc->printer->technology.c_str(), "PostScript") == 0;
    default: return false;
    }
}

int readNumber(int count, const void* in) {
    if (!in) return 0;
    // 16-bit callers pass two bytes, which are sign-extended: FFFF is read as -1.
    if (count == 2) {
        int16_t v;
        memcpy(&v, in, 2);
        return v;
    }
    int v;
    memcpy(&v, in, sizeof v);
    return v;
}

int nextBand(DC* dc, HDC hdc, RECT* out) {
    if (!dc->job || !dc->job->started || !out) return SP_ERROR;
    PrintJob& j = *dc->job;
    if (j.failed) return SP_APPABORT;
    const PrinterDev& p = *dc->printer;
    // Rounded up so the last, shorter band is counted: 1575 rows in bands of 400 give 4 bands, the
    // last running from 1200 to 1575. A printer without banding gets the whole page as one band.
    int bands = p.banding() ? (p.vertRes + p.bandHeight - 1) / p.bandHeight : 1;
    // Nothing is asked before the first band. After that the procedure runs before each further
    // band and once more before the page goes out.
    if (j.band > 0 && !keepGoing(dc, hdc)) return SP_APPABORT;
    if (j.band < bands) {
        int top = p.banding() ? j.band * p.bandHeight : 0;
        int bottom = p.banding() ? std::min(p.vertRes, top + p.bandHeight) : p.vertRes;
        *out = {0, top, p.horzRes, bottom};
        dc->limit = *out;
        ++j.band;
        return 1;
    }
    // The page is done: an empty band, and the page goes out.
    *out = {0, 0, 0, 0};
    // The next call then begins the following page at its first band, with no StartPage needed.
    j.band = 0;
    dc->limit.reset();
    return emitPage(dc);
}

}  // namespace

int Escape(HDC hdc, int escape, int count, const void* in, void* out) {
    DC* dc = dcOf(hdc);
    if (!dc) return SP_ERROR;
    // On a recording DC the escape is stored and not carried out, so printer support is not
    // checked.
    if (Recorder* r = recorderOf(hdc)) {
        // The escape number, the byte count and the input bytes, padded to words.
        uint8_t packed[12];
        if (escape == DRAWPATTERNRECT && in) {  // the 16-bit layout: four SHORTs and two WORDs
            const auto* pr = static_cast<const DRAWPATRECT*>(in);
            int v[6] = {pr->ptPosition.x, pr->ptPosition.y, pr->ptSize.x, pr->ptSize.y, pr->wStyle, pr->wPattern};
            for (int i = 0; i < 6; ++i) packed[2 * i] = uint8_t(v[i]), packed[2 * i + 1] = uint8_t(v[i] >> 8);
            in = packed;
            count = 12;
        }
        std::vector<uint16_t> words{uint16_t(escape), uint16_t(std::max(count, 0))};
        auto* b = static_cast<const uint8_t*>(in);
        // Bytes are paired low byte first and an odd last byte gets a zero above it: 3 bytes take
        // 2 words, while the stored count stays 3.
        for (int i = 0; b && i < count; i += 2) words.push_back(uint16_t(b[i] | (i + 1 < count ? b[i + 1] << 8 : 0)));
        metaRecordWords(r, META_ESCAPE, words);
        return 1;
    }
    if (escape == QUERYESCSUPPORT) return supported(dc, readNumber(count, in)) ? 1 : 0;
    if (!supported(dc, escape)) return 0;
    const PrinterDev& p = *dc->printer;
    switch (escape) {
    case GETPHYSPAGESIZE:
        if (!out) return SP_ERROR;
        *static_cast<POINT*>(out) = {p.pageW, p.pageH};
        return 1;
    case GETPRINTINGOFFSET:
        if (!out) return SP_ERROR;
        *static_cast<POINT*>(out) = {p.offX, p.offY};
        return 1;
    case GETTECHNOLOGY:
        if (!out) return SP_ERROR;
        strcpy(static_cast<char*>(out), p.technology.c_str());
        return 1;
    case DRAWPATTERNRECT: {
        if (!in || !targetOf(dc)) return SP_ERROR;
        const auto* pr = static_cast<const DRAWPATRECT*>(in);
        // Style 0 is black and style 1 white; for other styles wPattern is a percentage of black.
        // 25 gives 255 - 25 * 255 / 100 = 192, and the multiplication at the end repeats it in all
        // three colour bytes as C0C0C0.
        int grey = pr->wStyle == 0 ? 0 : pr->wStyle == 1 ? 255 : 255 - std::clamp<int>(pr->wPattern, 0, 100) * 255 / 100;
        int x = pr->ptPosition.x + dc->origin.x, y = pr->ptPosition.y + dc->origin.y;
        paintRectSolid(dc, {x, y, x + pr->ptSize.x, y + pr->ptSize.y}, uint32_t(grey) * 0x010101u);
        return 1;
    }
    case ENABLEPAIRKERNING: {
        int was = dc->pairKerning ? 1 : 0;
        dc->pairKerning = readNumber(count, in) != 0;
        if (out) *static_cast<int16_t*>(out) = int16_t(was);
        return 1;
    }
    // Without an output buffer the limit is 0 and the call only returns the number of pairs.
    case GETPAIRKERNTABLE: return int(GetKerningPairs(hdc, out ? 0x7FFF : 0, static_cast<KERNINGPAIR*>(out)));
    case SETABORTPROC: return SetAbortProc(hdc, reinterpret_cast<ABORTPROC>(const_cast<void*>(in)));
    case STARTDOC: {
        // The name need not end in a zero within count bytes, and a negative count reads nothing.
        // The string must outlive the StartDoc call because di only points to it.
        std::string name = in ? std::string(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), size_t(std::max(count, 0)))) : "";
        DOCINFO di{sizeof(DOCINFO), name.c_str(), nullptr};
        int r = StartDoc(hdc, &di);
        return r > 0 ? r : SP_ERROR;
    }
    case NEWFRAME: {
        // Ends the current page and opens the next in one call. The caller gets EndPage's result,
        // and no page is opened after a failure.
        int r = EndPage(hdc);
        if (r > 0) StartPage(hdc);
        return r;
    }
    case NEXTBAND: return jobDC(hdc) ? nextBand(dc, hdc, static_cast<RECT*>(out)) : SP_ERROR;
    case ENDDOC: return EndDoc(hdc);
    case ABORTDOC: return AbortDoc(hdc);
    }
    return 0;
}
