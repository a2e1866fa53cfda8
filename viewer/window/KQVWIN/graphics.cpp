// Embedded graphics of documents: a second, nested pipeline per picture (open its data,
// identify, filter, chunker, the bitmap or vector engine in the view's graphic slot, one page
// pass into the frame), a cache of five rendered pictures or loaded objects per view, the grey
// crossed placeholder, and activation, which runs an object or hands the host the picture as
// a file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kq/fiformat.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "vwin.h"

namespace vw {


namespace {

// Set on an OLE object that is to be shown by its picture: prepare then renders that picture
// instead of loading the object.
constexpr WORD GRF_THROUGHPICTURE = 2;
// GRK_PICTURE is tested as a bit, the two OLE kinds by equality in isOle.
constexpr WORD GRK_PICTURE = 1, GRK_OLESTREAM = 2, GRK_OLESTORAGE = 4;
constexpr int kMaxDepth = 8;
constexpr DWORD kCopyBlock = 32768;
constexpr WORD STR_EMBEDDED = 90, STR_LINKED = 91;

bool isOle(WORD kind) { return kind == GRK_OLESTREAM || kind == GRK_OLESTORAGE; }

// DOS device names, which a document's file name never opens.
bool deviceName(const std::string& name) {
    // The extension doesn't matter to a device, so "nul.txt" is judged as "NUL".
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char* d : kDevices)
        if (base == d) return true;
    // COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" don't.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// The file a document names, confined to the viewed file's directory: a plain name is opened
// there as it stands, a path by its last name there; device names, links and anything but a
// regular file open nothing.
IOFILE openNamed(View& v, const char* text) {
    // The length is capped because the record's field may lack a terminator.
    std::string path(text, strnlen(text, 256));
    // The colon counts as a separator too, so "C:PIC.BMP" becomes "PIC.BMP". A path that ends in a
    // separator leaves an empty name and opens nothing.
    size_t sep = path.find_last_of("\\/:");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty() || name == "." || name == ".." || deviceName(name) || !v.file) return nullptr;
    return openSub(v.file, IOTYPE_SIBLING, name);
}

// Opens what a location record names; the last object opened is the data.
bool resolve(View& v, const BYTE* loc, Opened& o) {
    // The bits are steps, each working on what the one before opened: 1 a file, 2 a storage path,
    // 4 a byte range. With 7, the range lies in a stream inside the named file. On failure the
    // objects opened so far stay in o, whose destructor closes them.
    WORD flags = get16(loc + LOC_FLAGS);
    if (flags & 1) {
        IOFILE f = openNamed(v, reinterpret_cast<const char*>(loc + LOC_PATH));
        if (!f) return false;
        o.objects.push_back(f);
    }
    if (flags & 2) {
        std::string names(reinterpret_cast<const char*>(loc + LOC_STORAGE), strnlen(reinterpret_cast<const char*>(loc + LOC_STORAGE), 256));
        std::vector<std::string> parts;
        // Splits at backslashes and drops empty names, so "\A\\B" gives A and B.
        for (size_t at = 0; at <= names.size();) {
            size_t end = names.find('\\', at);
            if (end == std::string::npos) end = names.size();
            if (end > at) parts.push_back(names.substr(at, end - at));
            at = end + 1;
        }
        if (parts.empty() || parts.size() > kMaxDepth) return false;
        // Without a named file the storages are those of the viewed file.
        IOFILE base = o.last() ? o.last() : v.file;
        for (size_t i = 0; i < parts.size(); ++i) {
            // The last name is the stream and those before it are storages: in "A\B\C", C is the
            // stream.
            IOFILE f = openSub(base, i + 1 == parts.size() ? IOTYPE_STREAM : IOTYPE_STORAGE, parts[i]);
            if (!f) return false;
            o.objects.push_back(f);
            base = f;
        }
    }
    if (flags & 4) {
        DWORD first = get32(loc + LOC_OFFSET), length = get32(loc + LOC_LENGTH);
        IOFILE base = o.last() ? o.last() : v.file;
        // An empty range has no last byte, and a sum below first means that offset plus length
        // wrapped past 32 bits.
        if (!base || length == 0 || first + length < first) return false;
        // The end is inclusive: offset 100 with length 50 is 100 to 149.
        IORANGESPEC r{base, first, first + length - 1};
        IOFILE f = nullptr;
        if (IOOPEN(&f, IOTYPE_RANGE, &r, IOF_READ) != 0) return false;
        o.objects.push_back(f);
    }
    return !o.objects.empty();
}

RECT frameOf(const BYTE* rec) {
    // Copied out rather than cast, as the record is plain bytes with no promised alignment. The
    // order is left, top, right, bottom, in logical units.
    SHORT f[4];
    std::memcpy(f, rec + GR_FRAME, sizeof f);
    return RECT{f[0], f[1], f[2], f[3]};
}

RECT toDevice(HDC dc, const RECT& r) {
    POINT p[2] = {{r.left, r.top}, {r.right, r.bottom}};
    LPtoDP(dc, p, 2);
    // Sorted because a mapping mode whose y axis points up turns top and bottom round.
    return RECT{std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x), std::max(p[0].y, p[1].y)};
}

// Takes logical coordinates, unlike the drawing of pictures, so the DC must have the view's own
// mapping.
void placeholder(HDC dc, const RECT& frame) {
    HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ brush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
    MoveToEx(dc, frame.left, frame.top, nullptr);
    // Rectangle leaves out its right and bottom edge, so the diagonals stay one unit inside.
    LineTo(dc, frame.right - 1, frame.bottom - 1);
    MoveToEx(dc, frame.right - 1, frame.top, nullptr);
    LineTo(dc, frame.left, frame.bottom - 1);
    SelectObject(dc, brush);
    SelectObject(dc, pen);
}

// The nested pipeline: the picture of `rec` drawn into `dc`, whose device rectangle `target`
// is the frame; `palette` receives the pass's GDI object (null: it is deleted).
bool render(View& v, const BYTE* rec, HDC dc, const RECT& target, HGDIOBJ* palette) {
    // Declared first so that it is destroyed last: the filter reads from these objects until
    // _FACLOSE.
    Opened o;
    if (!resolve(v, rec + GR_LOCATION, o)) return false;
    IOFILE f = o.last();
    WORD format = get16(rec + GR_FORMAT);
    // A format of zero is unknown and is identified from the data.
    if (format == 0 && _FIIDHANDLE(f, &format) != 0) return false;
    // Filtering starts at the beginning, wherever opening or identifying left the position.
    if (f->Seek(f, 0, 0) != 0) return false;
    WORD openResult = 0, error = 0;
    HGLOBAL fa = _FAOPEN(f, format, &openResult, &error);
    if (!fa) return false;
    bool ok = false;
    if (_CHINIT(fa)) {
        WORD section = 0, first = 0;
        _CHREADAHEAD(fa, &section, &first);
        CHSECTIONINFO* si = _CHLOCKSECTIONINFO(fa, 0);
        WORD type = si ? si->type : 0;
        _CHUNLOCKSECTIONINFO();
        // Other section types have no engine here, so the rendering fails and the caller draws the
        // placeholder. The engine stays bound in the view's graphic slot, so the next picture of
        // the same type needs no loading.
        LPDEPROC proc = type == SOSECTION_BITMAP || type == SOSECTION_VECTOR ? bindGraphicEngine(v, type, DEVIEW_SECTION)
                                                                            : nullptr;
        LRESULT size = proc ? proc(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr) : 0;
        LRESULT passSize = proc ? proc(DEM_GETINFO, DEI_PASSSIZE, 0, nullptr) : 0;
        // The engine states both sizes, so they are checked before memory is allocated: the
        // display block must hold at least the common header, and each must be below 1 MB.
        if (size >= static_cast<LRESULT>(DEMINSTRUCT) && size < 0x100000 && passSize > 0 && passSize < 0x100000) {
            std::vector<BYTE> block(static_cast<size_t>(size), 0);
            std::vector<BYTE> pass(static_cast<size_t>(passSize), 0);
            auto* de = reinterpret_cast<DEDISPLAY*>(block.data());
            // Only the common header comes from the view's display; the fields that describe this
            // picture replace the copied ones below.
            std::memcpy(de, v.de, sizeof(DEHEADER));
            // A copy, so that the new output DC doesn't change the view's own drawing state. It
            // lives on the stack and is valid for this pass only.
            DEDRAWINFO draw = *v.de->drawInfo;
            draw.outputDC = dc;
            draw.drawCount = 1;
            de->fa = fa;
            de->section = 0;
            de->formatId = format;
            de->sectionType = type;
            de->viewKind = DEVIEW_SECTION;
            de->file = f;
            de->proc = proc;
            de->stopReading = 0;
            de->drawInfo = &draw;
            de->headerFlags = DEHF_PASS;
            DEPASSREC p{};
            p.whole = 1;
            p.bodyTop = target.top, p.bodyLeft = target.left, p.bodyBottom = target.bottom, p.bodyRight = target.right;
            p.dpi = draw.formatDpi;
            p.passBlock = pass.data();
            p.zero60 = 1;  // the display was never opened
            // Another answer than 1 skips the drawing, but DEM_PASSEND is sent in either case.
            if (proc(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&p), de) == 1) {
                proc(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&p), de);
                RECT page{p.pageLeft, p.pageTop, p.pageRight, p.pageBottom};
                // The record holds the height before the width; graphicViewport wants the width
                // first.
                LONG full[2] = {static_cast<LONG>(get32(rec + GR_FULL + 4)), static_cast<LONG>(get32(rec + GR_FULL))};
                LONG crop[4];
                for (int i = 0; i < 4; ++i) crop[i] = static_cast<LONG>(get32(rec + GR_CROP + 4 * i));
                RECT vp = graphicViewport(target, page, full, crop, rec[GR_PLACEMENT]);
                int saved = SaveDC(dc);
                SetMapMode(dc, MM_ANISOTROPIC);
                // The page rectangle becomes the window and the computed rectangle the viewport,
                // so the engine draws in page units and GDI scales. Extents of zero are replaced
                // by 1, since GDI doesn't accept them.
                SetWindowOrg(dc, page.left, page.top);
                SetWindowExt(dc, page.right - page.left ? page.right - page.left : 1, page.bottom - page.top ? page.bottom - page.top : 1);
                SetViewportOrg(dc, vp.left, vp.top);
                SetViewportExt(dc, vp.right - vp.left ? vp.right - vp.left : 1, vp.bottom - vp.top ? vp.bottom - vp.top : 1);
                // Clip regions are in device units, so target fits whatever the mapping. It hides
                // the cropped parts, which the viewport places outside the frame.
                HRGN clip = CreateRectRgn(target.left, target.top, target.right, target.bottom);
                SelectClipRgn(dc, clip);
                de->drawRegion = clip;
                proc(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&p), de);
                // Cleared before the region is deleted, so the display doesn't keep a dead handle
                // into DEM_PASSEND.
                de->drawRegion = nullptr;
                RestoreDC(dc, saved);
                DeleteObject(clip);
                ok = true;
            }
            proc(DEM_PASSEND, 0, reinterpret_cast<LPARAM>(&p), de);
            // Taken after DEM_PASSEND, when the engine has finished with it; from here the caller
            // or this function owns it.
            if (palette) *palette = p.deleteObject;
            else if (p.deleteObject) DeleteObject(p.deleteObject);
        }
        _CHDEINIT(fa);
    }
    _FACLOSE(fa);
    return ok;
}

// Renders into a bitmap of the frame's size for the screen.
bool renderToCache(View& v, const BYTE* rec, HDC out, const RECT& frame, GraphicItem& item) {
    LONG w = frame.right - frame.left, h = frame.bottom - frame.top;
    // An empty frame has no bitmap, and the upper limit bounds the memory of one cached picture.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
    HDC mem = CreateCompatibleDC(out);
    // Made from out, not mem: a new memory DC holds a monochrome bitmap, and one compatible with
    // it would be monochrome too.
    HBITMAP bmp = mem ? CreateCompatibleBitmap(out, w, h) : nullptr;
    if (!bmp) {
        if (mem) DeleteDC(mem);
        return false;
    }
    HGDIOBJ old = SelectObject(mem, bmp);
    RECT all{0, 0, w, h};
    // A new bitmap's content is undefined, and a picture needn't cover its whole frame.
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ palette = nullptr;
    bool ok = render(v, rec, mem, all, &palette);
    // The bitmap leaves the DC before it is deleted or kept, since it can be selected in just one
    // DC at a time.
    SelectObject(mem, old);
    DeleteDC(mem);
    if (!ok) {
        DeleteObject(bmp);
        if (palette) DeleteObject(palette);
        return false;
    }
    // From here the item owns the bitmap and the palette, and clearItem deletes them.
    item.kind = GRK_PICTURE;
    item.x = item.y = 0, item.w = w, item.h = h;
    item.bitmap = bmp;
    item.palette = palette;
    item.ready = true;
    return true;
}

void copyCached(HDC dc, const RECT& frame, const GraphicItem& item) {
    int saved = SaveDC(dc);
    // The frame is already in device units, so the mapping is made one to one for the copy.
    SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    SetViewportOrg(dc, 0, 0);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, item.bitmap);
    HPALETTE oldOut = nullptr, oldMem = nullptr;
    // The palette goes into both DCs so that colour indexes mean the same on each side, and it is
    // taken out again before the item can delete it.
    if (item.palette) {
        oldOut = SelectPalette(dc, static_cast<HPALETTE>(item.palette), FALSE);
        RealizePalette(dc);
        oldMem = SelectPalette(mem, static_cast<HPALETTE>(item.palette), FALSE);
        RealizePalette(mem);
    }
    BitBlt(dc, frame.left + item.x, frame.top + item.y, item.w, item.h, mem, 0, 0, SRCCOPY);
    if (item.palette) {
        SelectPalette(mem, oldMem, FALSE);
        SelectPalette(dc, oldOut, FALSE);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    RestoreDC(dc, saved);
}

// Also resets ready and failed, so the next drawing prepares the entry from the start.
void clearItem(GraphicItem& item) {
    if (item.bitmap) DeleteObject(item.bitmap);
    if (item.palette) DeleteObject(item.palette);
    VWFREEOLEOBJECTNP(&item.slot);
    item = GraphicItem{};
}

// Created on first use; emptyGraphics deletes it.
GraphicCache& cacheOf(View& v) {
    if (!v.graphics) v.graphics = new GraphicCache{};
    return *v.graphics;
}

// The entry of `id`, found or taken: a free one, else the least recently used.
GraphicEntry& entryFor(View& v, DWORD id) {
    GraphicCache& c = cacheOf(v);
    // Rises with each request, so a smaller lastUse means longer unused.
    ++c.clock;
    GraphicEntry* pick = nullptr;
    // The search for the id covers the whole cache before a free entry is taken, or a picture
    // could be stored twice.
    for (GraphicEntry& e : c.entries)
        if (e.used && e.id == id) {
            e.lastUse = c.clock;
            return e;
        }
    for (GraphicEntry& e : c.entries)
        if (!e.used) {
            pick = &e;
            break;
        }
    if (!pick) {
        // With last uses 7, 3, 9, 5 and 8 the second entry is given up.
        pick = &c.entries[0];
        for (GraphicEntry& e : c.entries)
            if (e.lastUse < pick->lastUse) pick = &e;
    }
    // Free or taken, the entry starts empty, so nothing of the former picture shows under the new
    // id.
    clearItem(pick->item);
    pick->used = true;
    pick->id = id;
    pick->lastUse = c.clock;
    return *pick;
}

// Copies the data of `f` from its start into `to`, in blocks.
bool copyData(IOFILE f, IOFILE to) {
    if (f->Seek(f, 0, 0) != 0) return false;
    std::vector<BYTE> buf(kCopyBlock);
    for (;;) {
        DWORD got = 0;
        IORESULT r = f->Read(f, buf.data(), kCopyBlock, &got);
        if (got) {
            DWORD put = 0;
            // A partial write, as on a full disk, counts as failure.
            if (to->Write(to, buf.data(), got, &put) != 0 || put != got) return false;
        }
        // A block that isn't full is the end: 70000 bytes come as 32768, 32768 and 4464, and the
        // third read stops the loop.
        if (r == IOERR_EOF || got < kCopyBlock) return true;
        if (r != 0) return false;
    }
}

std::string text(WORD id) {
    char buf[64] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), buf, sizeof buf, 0);
    return buf;
}

}  // namespace

// Gives the rectangle the whole picture would fill so that its uncropped part fits the frame;
// render clips the rest. With a 100 by 100 frame at 0,0, a 200 by 200 picture and 100 cropped on
// the left, the scales are 1 and 0.5, and the result runs from -100 to 100 across and 0 to 100
// down.
RECT graphicViewport(const RECT& frame, const RECT& page, const LONG full[2], const LONG crop[4], BYTE placement) {
    // full[0] width, full[1] height; crop top, left, bottom, right
    double fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    double visW = static_cast<double>(full[0]) - crop[1] - crop[3], visH = static_cast<double>(full[1]) - crop[0] - crop[2];
    // Without usable sizes, or with crops that leave nothing, the crops are ignored and the page
    // takes the whole frame, which also avoids a division by zero.
    bool cropped = full[0] > 0 && full[1] > 0 && visW > 0 && visH > 0;
    double sx = cropped ? fw / visW : 0, sy = cropped ? fh / visH : 0;  // frame units per picture unit
    double vw = cropped ? full[0] * sx : fw, vh = cropped ? full[1] * sy : fh;
    double ox = cropped ? crop[1] * sx : 0, oy = cropped ? crop[0] * sy : 0;
    double pw = page.right - page.left, ph = page.bottom - page.top;
    // Bit 1 keeps the page's proportions by taking the smaller scale. A 400 by 200 page in an
    // uncropped 100 by 100 frame is scaled by 0.25 to 100 by 50.
    if ((placement & 1) && pw > 0 && ph > 0 && vw > 0 && vh > 0) {
        double s = std::min(vw / pw, vh / ph);
        double nw = pw * s, nh = ph * s;
        // the crops keep their share of the picture
        ox = ox * nw / vw, oy = oy * nh / vh;
        vw = nw, vh = nh;
    }
    double left = frame.left - ox, top = frame.top - oy;
    // Bit 2 centres the visible part, not the whole picture. In that example the 50 spare units
    // move the top to 25.
    if (placement & 2) {
        double shownW = cropped ? vw * visW / full[0] : vw, shownH = cropped ? vh * visH / full[1] : vh;
        left += (fw - shownW) / 2;
        top += (fh - shownH) / 2;
    }
    // The cast cuts towards zero, so half is added away from zero first: 2.5 becomes 3 and -2.5
    // becomes -3.
    auto r = [](double x) { return static_cast<LONG>(x < 0 ? x - 0.5 : x + 0.5); };
    return RECT{r(left), r(top), r(left + vw), r(top + vh)};
}

IOFILE openDocumentFile(View& v, const char* path) { return openNamed(v, path); }

Opened::~Opened() {
    // Closed in reverse, because each later object was opened inside an earlier one.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)->Close(*it);
}

IOFILE openSub(IOFILE other, DWORD type, const std::string& name) {
    IOSUBSPEC spec{};
    spec.other = other;
    // A name must leave one byte of the zeroed field as terminator; a longer one is refused rather
    // than cut, since a cut name could open something else.
    if (name.empty() || name.size() >= sizeof spec.name) return nullptr;
    std::memcpy(spec.name, name.data(), name.size());
    IOFILE f = nullptr;
    return IOOPEN(&f, type, &spec, IOF_READ) == 0 ? f : nullptr;
}

namespace {

// Makes the item ready to draw, or failed.
void prepare(View& v, const BYTE* rec, GraphicItem& item, bool screen, HDC dc, const RECT& device) {
    WORD kind = get16(rec + GR_KIND), flags = get16(rec + GR_FLAGS);
    bool throughPicture = isOle(kind) && (flags & GRF_THROUGHPICTURE);
    if (isOle(kind) && !throughPicture) {
        // When the object can't be loaded, its kind has no picture bit, so the item ends as
        // failed.
        if (VWLOADOLEOBJECTNP(&v, const_cast<BYTE*>(rec), &item.slot)) {
            item.kind = 2;
            item.ready = true;
            return;
        }
    }
    if (throughPicture || (kind & GRK_PICTURE)) {
        item.kind = GRK_PICTURE;
        // Only the screen keeps a bitmap. For other output just the kind is set, and drawGraphic
        // renders at each drawing. A failure is remembered, so later drawings show the placeholder
        // without another attempt until the entry is reused or cleared.
        if (screen && !renderToCache(v, rec, dc, device, item)) item.failed = true;
        return;
    }
    item.failed = true;
}

}  // namespace

// Draws one graphic through the view's cache. The result is 0 in every case, as a picture that
// can't be shown is replaced by the placeholder.
LRESULT drawGraphic(View& v, BYTE* rec) {
    if (!rec || !v.de || !v.de->drawInfo || !v.de->drawInfo->outputDC) return 0;
    DEDRAWINFO* d = v.de->drawInfo;
    HDC dc = d->outputDC;
    bool screen = d->outputKind == 2;
    RECT frame = frameOf(rec);
    GraphicEntry& e = entryFor(v, get32(rec + GR_OBJECTID));
    // Computed while the view's mapping is still set. The cached bitmap has this size and
    // copyCached doesn't stretch it, so a change of scale needs emptyGraphics first.
    RECT device = toDevice(dc, frame);
    if (!e.item.failed && !e.item.ready) prepare(v, rec, e.item, screen, dc, device);
    bool drawn = false;
    if (!e.item.failed && e.item.kind == 2) {
        drawn = VWDRAWOLEOBJECTNP(&v, rec, &e.item.slot) != 0;
    } else if (!e.item.failed && e.item.kind == GRK_PICTURE) {
        if (screen && e.item.ready) {
            copyCached(dc, device, e.item);
            drawn = true;
        } else if (!screen) {
            // the printer gets a fresh rendering at its own resolution
            int saved = SaveDC(dc);
            SetMapMode(dc, MM_TEXT);
            SetWindowOrg(dc, 0, 0);
            SetViewportOrg(dc, 0, 0);
            drawn = render(v, rec, dc, device, nullptr);
            RestoreDC(dc, saved);
        }
    }
    // Uses the logical frame, because both drawing paths have restored the DC's mapping by now.
    if (!drawn) placeholder(dc, frame);
    return 0;
}

// Runs an OLE object or hands the host a file with the picture. An OLE kind has no picture bit, so
// an object that can't be activated ends at the next test and nothing is sent.
LRESULT activateGraphic(View& v, BYTE* rec) {
    if (!rec) return 0;
    WORD kind = get16(rec + GR_KIND);
    if (isOle(kind)) {
        cacheOf(v);  // its head keeps the view's OLE state
        OleSlot* slot = takeActivationSlot(v);
        if (slot && VWLOADOLEOBJECTNP(&v, rec, slot) && VWACTIVATEOLEOBJECTNP(&v, rec, slot)) return 0;
    }
    if (!(kind & GRK_PICTURE)) return 0;
    const BYTE* loc = rec + GR_LOCATION;
    VWMEMBERREC m{};
    m.size = sizeof m;
    m.file.size = sizeof m.file;
    m.file.nameGiven = 1;
    std::string path, name;
    HGLOBAL specHandle = nullptr;
    if (get16(loc + LOC_FLAGS) & 1) {
        Opened o;
        if (!resolve(v, loc, o)) return 0;
        // The first object is the named file itself, even when the picture lies in a stream or
        // range within it: the host gets the whole file.
        IOFILE f = o.objects.front();
        char buf[IOPATHMAX] = {};
        if (f->GetInfo(f, IOINFO_PATH, buf) != 0) return 0;
        // Used when the file can't give its spec; otherwise the type comes from there.
        DWORD type = IOTYPE_ANSIPATH;
        if (f->GetInfo(f, IOINFO_SPEC, &specHandle) == 0 && specHandle) {
            if (auto* s = static_cast<const IOSPEC*>(GlobalLock(specHandle))) {
                type = s->type;
                GlobalUnlock(specHandle);
            }
        }
        path = buf;
        name = text(STR_LINKED);
        m.file.specType = type;
        // Left unknown: the record's format describes the picture data, not necessarily the file
        // around it.
        m.file.formatId = 0;
    } else {
        Opened o;
        if (!resolve(v, loc, o)) return 0;
        // Embedded data has no path the host could open, so it is copied to a temporary file.
        IOTEMPSPEC prefix{{'G', 'R', 'A', 'F'}};
        IOFILE t = nullptr;
        if (IOCREATE(&t, IOTYPE_TEMPFILE, &prefix, IOF_READ | IOF_WRITE) != 0) return 0;
        char buf[IOPATHMAX] = {};
        bool ok = t->GetInfo(t, IOINFO_PATH, buf) == 0 && copyData(o.last(), t);
        // Closed before the host is told, so the data is written out and the host can open the
        // path.
        t->Close(t);
        path = buf;
        if (!ok) {
            // Nobody else knows of the file yet, so a failed copy removes it here.
            IOREMOVETEMPFILE(path.c_str());
            return 0;
        }
        name = text(STR_EMBEDDED);
        m.file.specType = IOTYPE_ANSIPATH;
        m.file.formatId = get16(rec + GR_FORMAT);
        // Set for the temporary copy alone; a linked file belongs to the user and must stay.
        m.file.deleteOnClose = 1;
    }
    // Points into a local string, which is valid only during the call below. The message must
    // therefore be sent, not posted.
    m.file.spec = path.data();
    std::strncpy(m.file.displayName, name.c_str(), sizeof m.file.displayName - 1);
    SendMessage(v.hwnd, VWN_VIEWMEMBER, 0, reinterpret_cast<LPARAM>(&m));
    return 0;
}

// Call it when the cached bitmaps no longer fit or the view closes. Items and activations go
// before VWDEINITOLENP, because they may still hold OLE objects, and the cache itself goes last,
// since its head keeps that OLE state.
void emptyGraphics(View& v) {
    if (!v.graphics) return;
    for (GraphicEntry& e : v.graphics->entries) clearItem(e.item);
    freeActivations(v);
    VWDEINITOLENP(v.graphics);
    delete v.graphics;
    v.graphics = nullptr;
}

}  // namespace vw
