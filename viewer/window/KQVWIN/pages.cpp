// Drawing numbered pages into the host's own device context: a series remembers, for every
// page reached, the engine's pass block as it was at the page's start.
#include <cstring>

#include "kq/kqchunk.h"
#include "vwin.h"

namespace vw {
namespace {

// Each saved block belongs to the page list, so it is freed here before the entries are dropped.
// Beginning a series, ending one and endPageSeries all come through this, and an empty list is
// fine.
void freeSeries(View& v) {
    for (PageEntry& e : v.pages)
        if (e.saved) GlobalFree(e.saved);
    v.pages.clear();
    v.series = false;
}

// Maps the engine's page rectangle onto the host's destination rectangle. With a page 0 to 1000
// wide and a destination from 200 to 700, x = 500 lands at 200 + 500 * 500 / 1000 = 450.
void mapTarget(HDC dc, DEPASSREC& p, const VWDRAWPAGEREC& r) {
    long dw = r.destRight - r.destLeft, dh = r.destBottom - r.destTop;
    // The mode has to be set first, because GDI ignores window and viewport extents in MM_TEXT.
    SetMapMode(dc, MM_ANISOTROPIC);
    if (p.mapping == DEPM_DEVICE) {
        // Written back into the record, since drawPage later builds the clip rectangle from these
        // same fields.
        p.pageLeft = 0, p.pageTop = 0, p.pageRight = static_cast<LONG>(r.width), p.pageBottom = static_cast<LONG>(r.height);
    } else if (p.mapping != DEPM_ASPECT && p.mapping != DEPM_STRETCH) {
        SetMapMode(dc, MM_TEXT);
        return;
    }
    long pw = p.pageRight - p.pageLeft, ph = p.pageBottom - p.pageTop;
    SetWindowOrg(dc, p.pageLeft, p.pageTop);
    // A window extent of zero cannot be mapped, so an empty page counts as one unit.
    SetWindowExt(dc, pw ? pw : 1, ph ? ph : 1);
    SetViewportOrg(dc, r.destLeft, r.destTop);
    if (p.mapping == DEPM_ASPECT) fitViewport(dc, pw, ph, dw, dh);
    else SetViewportExt(dc, dw, dh);
}

// One page of the series; the result as VWM_DRAWPAGE answers.
WORD drawPage(View& v, VWDRAWPAGEREC& r) {
    if (!(v.flags & VF_BOUND) || !v.de) return VWR_NOFILE;
    if (!v.series) return VWR_NOSERIES;
    // Page n + 1 gets its entry only when page n has been drawn, so a first pass has to go in
    // order; pages already reached can be drawn again in any order.
    if (r.page >= v.pages.size()) return VWR_NOTREACHED;
    // A copy, because appending the next page may move the vector's storage.
    PageEntry entry = v.pages[r.page];
    if (entry.section != v.section || !(v.flags & VF_BOUND)) {
        showSection(v, entry.section);
        if (v.section != entry.section || !(v.flags & VF_BOUND) || !v.de) return VWR_NOSECTION;
    }
    LRESULT size = v.proc(DEM_GETINFO, DEI_PASSSIZE, 0, nullptr);
    if (size <= 0) return VWR_NOPAGES;
    size = std::min<LRESULT>(size, 0x100000);
    DEPASSREC rec{};
    rec.whole = 1;
    rec.bodyRight = static_cast<LONG>(r.width), rec.bodyBottom = static_cast<LONG>(r.height);
    rec.dpi = r.dpi;
    DEDRAWINFO draw{};
    draw.outputDpi = draw.formatDpi = r.dpi;
    SHORT rect[4] = {0, 0, static_cast<SHORT>(r.width), static_cast<SHORT>(r.height)};
    std::memcpy(draw.formatBody, rect, sizeof rect);
    std::memcpy(draw.outputArea, rect, sizeof rect);
    draw.outputKind = draw.formatKind = 1;
    if (r.target && GetDeviceCaps(r.target, TECHNOLOGY) == DT_METAFILE) draw.outputKind = 3;  // a recording
    draw.outputDC = draw.screenIC = r.target;
    draw.formatDC = r.format;
    draw.drawCount = 1;
    HGLOBAL work = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(size));
    // Nothing has been marked on the view yet, so this return needs no finish().
    if (!work) return 3;
    void* block = GlobalLock(work);
    DEDRAWINFO* savedDraw = v.de->drawInfo;
    ++v.passes;
    v.de->headerFlags |= DEHF_PASS;
    // The engine sees this page's draw info only while a message is running; the previous pointer
    // is put back after each call.
    auto send = [&](WORD msg) {
        v.de->drawInfo = &draw;
        LRESULT res = v.proc(msg, 0, reinterpret_cast<LPARAM>(&rec), v.de);
        v.de->drawInfo = savedDraw;
        return res;
    };
    // Every exit from here on goes through this, to undo the pass count and DEHF_PASS. The work
    // block is freed unless it was handed to the page list, which is signalled by setting work to
    // null.
    auto finish = [&](WORD result) {
        if (work) {
            GlobalUnlock(work);
            GlobalFree(work);
        }
        v.de->headerFlags &= ~DEHF_PASS;
        --v.passes;
        return result;
    };
    // A section's first page has no predecessor to inherit state from. The pass is begun in a
    // second block, which is kept as the page's snapshot, while drawing goes on in the copy.
    if (entry.first && !entry.saved) {
        HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(size));
        if (!second) return finish(3);
        rec.passBlock = GlobalLock(second);
        send(DEM_PASSBEGIN);
        std::memcpy(block, rec.passBlock, static_cast<size_t>(size));
        GlobalUnlock(second);
        v.pages[r.page].saved = second;
    } else if (entry.saved) {
        // Drawing changes the pass block, so it works on a copy and the snapshot stays as it was
        // for drawing this page again.
        std::memcpy(block, GlobalLock(entry.saved), static_cast<size_t>(size));
        GlobalUnlock(entry.saved);
    }
    rec.passBlock = block;
    // Must precede mapTarget, which reads the mapping and page rectangle from rec.
    send(DEM_PAGESETUP);
    if (r.format) {
        // Equal window and viewport extents make one logical unit one device unit on the
        // formatting context.
        SetMapMode(r.format, MM_ANISOTROPIC);
        SetWindowOrg(r.format, 0, 0);
        SetWindowExt(r.format, static_cast<int>(r.width), static_cast<int>(r.height));
        SetViewportOrg(r.format, 0, 0);
        SetViewportExt(r.format, static_cast<int>(r.width), static_cast<int>(r.height));
    }
    mapTarget(r.target, rec, r);
    // Saved after the mapping is set, so that RestoreDC drops the clip region but keeps the
    // mapping that the LPtoDP call for the drawn area relies on.
    SaveDC(r.target);
    POINT corners[2] = {{rec.pageLeft, rec.pageTop}, {rec.pageRight, rec.pageBottom}};
    // Clip regions are in device units, while the page rectangle is in logical ones.
    LPtoDP(r.target, corners, 2);
    HRGN clip = CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
    SelectClipRgn(r.target, clip);
    v.de->drawRegion = clip;
    LRESULT more = send(DEM_DRAWPAGE);
    v.de->drawRegion = nullptr;
    DeleteObject(clip);
    RestoreDC(r.target, -1);
    POINT drawn[2];
    // The engine's drawn array runs top, left, bottom, right, hence the swapped indexes for x and
    // y.
    if (rec.mapping == DEPM_DEVICE) drawn[0] = {rec.drawn[1], rec.drawn[0]}, drawn[1] = {rec.drawn[3], rec.drawn[2]};
    else drawn[0] = {rec.pageLeft, rec.pageTop}, drawn[1] = {rec.pageRight, rec.pageBottom};
    LPtoDP(r.target, drawn, 2);
    r.drawnTop = drawn[0].y, r.drawnLeft = drawn[0].x, r.drawnBottom = drawn[1].y, r.drawnRight = drawn[1].x;
    if (rec.deleteObject) DeleteObject(rec.deleteObject);
    size_t next = r.page + 1;
    // The section goes on, and the work block now holds the state at the start of the next page.
    // It becomes that page's snapshot unless one exists already, in which case finish() frees it.
    if (more) {
        if (next >= v.pages.size()) {
            GlobalUnlock(work);
            v.pages.push_back({work, entry.section, 0});
            work = nullptr;
        } else if (!v.pages[next].saved) {
            GlobalUnlock(work);
            v.pages[next] = {work, entry.section, 0};
            work = nullptr;
        }
        return finish(0);
    }
    // The section's last page: the next page is the first of the next section, once read.
    if (entry.section >= v.highSection) {
        // Reads ahead until a later section turns up or the file ends. Only then is it known
        // whether this was the last page.
        while (!(v.flags & VF_READ) && entry.section >= v.highSection && v.fa) {
            WORD section = 0, first = 0;
            if (!_CHREADAHEAD(v.fa, &section, &first)) {
                v.flags |= VF_READ;
                break;
            }
            if (section > v.highSection) {
                v.highSection = section;
                if (first) addSectionName(v, section);
            }
        }
        // The page has been drawn and its rectangle filled in even though the result is
        // VWR_LASTPAGE.
        if (entry.section >= v.highSection) return finish(VWR_LASTPAGE);
    }
    // No snapshot yet: the 1 marks a section's first page, whose pass is begun when it is drawn.
    if (next >= v.pages.size()) v.pages.push_back({nullptr, static_cast<WORD>(entry.section + 1), 1});
    return finish(0);
}

}  // namespace

LRESULT pageMessage(View& v, UINT msg, LPARAM lParam) {
    switch (msg) {
        case VWM_BEGINDRAWPAGES:
            // An earlier series is dropped even if the new one then fails for want of a file.
            freeSeries(v);
            if (!(v.flags & VF_BOUND) || !v.de) return VWR_NOFILE;
            // Page 0 is known from the outset: the first page of section 0.
            v.pages.push_back({nullptr, 0, 1});
            v.series = true;
            return 0;
        case VWM_ENDDRAWPAGES:
            freeSeries(v);
            return 0;
        case VWM_DRAWPAGE:
            // Pages are laid out on the formatting context and drawn on the target: both needed.
            if (!lParam) return VWR_BADRECORD;
            if (!reinterpret_cast<VWDRAWPAGEREC*>(lParam)->target || !reinterpret_cast<VWDRAWPAGEREC*>(lParam)->format)
                return VWR_BADRECORD;
            return drawPage(v, *reinterpret_cast<VWDRAWPAGEREC*>(lParam));
        default:
            return 0;
    }
}

// Lets code outside the messages drop the series; calling it with none running does no harm.
void endPageSeries(View& v) { freeSeries(v); }

}  // namespace vw
