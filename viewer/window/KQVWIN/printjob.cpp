// The print job: the Print dialog, the printer context and page layout, the progress dialog,
// the engine's pass page by page with the header band, copies, and the abort procedure.
#include <cstdio>
#include <cstring>
#include <string>

#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "kq/vwfont.h"
#include "vwin.h"
#include "win/commdlg.h"

namespace vw {
namespace {

// Runs one print job at a time while the view is kept alive and its window disabled. printMessage
// prepares a private copy of the options and a printer description, and printJob takes them
// through the optional dialog, the device context, the measurements and one engine pass per
// repeat, page by page. g_job is shared by the job, the progress dialog and the abort procedure:
// the procedure handles waiting messages and has the cancel word filled in, and the page loop
// reads it. JobCleanup undoes the job's steps on a return or an exception.
struct JobState {
    bool running = false;
    HWND view = nullptr;
    HWND progress = nullptr;
    WORD cancel = 0;
    bool failed = false;
};
JobState g_job;

// Builds the document name from a pattern in which %f or %F stands for the display name: "Doc %f"
// with "a.txt" gives "Doc a.txt". Any other percent sign is copied as it is, and the inserted name
// is not searched again. The result is cut to 126 characters.
std::string jobName(const View& v, BYTE* options) {
    char pattern[128] = {};
    VWGETOPTION(options, MAKELONG(VWOPT_PRINTJOBNAME, VWOPT_CLASS), 0, pattern);
    std::string out, name(v.displayName, strnlen(v.displayName, sizeof v.displayName));
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && (p[1] == 'f' || p[1] == 'F')) {
            out += name;
            ++p;
        } else {
            out += *p;
        }
    }
    if (out.size() > 126) out.resize(126);
    return out;
}

// The mapping an engine asked for, onto the body of the page.
void setMapping(HDC dc, DEPASSREC& p, const VWPRINTINFO& info) {
    const SHORT* b = info.body;
    // The engine fills these page bounds during DEM_PAGESETUP, so the mapping can be set only
    // after that message.
    long pw = p.pageRight - p.pageLeft, ph = p.pageBottom - p.pageTop;
    long bw = b[2] - b[0], bh = b[3] - b[1];
    switch (p.mapping) {
        case DEPM_DEVICE:
            SetMapMode(dc, MM_TEXT);
            SetWindowOrg(dc, 0, 0);
            SetViewportOrg(dc, 0, 0);
            // In device mapping the record is filled the other way round: the engine receives the
            // body in pixels as its page.
            p.pageLeft = b[0], p.pageTop = b[1], p.pageRight = b[2], p.pageBottom = b[3];
            break;
        case DEPM_ASPECT:
        case DEPM_STRETCH: {
            SetMapMode(dc, MM_ANISOTROPIC);
            SetWindowOrg(dc, p.pageLeft, p.pageTop);
            // An extent of 0 is replaced by 1 for the window, while fitViewport still sees the
            // real 0 and uses the whole body.
            SetWindowExt(dc, pw ? pw : 1, ph ? ph : 1);
            SetViewportOrg(dc, b[0], b[1]);
            // Stretching scales each axis by itself. With a body from 225 to 2175 and a page 1000
            // wide, x = 500 lands on 225 + 500 * 1950 / 1000 = 1200.
            if (p.mapping == DEPM_STRETCH) SetViewportExt(dc, bw, bh);
            else fitViewport(dc, pw, ph, bw, bh);
            break;
        }
        default:
            break;
    }
}

// The header band: grey strips inside a black frame, the job name and the page number.
void drawHeader(HDC dc, const VWPRINTINFO& info, BYTE* options, const std::string& job, long page) {
    // The band is stored in device pixels, so mapping and origins are reset before anything is
    // drawn.
    SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    SetViewportOrg(dc, 0, 0);
    const SHORT* h = info.header;
    // The same strip width as VWCALCPRINTERINFO computes. The two formulas must stay equal, or the
    // text no longer fits the band measured there.
    int g = MulDiv(45, static_cast<int>(info.dpi), 1440);
    HBRUSH grey = CreateSolidBrush(RGB(205, 205, 205));
    RECT strips[4] = {{h[0], h[1], h[0] + g, h[3]}, {h[2] - g, h[1], h[2], h[3]}, {h[0], h[1], h[2], h[1] + g}, {h[0], h[3] - g, h[2], h[3]}};
    for (RECT& r : strips) FillRect(dc, &r, grey);
    DeleteObject(grey);
    RECT frame = {h[0], h[1], h[2], h[3]};
    FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    VWFONTSPEC spec{};
    VWGETOPTION(options, MAKELONG(VWOPT_HEADERFONT, VWOPT_CLASS), 0, &spec);
    VWFONTINFO font{};
    makeFont(dc, static_cast<int>(info.dpi), &font, &spec);
    HGDIOBJ old = font.font ? SelectObject(dc, font.font) : nullptr;
    SetTextAlign(dc, 0);
    SetBkMode(dc, TRANSPARENT);
    // The text keeps 2g from each edge: the strip itself and a gap as wide. Both texts use this
    // rectangle, the name aligned left and the page number right.
    RECT inner = {h[0] + 2 * g, h[1] + 2 * g, h[2] - 2 * g, h[3] - 2 * g};
    DrawText(dc, job.c_str(), -1, &inner, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    char number[40];
    wsprintf(number, "Page %li", page);
    DrawText(dc, number, -1, &inner, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The old font goes back first, because GDI does not delete a font properly while it is
    // selected.
    if (old) SelectObject(dc, old);
    if (font.font) DeleteObject(font.font);
}

// The Print dialog; 0 confirmed (copies and repeats set), else the job's result.
WORD printDialog(View& v, VWPRINTINFO& info, BYTE* options, DWORD& repeats) {
    // A second attempt is made only when the first failed with one of the two error codes tested
    // below. It builds a new names block from the same information.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HGLOBAL names = (info.flags & VWPI_NAMES) ? namesBlock(info) : nullptr;
        if ((info.flags & VWPI_NAMES) && !names) return 6;
        DWORD range = optionDword(options, VWOPT_PRINTRANGE);
        bool selection = optionDword(options, VWOPT_HASSELECTION) & 0xFFFF;
        // A stored wish to print the selection falls back to the whole document when nothing is
        // selected.
        if (!selection && range == 2) range = 1;
        PRINTDLG pd{};
        pd.lStructSize = sizeof pd;
        pd.hwndOwner = v.hwnd;
        pd.hDevMode = (info.flags & VWPI_DEVMODE) ? info.devMode : nullptr;
        pd.hDevNames = names;
        pd.Flags = PD_RETURNIC | PD_NOPAGENUMS | PD_DISABLEPRINTTOFILE | PD_SHOWHELP;
        if (!selection) pd.Flags |= PD_NOSELECTION;
        if (range == 2) pd.Flags |= PD_SELECTION;
        if (optionDword(options, VWOPT_PRINTCOLLATE) & 0xFFFF) pd.Flags |= PD_COLLATE;
        pd.nFromPage = pd.nToPage = 0xFFFF;
        pd.nMinPage = 1, pd.nMaxPage = 9999;
        pd.nCopies = static_cast<WORD>(optionDword(options, VWOPT_PRINTCOPIES));
        LOPRINTPARAM param{&pd, &info, options, VWCALCPRINTERINFO};
        WORD r = LODODIALOG(MAKELOID(LODLG_PRINT, LOID_DIALOG), v.hwnd, &param);
        // The extended error is read directly after the dialog, before another common dialog call
        // can replace it.
        DWORD error = r == LORET_OK ? 0 : CommDlgExtendedError();
        if (r != LORET_OK && attempt == 0 && (error == 0x100B || error == 0x100C)) {
            if (pd.hDevNames) GlobalFree(pd.hDevNames);
            if (pd.hDevMode) GlobalFree(pd.hDevMode);
            // The block just freed may be the one the information holds. Clearing handle and flag
            // keeps the next attempt from passing a freed block.
            if (pd.hDevMode == info.devMode) info.devMode = nullptr, info.flags &= ~VWPI_DEVMODE;
            continue;
        }
        if (pd.hDevMode != info.devMode && (info.flags & VWPI_DEVMODE) && info.devMode) GlobalFree(info.devMode);
        // The handle is taken over on cancel as well as on confirmation.
        info.devMode = pd.hDevMode;
        if (info.devMode) info.flags |= VWPI_DEVMODE;
        else info.flags &= ~VWPI_DEVMODE;
        if (r != LORET_OK) {
            if (pd.hDevNames) GlobalFree(pd.hDevNames);
            // The same result as for a job cancelled while printing.
            return 4;
        }
        // Collation is stored before the copies are worked out, since it decides who produces
        // them.
        WORD collate = (pd.Flags & PD_COLLATE) ? 1 : 0;
        VWSETOPTION(options, MAKELONG(VWOPT_PRINTCOLLATE, VWOPT_CLASS), 0, &collate);
        if (pd.hDevNames) {
            takeNames(info, pd.hDevNames);
            GlobalFree(pd.hDevNames);
        }
        if (pd.hDC) {
            if ((info.flags & VWPI_IC) && info.ic) DeleteDC(info.ic);
            info.ic = pd.hDC;
            info.flags |= VWPI_IC;
        }
        queueChange(options, MAKELONG(VWOPT_PRINTERCHANGE, VWOPT_CLASS));
        // A count of 0 from the dialog is treated as one copy.
        DWORD copies = pd.nCopies ? pd.nCopies : 1;
        VWSETOPTION(options, MAKELONG(VWOPT_PRINTCOPIES, VWOPT_CLASS), 0, &copies);
        repeats = copies;
        // Uncollated copies are left to the driver if its device mode has a copies field: 3 copies
        // set dmCopies to 3 and repeats to 1. Otherwise repeats stays 3 and the whole document is
        // passed three times.
        if (copies > 1 && !collate && info.devMode) {
            auto* dm = static_cast<DEVMODE*>(GlobalLock(info.devMode));
            if (dm && (dm->dmFields & DM_COPIES)) {
                dm->dmCopies = static_cast<SHORT>(copies);
                repeats = 1;
            }
            GlobalUnlock(info.devMode);
        }
        // Range values are 1 for the whole document, 2 for the selection and 3 for page numbers.
        // Only 3 stores a first and last page.
        DWORD newRange = (pd.Flags & PD_SELECTION) ? 2 : (pd.Flags & PD_PAGENUMS) ? 3 : 1;
        VWSETOPTION(options, MAKELONG(VWOPT_PRINTRANGE, VWOPT_CLASS), 0, &newRange);
        if (newRange == 3) {
            DWORD from = pd.nFromPage, to = pd.nToPage;
            VWSETOPTION(options, MAKELONG(VWOPT_PRINTFROMPAGE, VWOPT_CLASS), 0, &from);
            VWSETOPTION(options, MAKELONG(VWOPT_PRINTTOPAGE, VWOPT_CLASS), 0, &to);
        }
        return 0;
    }
    return 4;
}

// Everything the job must undo however it ends, a bail-out included.
struct JobCleanup {
    // References, not copies: the view and the print information must outlive this object.
    View& v;
    VWPRINTINFO& info;
    bool madeDC = false, modal = false, handled = false, started = false, callerDoc = false;
    HGLOBAL pass = nullptr;
    DEDRAWINFO* savedDraw = nullptr;
    LPVOID savedOptions = nullptr;
    bool headerSaved = false;
    ~JobCleanup() {
        // A cancelled job, or one a bail-out ended, prints nothing.
        if (started && !callerDoc) AbortDoc(info.dc);
        // The view is enabled again before the progress window goes. Destroying that window while
        // its owner is disabled would let Windows activate some other window.
        if (modal) endModal(v, handled);
        if (v.hwnd && IsWindow(v.hwnd)) EnableWindow(v.hwnd, TRUE);
        if (g_job.progress) DestroyWindow(g_job.progress);
        // The pass block stayed locked for the whole job, since the engine's record points into
        // it.
        if (pass) {
            GlobalUnlock(pass);
            GlobalFree(pass);
        }
        // Only a context the job created is deleted. One supplied by the caller is left in place.
        if (madeDC && info.dc) {
            DeleteDC(info.dc);
            info.dc = nullptr;
            info.flags &= ~VWPI_DC;
        }
        // A bail-out can leave the display pointing at the job's own drawing information and
        // options, which vanish with printJob, so the saved pointers are put back here.
        if (headerSaved && v.de) {
            v.de->drawInfo = savedDraw;
            v.de->options = savedOptions;
            v.de->headerFlags &= ~DEHF_PASS;
        }
        // Matches the increment in printJob. Once the count is 0 the view may carry out a deferred
        // close, view or destroy.
        if (v.passes > 0) --v.passes;
        g_job = {};
        if (v.child && IsWindow(v.child)) InvalidateRect(v.child, nullptr, TRUE);
    }
};

}  // namespace

// Returns 0 when printed, 2 when a job is running, 3 without a display, 4 when cancelled, 6
// without memory, 8 for an unusable pass size, 9 when a page failed, 10 without a device context,
// 11 without printer names, 13 without the progress dialog and 14 when the document did not start.
WORD printJob(View& v, VWPRINTINFO& info, BYTE* options, bool dialog, bool progress, ABORTPROC abort, bool callerDoc) {
    // These two refusals come before JobCleanup exists, so a running job's state is not touched.
    if (g_job.running) return 2;
    if (!v.de || !v.proc) return 3;
    g_job = {};
    g_job.running = true;
    g_job.view = v.hwnd;
    // Counted before the cleanup object is built, because its destructor takes the count down
    // again.
    ++v.passes;
    JobCleanup job{v, info};
    job.callerDoc = callerDoc;
    job.handled = beginModal(v);
    job.modal = true;
    EnableWindow(v.hwnd, FALSE);
    DWORD repeats = 1;
    if (dialog) {
        if (WORD r = printDialog(v, info, options, repeats)) return r;
    } else {
        DWORD copies = optionDword(options, VWOPT_PRINTCOPIES);
        repeats = copies ? copies : 1;
        // The same choice as in printDialog: the driver makes uncollated copies when it can, else
        // the pass is repeated.
        if (repeats > 1 && !(optionDword(options, VWOPT_PRINTCOLLATE) & 0xFFFF) && info.devMode) {
            auto* dm = static_cast<DEVMODE*>(GlobalLock(info.devMode));
            if (dm && (dm->dmFields & DM_COPIES)) dm->dmCopies = static_cast<SHORT>(repeats), repeats = 1;
            GlobalUnlock(info.devMode);
        }
    }
    DWORD range = optionDword(options, VWOPT_PRINTRANGE);
    if (range == 2 && !(optionDword(options, VWOPT_HASSELECTION) & 0xFFFF)) range = 1;
    // A context supplied by the caller is used as it is, and names are then not needed.
    if (!(info.flags & VWPI_DC)) {
        if (!(info.flags & VWPI_NAMES)) return 11;
        const DEVMODE* dm = (info.flags & VWPI_DEVMODE) && info.devMode ? static_cast<const DEVMODE*>(GlobalLock(info.devMode)) : nullptr;
        info.dc = CreateDC(info.driver, info.device, info.port, dm);
        if (dm) GlobalUnlock(info.devMode);
        if (!info.dc) return 10;
        info.flags |= VWPI_DC;
        job.madeDC = true;
    }
    // The body is measured here, after the dialog may have changed printer or options, and before
    // it is copied into the record and the drawing information.
    VWCALCPRINTERINFO(&info, options);
    DEPASSREC rec{};
    // Only the selection range clears whole. Page numbers still count as the whole document here.
    rec.whole = range == 2 ? 0 : 1;
    rec.bodyTop = info.body[1], rec.bodyLeft = info.body[0], rec.bodyBottom = info.body[3], rec.bodyRight = info.body[2];
    rec.dpi = info.dpi;
    DEDRAWINFO draw{};
    draw.outputDpi = draw.formatDpi = info.dpi;
    std::memcpy(draw.formatBody, info.body, sizeof draw.formatBody);
    std::memcpy(draw.outputArea, info.body, sizeof draw.outputArea);
    draw.outputKind = draw.formatKind = 1;
    // Output, formatting and screen contexts are all the printer, so the engine measures and draws
    // on one device.
    draw.outputDC = draw.formatDC = draw.screenIC = info.dc;
    draw.drawCount = 1;
    // Keeps backgroundStep from sending DEM_IDLE to the engine during the pass.
    v.de->headerFlags |= DEHF_PASS;
    job.savedDraw = v.de->drawInfo;
    job.savedOptions = v.de->options;
    job.headerSaved = true;
    // Set before StartDoc, as GDI requires, so the procedure is in force from the start of
    // spooling.
    SetAbortProc(info.dc, abort ? abort : KQVVWPRINTABORTPROC);
    if (progress) {
        LOPRINTINGPARAM pp{};
        lstrcpyn(pp.file, v.displayName, sizeof pp.file);
        lstrcpyn(pp.device, info.device, sizeof pp.device);
        lstrcpyn(pp.port, info.port, sizeof pp.port);
        if (LOCREATEDIALOG(MAKELOID(LODLG_PRINTING, LOID_DIALOG), v.hwnd, &pp, &g_job.progress) != LORET_OK) return 13;
    }
    // The job's drawing information and options are in place only during the call. Between calls
    // the display has its own again, so messages handled then do not find the printer's.
    auto passMessage = [&](WORD msg) {
        v.de->drawInfo = &draw;
        v.de->options = options;
        LRESULT r = v.proc(msg, 0, reinterpret_cast<LPARAM>(&rec), v.de);
        v.de->drawInfo = job.savedDraw;
        v.de->options = job.savedOptions;
        return r;
    };
    LRESULT passSize = v.proc(DEM_GETINFO, DEI_PASSSIZE, 0, nullptr);
    if (passSize <= 0) return 8;
    // The block is limited to 1048576 bytes. The clearing at each copy uses the same limit, so it
    // stays inside the block.
    job.pass = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(std::min<LRESULT>(passSize, 0x100000)));
    if (!job.pass) return 6;
    rec.passBlock = GlobalLock(job.pass);
    std::string name = jobName(v, options);
    // With callerDoc set, the caller starts and ends the document, and this job adds only its
    // pages.
    if (!callerDoc) {
        DOCINFO di{};
        di.cbSize = sizeof di;
        di.lpszDocName = name.c_str();
        if (StartDoc(info.dc, &di) <= 0) return 14;
        job.started = true;
    }
    bool header = optionDword(options, VWOPT_PRINTHEADER) & 0xFFFF;
    for (DWORD copy = 0; copy < repeats && !g_job.cancel && !g_job.failed; ++copy) {
        // Each repeat starts from a zeroed pass block, so nothing from the previous copy reaches
        // the engine.
        std::memset(rec.passBlock, 0, static_cast<size_t>(std::min<LRESULT>(passSize, 0x100000)));
        rec.zero60 = 0, rec.deleteObject = nullptr, rec.mapping = 0, rec.border = 0;
        // Any answer but 1 skips the pages, yet DEM_PASSEND is still sent.
        if (passMessage(DEM_PASSBEGIN) == 1) {
            for (long page = 1; !g_job.cancel && !g_job.failed; ++page) {
                // The page goes in the low word, counted from 1, and the copy in the high word,
                // counted from 0.
                if (g_job.progress) SendMessage(g_job.progress, LOM_SETPAGE, 0, MAKELONG(page, copy));
                // Reset for each page. A stale deleteObject would otherwise be deleted a second
                // time, and a border would carry over to pages that did not ask for it.
                rec.zero60 = 0, rec.deleteObject = nullptr, rec.mapping = 0, rec.border = 0;
                if (StartPage(info.dc) < 1) {
                    g_job.failed = true;
                    break;
                }
                if (header) drawHeader(info.dc, info, options, name, page);
                // The engine chooses the mapping and page bounds here, and setMapping applies them
                // before anything is drawn with them.
                passMessage(DEM_PAGESETUP);
                setMapping(info.dc, rec, info);
                // Saved after the mapping is set, so the later restore drops the clip region and
                // the engine's selections but keeps the mapping.
                SaveDC(info.dc);
                POINT corners[2] = {{rec.pageLeft, rec.pageTop}, {rec.pageRight, rec.pageBottom}};
                // Clip regions are in device units, so the page corners are converted from logical
                // ones first.
                LPtoDP(info.dc, corners, 2);
                HRGN clip = CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
                // GDI takes a copy of the region. The original is lent to the display for the draw
                // and deleted afterwards.
                SelectClipRgn(info.dc, clip);
                v.de->drawRegion = clip;
                LRESULT more = passMessage(DEM_DRAWPAGE);
                v.de->drawRegion = nullptr;
                DeleteObject(clip);
                RestoreDC(info.dc, -1);
                // Drawn after the restore, so the clip does not cut off the frame. The mapping is
                // still the page's, so logical bounds can be used.
                if (rec.border) {
                    HGDIOBJ oldPen = SelectObject(info.dc, GetStockObject(BLACK_PEN));
                    HGDIOBJ oldBrush = SelectObject(info.dc, GetStockObject(NULL_BRUSH));
                    Rectangle(info.dc, rec.pageLeft, rec.pageTop, rec.pageRight, rec.pageBottom);
                    SelectObject(info.dc, oldPen);
                    SelectObject(info.dc, oldBrush);
                }
                // Deleted only after the restore, when an object the engine selected while drawing
                // is no longer in use.
                if (rec.deleteObject) DeleteObject(rec.deleteObject);
                if (EndPage(info.dc) < 1) {
                    // Cancelling can also make EndPage fail, and that is not recorded as an error.
                    if (!g_job.cancel) g_job.failed = true;
                    break;
                }
                // The engine answers 1 while more pages follow. Anything else ends this copy.
                if (more != 1) break;
            }
        }
        passMessage(DEM_PASSEND);
    }
    // A failed job still ends its document; a cancelled one is aborted.
    if (job.started && !g_job.cancel) {
        EndDoc(info.dc);
        // Cleared so that JobCleanup does not abort a document that has been ended.
        job.started = false;
    }
    return g_job.cancel ? 4 : g_job.failed ? 9 : 0;
}

// Compares the window, so another view is not taken for the one that prints.
bool printing(HWND view) { return g_job.running && g_job.view == view; }

// VWM_PRINT uses the view's own printer with dialog and progress, while the other message takes
// everything from a record. Both work on a copy of the options.
LRESULT printMessage(View& v, UINT msg, LPARAM lParam) {
    DEENGINETYPE t{};
    if (!(v.flags & VF_BOUND) || !v.de || !engineType(v, &t)) return 3;
    BYTE options[VWOPTIONS_SIZE];
    std::memcpy(options, v.options, VWOPTIONS_SIZE);
    if (msg == VWM_PRINT) {
        if (!(t.caps & 2)) return VWR_BADRECORD;
        WORD r = printJob(v, v.printInfo, options, true, true, nullptr, false);
        // The dialog may have replaced the information context, so the drawing must drop the old
        // handle even if the job failed.
        useFormatPrinter(v);
        // Only a completed job writes its option changes back to the view.
        if (r == 0) {
            std::memcpy(v.options, options, VWOPTIONS_SIZE);
            applyOptions(v);
        }
        return r;
    }
    auto* rec = reinterpret_cast<const VWPRINTREC*>(lParam);
    // A missing record, a wrong size or a nonzero second field is refused before any other field
    // is read.
    if (!rec || rec->size != sizeof(VWPRINTREC) || rec->zero != 0) return 12;
    auto set = [&](WORD id, const void* value) { VWSETOPTION(options, MAKELONG(id, VWOPT_CLASS), 0, const_cast<void*>(value)); };
    if (rec->flags & VWPF_FONT) {
        VWFONTSPEC spec{};
        // At most 31 characters are taken, and the zeroed structure ends the name.
        std::memcpy(spec.face, rec->fontFace, strnlen(rec->fontFace, sizeof rec->fontFace) < 31 ? strnlen(rec->fontFace, sizeof rec->fontFace) : 31);
        spec.size = rec->fontSize;
        set(VWOPT_PRINTFONT, &spec);
    }
    if (rec->flags & VWPF_MARGINS) set(VWOPT_PRINTMARGINS, rec->margins);
    if (rec->flags & VWPF_HEADER) set(VWOPT_PRINTHEADER, &rec->header);
    if (rec->flags & VWPF_RANGE) {
        DWORD range = rec->selection ? 2 : 1;
        set(VWOPT_PRINTRANGE, &range);
    }
    if (rec->flags & VWPF_COLLATE) set(VWOPT_PRINTCOLLATE, &rec->collate);
    if (rec->flags & VWPF_COPIES) set(VWOPT_PRINTCOPIES, &rec->copies);
    if (rec->flags & VWPF_JOBNAME) {
        char job[41] = {};
        std::memcpy(job, rec->jobName, sizeof rec->jobName);
        set(VWOPT_PRINTJOBNAME, job);
    }
    // A separate printer description: this job leaves the view's own printer alone.
    VWPRINTINFO info{};
    if (rec->flags & VWPF_NAMES) {
        lstrcpyn(info.device, rec->device, sizeof info.device);
        lstrcpyn(info.port, rec->port, sizeof info.port);
        lstrcpyn(info.driver, rec->driver, sizeof info.driver);
        info.flags |= VWPI_NAMES;
    }
    if ((rec->flags & VWPF_DC) && rec->dc) info.dc = rec->dc, info.flags |= VWPI_DC;
    if ((rec->flags & VWPF_DEVMODE) && rec->devMode) info.devMode = rec->devMode, info.flags |= VWPI_DEVMODE;
    // Without a procedure from the caller, printJob installs KQVVWPRINTABORTPROC.
    ABORTPROC abort = (rec->flags & VWPF_ABORTPROC) ? rec->abortProc : nullptr;
    WORD r = printJob(v, info, options, rec->showDialog != 0, rec->showProgress != 0, abort, rec->callerDoc != 0);
    // The caller's device context and device mode stay the caller's.
    if ((info.flags & VWPI_IC) && info.ic) DeleteDC(info.ic);
    if ((info.flags & VWPI_DEVMODE) && info.devMode && info.devMode != rec->devMode) GlobalFree(info.devMode);
    return r;
}

}  // namespace vw

using namespace vw;

// Keeps the host alive while the driver works: every waiting message is handled (the view's
// own that would free the display or the job are deferred by the view until the job ends);
// a quit is put back for the host's own loop.
BOOL KQVVWPRINTABORTPROC(HDC, int) {
    // Runs inside printing calls, so handlers reached from here can find the job half done. The
    // view's passes count is what makes them defer.
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        // Gives the progress dialog its keyboard handling. A message it uses must not be
        // dispatched again.
        if (g_job.progress && IsDialogMessage(g_job.progress, &m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    // The dialog gets the address of the cancel word and answers through it. Without a progress
    // window nothing here sets the word.
    if (g_job.progress) SendMessage(g_job.progress, LOM_QUERYCANCEL, 0, reinterpret_cast<LPARAM>(&g_job.cancel));
    // FALSE tells GDI to stop the job, and the page loop ends on the same word.
    return g_job.cancel ? FALSE : TRUE;
}
