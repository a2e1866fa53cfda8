// Metafiles in the standard Windows format: an 18-byte header (METAHEADER), then records of
// a DWORD size in words, a WORD function number and WORD parameters in reverse order of the
// call's arguments, ending with a 3-word record of function 0. Recording DCs keep an object
// table like the player's, so a metafile played onto another recording DC records the same
// bytes. Everything read from outside is bounds-checked record by record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

#include "gdi/internal.h"
#include "win/kernel.h"

namespace win::gdi {

// This is nine 16-bit words, the same size the header states about itself in its second word.
// Object count sits at byte 10 and the first record at byte 18.
constexpr size_t kHeaderBytes = 18;
// A file that opens with this key has a 22-byte placement header in front of the metafile proper;
// GetMetaFile skips it and does not keep it.
constexpr DWORD kPlaceableKey = 0x9AC6CDD7;

// Holds one finished metafile as raw bytes, starting at its header. The bytes come either from
// assemble or from outside data that passed validLength, and playback walks them in place instead
// of building a parsed form.
struct MetaFileObj : Object {
    static constexpr Kind kKind = Kind::MetaFile;
    MetaFileObj() : Object(kKind) {}
    std::vector<uint8_t> bytes;
};

void forgetObject(Object* o);

namespace {
// Holds every recording DC's recorder, so that deleting an object can reach all the tables it
// appears in. The pointers are not owned: a recorder has to be taken out before its DC frees it,
// or metaObjectDeleted would follow a dangling pointer.
std::unordered_set<Recorder*>& recorders() {
    static std::unordered_set<Recorder*> r;
    return r;
}

// Writes the low byte first whatever the host's byte order, so 0x0300 becomes 00 03. get16 is the
// exact inverse.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }

// Finds the table index that playback will use for this object. Objects are matched by serial
// number, and 0 marks a free slot.
int slotOf(Recorder* r, uint64_t serial) {
    for (size_t i = 0; i < r->table.size(); ++i)
        if (r->table[i] == serial) return int(i);
    return -1;
}

// Takes the lowest free slot before growing the table. This must stay in step with putObject,
// because a create record does not state its index: if slots 0 to 2 are in use and 1 is deleted,
// the next object must become 1 both here and in the player.
int newSlot(Recorder* r, uint64_t serial) {
    for (size_t i = 0; i < r->table.size(); ++i)
        if (r->table[i] == 0) {
            r->table[i] = serial;
            return int(i);
        }
    r->table.push_back(serial);
    return int(r->table.size() - 1);
}

// Packs the font into 25 words: five numbers, four words that each hold two byte fields with the
// first in the low byte, and 16 words of face name. logFont unpacks the same layout.
void addLogFont(std::vector<uint16_t>& w, const LOGFONT& lf) {
    for (int v : {lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfOrientation, lf.lfWeight}) w.push_back(uint16_t(v));
    w.push_back(uint16_t(lf.lfItalic | lf.lfUnderline << 8));
    w.push_back(uint16_t(lf.lfStrikeOut | lf.lfCharSet << 8));
    w.push_back(uint16_t(lf.lfOutPrecision | lf.lfClipPrecision << 8));
    w.push_back(uint16_t(lf.lfQuality | lf.lfPitchAndFamily << 8));
    // The cast to uint8_t matters for face names with characters of 0x80 and up: a negative char
    // would otherwise sign-extend and overwrite the other byte of the word.
    for (int i = 0; i < LF_FACESIZE; i += 2)
        w.push_back(uint16_t(uint8_t(lf.lfFaceName[i]) | uint8_t(lf.lfFaceName[i + 1]) << 8));
}

// The 16-bit region object: header, bounding box, then scans of x pairs between counts.
void addRegion(std::vector<uint16_t>& w, const Region& rg) {
    std::vector<std::vector<uint16_t>> scans;
    size_t maxScan = 0;
    // Each pass gathers one band, a run of neighbouring rectangles with equal top and bottom. It
    // relies on the region keeping such rectangles next to each other; the first rectangle always
    // matches itself, so i always advances.
    for (size_t i = 0; i < rg.rects.size();) {
        const RECT& first = rg.rects[i];
        std::vector<uint16_t> xs;
        size_t j = i;
        while (j < rg.rects.size() && rg.rects[j].top == first.top && rg.rects[j].bottom == first.bottom) {
            xs.push_back(uint16_t(rg.rects[j].left));
            xs.push_back(uint16_t(rg.rects[j].right));
            ++j;
        }
        // A scan is the count of x values, top, bottom, the x values, and the count again. Two
        // rectangles on one band give a count of 4 and a scan of 3 + 4 + 1 = 8 words.
        std::vector<uint16_t> scan{uint16_t(xs.size()), uint16_t(first.top), uint16_t(first.bottom)};
        scan.insert(scan.end(), xs.begin(), xs.end());
        scan.push_back(uint16_t(xs.size()));
        maxScan = std::max(maxScan, xs.size() / 2);
        scans.push_back(std::move(scan));
        i = j;
    }
    // The fixed part is 11 words, or 22 bytes. A region of one rectangle adds a scan of 6 words,
    // which makes 34 bytes in all.
    size_t bytes = 22;
    for (auto& s : scans) bytes += s.size() * 2;
    RECT b = rg.box();
    // regionOf depends on two positions here: the scan count is word 5 and the first scan begins
    // at word 11.
    w.insert(w.end(), {0, 6, 0, 0, uint16_t(bytes), uint16_t(scans.size()), uint16_t(maxScan), uint16_t(b.left),
                       uint16_t(b.top), uint16_t(b.right), uint16_t(b.bottom)});
    for (auto& s : scans) w.insert(w.end(), s.begin(), s.end());
}

// Writes the record that makes the player build an equal object. It does not touch the table;
// metaSlotFor assigns the slot right after, in the same order in which the player will fill its
// own.
void recordCreate(Recorder* r, Object* o) {
    std::vector<uint16_t> w;
    WORD fn = 0;
    switch (o->kind) {
    case Kind::Pen: {
        auto& lp = static_cast<PenObj*>(o)->lp;
        fn = META_CREATEPENINDIRECT;
        w = {uint16_t(lp.lopnStyle), uint16_t(lp.lopnWidth.x), uint16_t(lp.lopnWidth.y), uint16_t(lp.lopnColor),
             uint16_t(lp.lopnColor >> 16)};
        break;
    }
    case Kind::Brush: {
        auto* b = static_cast<BrushObj*>(o);
        // Pattern brushes carry their pixels as a packed DIB after the style and colour usage
        // words, because a bitmap handle would mean nothing when the metafile is played elsewhere.
        if (b->lb.lbStyle == BS_PATTERN || b->lb.lbStyle == BS_DIBPATTERN) {
            fn = META_DIBCREATEPATTERNBRUSH;
            w = {uint16_t(b->lb.lbStyle), uint16_t(b->lb.lbStyle == BS_PATTERN ? DIB_RGB_COLORS : b->dibUsage)};
            metaAppendDIB(w, b->dib);
        } else {
            fn = META_CREATEBRUSHINDIRECT;
            w = {uint16_t(b->lb.lbStyle), uint16_t(b->lb.lbColor), uint16_t(b->lb.lbColor >> 16), uint16_t(b->lb.lbHatch)};
        }
        break;
    }
    case Kind::Font:
        fn = META_CREATEFONTINDIRECT;
        addLogFont(w, static_cast<FontObj*>(o)->lf);
        break;
    case Kind::Palette: {
        auto& e = static_cast<PaletteObj*>(o)->entries;
        fn = META_CREATEPALETTE;
        // The version word comes first, then the entry count, then two words per entry. The player
        // reads the count from word 1 and the entries from word 2 on.
        w = {0x300, uint16_t(e.size())};
        for (auto& x : e) w.push_back(uint16_t(x.peRed | x.peGreen << 8)), w.push_back(uint16_t(x.peBlue | x.peFlags << 8));
        break;
    }
    case Kind::Region:
        fn = META_CREATEREGION;
        addRegion(w, static_cast<RegionObj*>(o)->rgn);
        break;
    default: return;
    }
    metaRecordWords(r, fn, w);
}
}  // namespace

Recorder* recorderOf(HDC h) {
    DC* dc = dcOf(h);
    return dc ? dc->meta.get() : nullptr;
}

// Every record goes through here, which keeps maxRecord right for the header. The size counts its
// own two words and the function word, so a LineTo with two parameters has size 5.
void metaRecordWords(Recorder* r, WORD fn, const std::vector<uint16_t>& p) {
    DWORD size = DWORD(3 + p.size());
    r->words.push_back(uint16_t(size));
    r->words.push_back(uint16_t(size >> 16));
    r->words.push_back(fn);
    r->words.insert(r->words.end(), p.begin(), p.end());
    r->maxRecord = std::max(r->maxRecord, size);
}

// Each value is cut to 16 bits, so -1 is stored as 0xFFFF and comes back as -1 through Params::s.
// Callers pass the parameters already reversed and split 32-bit values into two words, low word
// first.
void metaRecord(Recorder* r, WORD fn, std::initializer_list<int> words) {
    std::vector<uint16_t> p;
    for (int v : words) p.push_back(uint16_t(v));
    metaRecordWords(r, fn, p);
}

// A last odd byte gets a zero high byte, since records are made of whole words: 5 bytes become 3
// words.
void metaAppendDIB(std::vector<uint16_t>& w, const std::vector<uint8_t>& dib) {
    for (size_t i = 0; i < dib.size(); i += 2) w.push_back(uint16_t(dib[i] | (i + 1 < dib.size() ? dib[i + 1] << 8 : 0)));
}

// Creates an object in the metafile only when it is first needed; later uses find its slot and
// write nothing. The create record must come before the caller's record that names the slot.
int metaSlotFor(Recorder* r, Object* o) {
    int slot = slotOf(r, o->serial);
    if (slot < 0) {
        recordCreate(r, o);
        slot = newSlot(r, o->serial);
    }
    return slot;
}

// Selecting a region that is not in the table writes three records: create, select and delete.
// Since its slot is freed at once, a later selection writes the region again with the shape it has
// by then.
void metaSelect(Recorder* r, Object* o) {
    int slot = metaSlotFor(r, o);
    WORD fn = o->kind == Kind::Palette ? META_SELECTPALETTE : o->kind == Kind::Region ? META_SELECTCLIPREGION : META_SELECTOBJECT;
    metaRecord(r, fn, {slot});
    // A region is copied when selected; the table keeps no claim on it.
    if (o->kind == Kind::Region) {
        metaRecord(r, META_DELETEOBJECT, {slot});
        r->table[size_t(slot)] = 0;
    }
}

// Each recorder that knows the object gets a delete record and a free slot, so the player frees
// the same index at the same point and both tables go on handing out equal numbers. Recorders that
// never used it are left alone.
void metaObjectDeleted(Object* o) {
    for (Recorder* r : recorders()) {
        int slot = slotOf(r, o->serial);
        if (slot < 0) continue;
        metaRecord(r, META_DELETEOBJECT, {slot});
        r->table[size_t(slot)] = 0;
    }
}

namespace {
std::vector<uint8_t> assemble(Recorder* r, WORD type) {
    std::vector<uint8_t> b;
    // Counted in words: 9 of header, the records, and 3 for the end record. A recording with no
    // calls has 12 words, or 24 bytes.
    DWORD total = DWORD(9 + r->words.size() + 3);
    put16(b, type);
    put16(b, 9);
    put16(b, 0x0300);
    put32(b, total);
    // This is the highest number of slots ever in use at once, not the number still alive, because
    // freed slots are set to 0 and stay in the table. The player sizes its handle table from it.
    put16(b, uint16_t(r->table.size()));
    put32(b, r->maxRecord);
    put16(b, 0);
    for (uint16_t w : r->words) put16(b, w);
    put32(b, 3);
    put16(b, 0);
    return b;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, since buffered data may only fail to reach the disk at that point.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}

// Takes over the bytes without checking them, so callers with outside data run validLength first.
HMETAFILE newMetaFile(std::vector<uint8_t> bytes) {
    auto* m = new MetaFileObj;
    m->bytes = std::move(bytes);
    return handle<HMETAFILE>(m);
}

// Checks a header and returns the byte length of the metafile proper (0 when invalid).
size_t validLength(const uint8_t* p, size_t n) {
    if (n < kHeaderBytes) return 0;
    WORD type = get16(p), hsize = get16(p + 2), version = get16(p + 4);
    if ((type != 1 && type != 2) || hsize != 9 || (version != 0x0100 && version != 0x0300)) return 0;
    // The doubling is done in 64 bits so that a large stated size cannot wrap. The result is cut
    // to the bytes present, so a truncated file is accepted here and walk finds the broken record
    // later; a stated size of 0 gives 0, which means invalid.
    uint64_t words = get32(p + 6);
    return size_t(std::min<uint64_t>(words * 2, n));
}
}  // namespace

}  // namespace win::gdi

using namespace win::gdi;

// ---------------------------------------------------------------- recording
HDC CreateMetaFile(LPCSTR file) {
    auto* dc = new DC;
    dc->type = DCType::Meta;
    resetState(dc);
    dc->meta = std::make_unique<Recorder>();
    if (file) dc->meta->file = file;
    recorders().insert(dc->meta.get());
    return handle<HDC>(dc);
}

// Ends the recording and uses up the DC, even when writing the file then fails and null is
// returned. A disk metafile is also kept in memory, so the returned handle plays without reading
// the file.
HMETAFILE CloseMetaFile(HDC hdc) {
    DC* dc = dcOf(hdc);
    if (!dc || !dc->meta) return nullptr;
    Recorder* r = dc->meta.get();
    bool disk = !r->file.empty();
    // The bytes and the path are copied out before the DC is deleted, because the DC owns the
    // recorder that holds both.
    std::vector<uint8_t> bytes = assemble(r, disk ? 2 : 1);
    std::string file = r->file;
    recorders().erase(r);
    delete dc;
    if (disk && !writeFile(file, bytes)) return nullptr;
    return newMetaFile(std::move(bytes));
}

namespace win::gdi {
// A recording DC deleted without CloseMetaFile leaves no recorder behind.
void metaForget(Recorder* r) { recorders().erase(r); }
}  // namespace win::gdi

BOOL DeleteMetaFile(HMETAFILE mf) {
    auto* m = as<MetaFileObj>(mf);
    if (!m) return FALSE;
    delete m;
    return TRUE;
}

HMETAFILE GetMetaFile(LPCSTR file) {
    if (!file) return nullptr;
    FILE* f = std::fopen(file, "rb");
    if (!f) return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
        // Stops reading once more than 2 GB has been collected, which bounds the memory a huge
        // file can take.
        if (bytes.size() > (size_t(1) << 31)) break;
    }
    std::fclose(f);
    size_t off = 0;
    if (bytes.size() >= 22 && get32(bytes.data()) == kPlaceableKey) off = 22;
    // Bytes after the length stated in the header are dropped, and a wrong header gives a null
    // handle.
    size_t len = validLength(bytes.data() + off, bytes.size() - off);
    if (!len) return nullptr;
    return newMetaFile(std::vector<uint8_t>(bytes.begin() + ptrdiff_t(off), bytes.begin() + ptrdiff_t(off + len)));
}

HMETAFILE CopyMetaFile(HMETAFILE mf, LPCSTR file) {
    auto* m = as<MetaFileObj>(mf);
    if (!m) return nullptr;
    std::vector<uint8_t> bytes = m->bytes;
    // Only the low byte of the type word changes: 1 for memory, 2 for disk. The high byte is
    // already 0, as no other types get past validLength or come out of assemble.
    if (bytes.size() >= 2) bytes[0] = file ? 2 : 1;
    if (file && !writeFile(file, bytes)) return nullptr;
    return newMetaFile(std::move(bytes));
}

// With a null buffer it returns the size needed. Otherwise it copies at most size bytes and
// returns how many, so a short buffer gets only the start of the metafile.
UINT GetMetaFileBitsEx(HMETAFILE mf, UINT size, void* buf) {
    auto* m = as<MetaFileObj>(mf);
    if (!m) return 0;
    if (!buf) return UINT(m->bytes.size());
    UINT n = std::min<UINT>(size, UINT(m->bytes.size()));
    std::memcpy(buf, m->bytes.data(), n);
    return n;
}

HMETAFILE SetMetaFileBitsEx(UINT size, const void* bytes) {
    if (!bytes) return nullptr;
    auto* p = static_cast<const uint8_t*>(bytes);
    size_t len = validLength(p, size);
    if (!len) return nullptr;
    return newMetaFile(std::vector<uint8_t>(p, p + len));
}

// Turns the metafile into a global memory block. On success the metafile handle is gone and the
// caller owns the block; when null is returned the metafile still exists.
HGLOBAL GetMetaFileBits(HMETAFILE mf) {
    auto* m = as<MetaFileObj>(mf);
    if (!m) return nullptr;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(m->bytes.size()));
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) return nullptr;
    std::memcpy(p, m->bytes.data(), m->bytes.size());
    GlobalUnlock(h);
    delete m;
    return h;
}

// The reverse of GetMetaFileBits: on success the block is freed and the new handle replaces it,
// while on failure the caller still owns the block. The block may be larger than the metafile, as
// validLength cuts the copy to the stated length.
HMETAFILE SetMetaFileBits(HGLOBAL h) {
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) return nullptr;
    HMETAFILE mf = SetMetaFileBitsEx(GlobalSize(h), p);
    GlobalUnlock(h);
    if (mf) GlobalFree(h);
    return mf;
}

// ---------------------------------------------------------------- playing
namespace {

// A view of one record's parameters, without its size and function words. It owns nothing and
// lives only as long as the record's bytes. Words past the end read as 0, so play can read fixed
// positions from a short record.
struct Params {
    const uint8_t* p;
    size_t n;  // words
    // Coordinates and counts need different readings of the same word: 0xFFFF is -1 here and 65535
    // through u.
    int s(size_t i) const { return i < n ? int(int16_t(get16(p + i * 2))) : 0; }
    unsigned u(size_t i) const { return i < n ? get16(p + i * 2) : 0u; }
    DWORD d(size_t i) const { return DWORD(u(i)) | DWORD(u(i + 1)) << 16; }
    // This pointer is not checked against the record's length; use it together with bytesFrom,
    // which gives the bytes left from the same word.
    const uint8_t* bytes(size_t i) const { return p + i * 2; }
    size_t bytesFrom(size_t i) const { return i < n ? (n - i) * 2 : 0; }
};

// Puts a new object in the first empty slot, the rule newSlot follows while recording. Ownership
// passes to the table.
void putObject(HANDLETABLE* t, UINT objects, HGDIOBJ o) {
    for (UINT i = 0; i < objects; ++i)
        if (!t->objectHandle[i]) {
            t->objectHandle[i] = o;
            return;
        }
    // No free slot: the metafile's object count was wrong; the object is dropped.
    DeleteObject(o);
}

HGDIOBJ slot(HANDLETABLE* t, UINT objects, unsigned i) { return i < objects ? t->objectHandle[i] : nullptr; }

// Points are stored as x then y, in plain order. A pair that would run past the record ends the
// list, so a count of 5 with words for only 3 points gives 3.
std::vector<POINT> points(const Params& a, size_t from, size_t count) {
    std::vector<POINT> pts;
    for (size_t i = 0; i < count && from + 2 * i + 1 < a.n; ++i) pts.push_back({a.s(from + 2 * i), a.s(from + 2 * i + 1)});
    return pts;
}

LOGFONT logFont(const Params& a) {
    LOGFONT lf{};
    lf.lfHeight = a.s(0);
    lf.lfWidth = a.s(1);
    lf.lfEscapement = a.s(2);
    lf.lfOrientation = a.s(3);
    lf.lfWeight = a.s(4);
    lf.lfItalic = BYTE(a.u(5)), lf.lfUnderline = BYTE(a.u(5) >> 8);
    lf.lfStrikeOut = BYTE(a.u(6)), lf.lfCharSet = BYTE(a.u(6) >> 8);
    lf.lfOutPrecision = BYTE(a.u(7)), lf.lfClipPrecision = BYTE(a.u(7) >> 8);
    lf.lfQuality = BYTE(a.u(8)), lf.lfPitchAndFamily = BYTE(a.u(8) >> 8);
    // At most 31 bytes of the name are copied, fewer if the record ends early, and the last byte
    // is set to 0 so the name is always terminated.
    size_t avail = a.bytesFrom(9);
    std::memcpy(lf.lfFaceName, a.bytes(9), std::min<size_t>(avail, LF_FACESIZE - 1));
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return lf;
}

HRGN regionOf(const Params& a) {
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // Word 5 is the scan count and the scans start at word 11, as addRegion writes them. The size
    // and bounding box in between are not used.
    size_t scans = a.u(5), pos = 11;
    for (size_t k = 0; k < scans && pos + 2 < a.n; ++k) {
        size_t count = a.u(pos);
        int top = a.s(pos + 1), bottom = a.s(pos + 2);
        // A scan whose x values or closing count would lie past the record ends the loop, and the
        // region built so far is kept.
        if (pos + 3 + count + 1 > a.n) break;
        for (size_t i = 0; i + 1 < count; i += 2) {
            HRGN r = CreateRectRgn(a.s(pos + 3 + i), top, a.s(pos + 4 + i), bottom);
            CombineRgn(rgn, rgn, r, RGN_OR);
            DeleteObject(r);
        }
        // Steps over the count, top and bottom, the x values and the closing count: a scan with 2
        // x values moves on by 6 words.
        pos += 3 + count + 1;
    }
    return rgn;
}

std::string textAt(const Params& a, size_t from, size_t n) {
    n = std::min(n, a.bytesFrom(from));
    return std::string(reinterpret_cast<const char*>(a.bytes(from)), n);
}

// Plays a DIB carried by a blit record from word `from`.
void playDIB(HDC hdc, const Params& a, size_t from, int x, int y, int w, int h, int xs, int ys, int ws, int hs,
             UINT usage, DWORD rop) {
    const uint8_t* dib = a.bytes(from);
    PackedDIB d;
    if (!decodePackedDIBBounded(dib, a.bytesFrom(from), usage, dcOf(hdc), &d)) return;
    // Source y in the record counts from the top; StretchDIBits counts from the bottom.
    int ysb = d.bottomUp ? d.h - ys - hs : ys;
    StretchDIBits(hdc, x, y, w, h, xs, ysb, ws, hs, dib + d.headerBytes, reinterpret_cast<const BITMAPINFO*>(dib), usage, rop);
}

// Escapes from a metafile: only those that carry plain data. Job control (STARTDOC,
// NEWFRAME, ENDDOC, ABORTDOC, NEXTBAND) belongs to the program printing, and SETABORTPROC
// would take a routine address from the file's bytes: those are never played.
void playEscape(HDC hdc, const Params& a) {
    if (a.n < 2) return;
    int escape = a.u(0);
    // Word 1 is a byte count from the file, so it is limited to the bytes that follow in the
    // record.
    size_t count = std::min<size_t>(a.u(1), a.bytesFrom(2));
    const uint8_t* in = a.bytes(2);
    switch (escape) {
    case DRAWPATTERNRECT: {
        if (count < 12) return;
        auto w = [&](size_t i) { return int16_t(in[i] | in[i + 1] << 8); };
        // The record holds six 16-bit values in 12 bytes. They are widened into the struct field
        // by field because its rectangle uses larger members, so the bytes cannot be passed on as
        // they are.
        DRAWPATRECT r{{w(0), w(2)}, {w(4), w(6)}, WORD(w(8)), WORD(w(10))};
        Escape(hdc, DRAWPATTERNRECT, sizeof r, &r, nullptr);
        return;
    }
    case ENABLEPAIRKERNING:
    case SETCOPYCOUNT:
        if (count >= 2) Escape(hdc, escape, 2, in, nullptr);
        return;
    default: return;
    }
}

// Carries out one record by calling the matching GDI function, so on a recording DC the call is
// recorded anew. Most cases index downwards because the parameters are stored last first: MoveTo
// takes x from word 1 and y from word 0. A 32-bit colour or raster operation takes two words.
// Unknown functions are ignored.
void play(HDC hdc, HANDLETABLE* t, UINT objects, WORD fn, const Params& a) {
    switch (fn) {
    case META_SETBKCOLOR: SetBkColor(hdc, a.d(0)); break;
    case META_SETBKMODE: SetBkMode(hdc, a.s(0)); break;
    case META_SETMAPMODE: SetMapMode(hdc, a.s(0)); break;
    case META_SETROP2: SetROP2(hdc, a.s(0)); break;
    case META_SETPOLYFILLMODE: SetPolyFillMode(hdc, a.s(0)); break;
    case META_SETSTRETCHBLTMODE: SetStretchBltMode(hdc, a.s(0)); break;
    case META_SETTEXTCHAREXTRA: SetTextCharacterExtra(hdc, a.s(0)); break;
    case META_SETTEXTCOLOR: SetTextColor(hdc, a.d(0)); break;
    case META_SETTEXTJUSTIFICATION: SetTextJustification(hdc, a.s(1), a.s(0)); break;
    case META_SETTEXTALIGN: SetTextAlign(hdc, a.u(0)); break;
    case META_SETWINDOWORG: SetWindowOrg(hdc, a.s(1), a.s(0)); break;
    case META_SETWINDOWEXT: SetWindowExt(hdc, a.s(1), a.s(0)); break;
    case META_SETVIEWPORTORG: SetViewportOrg(hdc, a.s(1), a.s(0)); break;
    case META_SETVIEWPORTEXT: SetViewportExt(hdc, a.s(1), a.s(0)); break;
    case META_OFFSETWINDOWORG: OffsetWindowOrg(hdc, a.s(1), a.s(0)); break;
    case META_OFFSETVIEWPORTORG: OffsetViewportOrg(hdc, a.s(1), a.s(0)); break;
    case META_SCALEWINDOWEXT: ScaleWindowExt(hdc, a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_SCALEVIEWPORTEXT: ScaleViewportExt(hdc, a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_LINETO: LineTo(hdc, a.s(1), a.s(0)); break;
    case META_MOVETO: MoveTo(hdc, a.s(1), a.s(0)); break;
    case META_EXCLUDECLIPRECT: ExcludeClipRect(hdc, a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_INTERSECTCLIPRECT: IntersectClipRect(hdc, a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_OFFSETCLIPRGN: OffsetClipRgn(hdc, a.s(1), a.s(0)); break;
    case META_ARC: Arc(hdc, a.s(7), a.s(6), a.s(5), a.s(4), a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_CHORD: Chord(hdc, a.s(7), a.s(6), a.s(5), a.s(4), a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_PIE: Pie(hdc, a.s(7), a.s(6), a.s(5), a.s(4), a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_ELLIPSE: Ellipse(hdc, a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_RECTANGLE: Rectangle(hdc, a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_ROUNDRECT: RoundRect(hdc, a.s(5), a.s(4), a.s(3), a.s(2), a.s(1), a.s(0)); break;
    case META_PATBLT: PatBlt(hdc, a.s(5), a.s(4), a.s(3), a.s(2), a.d(0)); break;
    case META_SAVEDC: SaveDC(hdc); break;
    case META_RESTOREDC: RestoreDC(hdc, a.s(0)); break;
    case META_SETPIXEL: SetPixel(hdc, a.s(3), a.s(2), a.d(0)); break;
    case META_TEXTOUT: {
        // The text is padded to whole words, and y and x follow it. With n = 5 the text fills
        // words 1 to 3, y is word 4 and x is word 5, so at least 6 words are needed.
        size_t n = a.u(0), after = 1 + (n + 1) / 2;
        if (after + 1 >= a.n) break;
        TextOut(hdc, a.s(after + 1), a.s(after), textAt(a, 1, n).c_str(), int(std::min(n, a.bytesFrom(1))));
        break;
    }
    case META_EXTTEXTOUT: {
        size_t n = a.u(2);
        UINT opts = a.u(3);
        size_t pos = 4;
        RECT rc{};
        // The four rectangle words are present only when one of these two options is set, and then
        // the text starts at word 8 instead of word 4.
        bool hasRect = (opts & (ETO_OPAQUE | ETO_CLIPPED)) && a.n >= 8;
        if (hasRect) rc = {a.s(4), a.s(5), a.s(6), a.s(7)}, pos = 8;
        std::string s = textAt(a, pos, n);
        pos += (n + 1) / 2;
        std::vector<int> dx;
        // Character spacing is optional and recognised by length alone. Without a rectangle, 5
        // characters end at word 6 and the spacing fills words 7 to 11, so it is read only if the
        // record has 12 words.
        if (a.n >= pos + n)
            for (size_t i = 0; i < n; ++i) dx.push_back(a.s(pos + i));
        ExtTextOut(hdc, a.s(1), a.s(0), opts, hasRect ? &rc : nullptr, s.data(), UINT(s.size()),
                   dx.size() == s.size() && !dx.empty() ? dx.data() : nullptr);
        break;
    }
    case META_POLYGON: {
        auto pts = points(a, 1, a.u(0));
        if (!pts.empty()) Polygon(hdc, pts.data(), int(pts.size()));
        break;
    }
    case META_POLYLINE: {
        auto pts = points(a, 1, a.u(0));
        if (!pts.empty()) Polyline(hdc, pts.data(), int(pts.size()));
        break;
    }
    case META_POLYPOLYGON: {
        size_t polys = a.u(0), total = 0;
        if (1 + polys > a.n) break;
        std::vector<int> counts;
        for (size_t i = 0; i < polys; ++i) counts.push_back(int(a.u(1 + i))), total += a.u(1 + i);
        auto pts = points(a, 1 + polys, total);
        // Unlike a single polygon, this is dropped when points are missing, because the counts
        // would then reach past the end of the point array.
        if (pts.size() == total && polys) PolyPolygon(hdc, pts.data(), counts.data(), int(polys));
        break;
    }
    case META_SELECTOBJECT:
    case META_SELECTPALETTE: {
        HGDIOBJ o = slot(t, objects, a.u(0));
        if (!o) break;
        // The object's real type decides which call is used, not the record's function number.
        if (GetObjectType(o) == OBJ_PAL) SelectPalette(hdc, static_cast<HPALETTE>(o), FALSE);
        else SelectObject(hdc, o);
        break;
    }
    case META_SELECTCLIPREGION: {
        HGDIOBJ o = slot(t, objects, a.u(0));
        // An empty slot, an index out of range or an object that is not a region passes null,
        // which removes the clip region.
        SelectClipRgn(hdc, GetObjectType(o) == OBJ_REGION ? static_cast<HRGN>(o) : nullptr);
        break;
    }
    case META_REALIZEPALETTE: RealizePalette(hdc); break;
    case META_DELETEOBJECT: {
        unsigned i = a.u(0);
        HGDIOBJ o = slot(t, objects, i);
        if (!o) break;
        // If DeleteObject refuses, the object is detached with forgetObject and freed directly.
        // The slot is emptied either way, so the next create record can take it, as it did while
        // recording.
        if (!DeleteObject(o)) {
            forgetObject(lookup(o));
            delete lookup(o);
        }
        t->objectHandle[i] = nullptr;
        break;
    }
    case META_CREATEPENINDIRECT: {
        LOGPEN lp{UINT(a.u(0)), {a.s(1), a.s(2)}, a.d(3)};
        putObject(t, objects, CreatePenIndirect(&lp));
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        LOGBRUSH lb{UINT(a.u(0)), a.d(1), intptr_t(a.u(3))};
        // For the pattern styles the hatch field would be taken as a handle, and a number from the
        // file is not one. These get a grey brush instead.
        HBRUSH b = lb.lbStyle == BS_PATTERN || lb.lbStyle == BS_DIBPATTERN ? nullptr : CreateBrushIndirect(&lb);
        // A null here would leave the slot empty, the next created object would take it, and later
        // records would select the wrong objects. The substitute brush keeps the numbering right.
        putObject(t, objects, b ? b : CreateSolidBrush(RGB(0x80, 0x80, 0x80)));
        break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
        PackedDIB d;
        UINT usage = a.u(1) == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
        HBRUSH b = nullptr;
        // The DIB is checked against the bytes left in the record before its pointer is handed to
        // calls that take no length.
        if (decodePackedDIBBounded(a.bytes(2), a.bytesFrom(2), usage, dcOf(hdc), &d)) {
            if (a.u(0) == BS_PATTERN) {
                // A one-bit DIB stays monochrome and other depths become 24-bit. The bitmap is
                // only needed to make the brush, so it is deleted right after.
                HBITMAP bm = CreateBitmap(d.w, d.h, 1, d.bitsPixel == 1 ? 1 : 24, nullptr);
                SetDIBits(hdc, bm, 0, UINT(d.h), a.bytes(2) + d.headerBytes, reinterpret_cast<const BITMAPINFO*>(a.bytes(2)), usage);
                b = CreatePatternBrush(bm);
                DeleteObject(bm);
            } else {
                b = CreateDIBPatternBrushPt(a.bytes(2), usage);
            }
        }
        putObject(t, objects, b ? b : CreateSolidBrush(RGB(0x80, 0x80, 0x80)));
        break;
    }
    case META_CREATEPATTERNBRUSH: putObject(t, objects, CreateSolidBrush(RGB(0x80, 0x80, 0x80))); break;
    case META_CREATEFONTINDIRECT: {
        LOGFONT lf = logFont(a);
        putObject(t, objects, CreateFontIndirect(&lf));
        break;
    }
    case META_CREATEPALETTE: {
        // The stated count is limited to the entries present: a record of 10 words that claims 256
        // entries yields (10 - 2) / 2 = 4.
        size_t n = std::min<size_t>(a.u(1), a.n >= 2 ? (a.n - 2) / 2 : 0);
        std::vector<uint8_t> buf(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        // With no entries the count is set to 1, which fits because LOGPALETTE already has room
        // for one entry, and the buffer starts zeroed.
        lp->palNumEntries = WORD(n ? n : 1);
        for (size_t i = 0; i < n; ++i)
            lp->palPalEntry[i] = {BYTE(a.u(2 + 2 * i)), BYTE(a.u(2 + 2 * i) >> 8), BYTE(a.u(3 + 2 * i)), BYTE(a.u(3 + 2 * i) >> 8)};
        putObject(t, objects, CreatePalette(lp));
        break;
    }
    case META_CREATEREGION: putObject(t, objects, regionOf(a)); break;
    case META_FILLREGION: {
        HGDIOBJ r = slot(t, objects, a.u(1)), b = slot(t, objects, a.u(0));
        if (r && b) FillRgn(hdc, static_cast<HRGN>(r), static_cast<HBRUSH>(b));
        break;
    }
    case META_FRAMEREGION: {
        HGDIOBJ r = slot(t, objects, a.u(3)), b = slot(t, objects, a.u(2));
        if (r && b) FrameRgn(hdc, static_cast<HRGN>(r), static_cast<HBRUSH>(b), a.s(1), a.s(0));
        break;
    }
    case META_INVERTREGION:
        if (HGDIOBJ r = slot(t, objects, a.u(0))) InvertRgn(hdc, static_cast<HRGN>(r));
        break;
    case META_PAINTREGION:
        if (HGDIOBJ r = slot(t, objects, a.u(0))) PaintRgn(hdc, static_cast<HRGN>(r));
        break;
    case META_DIBBITBLT:
        // The length tells the two forms apart: 8 words carry no bitmap and become a PatBlt, while
        // longer records have a DIB from word 8. The destination size is passed as the source size
        // too, since this record does not scale.
        if (a.n == 8) PatBlt(hdc, a.s(7), a.s(6), a.s(5), a.s(4), a.d(0));
        else if (a.n > 8) playDIB(hdc, a, 8, a.s(7), a.s(6), a.s(5), a.s(4), a.s(3), a.s(2), a.s(5), a.s(4), DIB_RGB_COLORS, a.d(0));
        break;
    case META_DIBSTRETCHBLT:
        if (a.n == 10) PatBlt(hdc, a.s(9), a.s(8), a.s(7), a.s(6), a.d(0));
        else if (a.n > 10)
            playDIB(hdc, a, 10, a.s(9), a.s(8), a.s(7), a.s(6), a.s(5), a.s(4), a.s(3), a.s(2), DIB_RGB_COLORS, a.d(0));
        break;
    case META_STRETCHDIB:
        if (a.n > 11)
            playDIB(hdc, a, 11, a.s(10), a.s(9), a.s(8), a.s(7), a.s(6), a.s(5), a.s(4), a.s(3),
                    a.u(2) == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS, a.d(0));
        break;
    case META_SETDIBTODEV: {
        if (a.n <= 9) break;
        const uint8_t* dib = a.bytes(9);
        size_t header = 0;
        UINT usage = a.u(0) == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
        // The record carries only the scan lines it sets: check the header alone here.
        BITMAPINFOHEADER bh;
        if (a.bytesFrom(9) < sizeof bh) break;
        std::memcpy(&bh, dib, sizeof bh);
        int full = bh.biHeight;
        UINT lines = a.u(1);
        if (bh.biWidth <= 0 || bh.biBitCount == 0 || bh.biBitCount > 32 || lines > 32767) break;
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
        // gives 16 bytes.
        size_t rowBytes = ((size_t(bh.biWidth) * bh.biBitCount + 31) / 32) * 4;
        // A used-colour count of 0 means the full table for that depth. An 8-bit DIB with a
        // 40-byte header and RGB colours then has its bits at 40 + 256 * 4 = 1064.
        size_t colors = bh.biBitCount <= 8 ? (bh.biClrUsed ? bh.biClrUsed : (1u << bh.biBitCount)) : 0;
        header = bh.biSize + colors * (usage == DIB_PAL_COLORS ? 2 : 4) + (bh.biCompression == BI_BITFIELDS ? 12 : 0);
        // Compressed bits are as long as the header says; they must lie in the record too.
        bool rle = bh.biCompression == BI_RLE8 || bh.biCompression == BI_RLE4;
        size_t need = rle ? size_t(bh.biSizeImage) : rowBytes * lines;
        // The header is compared first so that the subtraction after it cannot wrap below zero.
        if (bh.biSize < sizeof bh || header > a.bytesFrom(9) || need > a.bytesFrom(9) - header) break;
        (void)full;
        SetDIBitsToDevice(hdc, a.s(8), a.s(7), a.s(6), a.s(5), a.s(4), a.s(3), a.u(2), lines, dib + header,
                          reinterpret_cast<const BITMAPINFO*>(dib), usage);
        break;
    }
    case META_FLOODFILL: FloodFill(hdc, a.s(3), a.s(2), a.d(0)); break;
    case META_EXTFLOODFILL: ExtFloodFill(hdc, a.s(4), a.s(3), a.d(1), a.u(0)); break;
    case META_SETPALENTRIES:
    case META_ANIMATEPALETTE: {
        // start, count, then the entries as words (red | green << 8, blue | flags << 8).
        DC* dc = dcOf(hdc);
        // These records name no table slot: they act on the palette now selected in the DC and do
        // nothing if there is none.
        if (!dc || !dc->st.palette || a.n < 2) break;
        size_t n = std::min<size_t>(a.u(1), (a.n - 2) / 2);
        std::vector<PALETTEENTRY> e(n);
        for (size_t i = 0; i < n; ++i)
            e[i] = {BYTE(a.u(2 + 2 * i)), BYTE(a.u(2 + 2 * i) >> 8), BYTE(a.u(3 + 2 * i)), BYTE(a.u(3 + 2 * i) >> 8)};
        HPALETTE pal = handle<HPALETTE>(dc->st.palette);
        if (fn == META_SETPALENTRIES) SetPaletteEntries(pal, a.u(0), UINT(n), e.data());
        else AnimatePalette(pal, a.u(0), UINT(n), e.data());
        break;
    }
    case META_RESIZEPALETTE:
        if (DC* dc = dcOf(hdc); dc && dc->st.palette) ResizePalette(handle<HPALETTE>(dc->st.palette), a.u(0));
        break;
    case META_ESCAPE: playEscape(hdc, a); break;
    default: break;
    }
}

// Record functions that re-record verbatim on a recording DC: their pixels are in the record.
bool verbatim(WORD fn) { return fn == META_DIBBITBLT || fn == META_DIBSTRETCHBLT; }

// Owns the handle table for one playback. The constructor saves the DC's state, and the destructor
// deletes the objects the metafile left behind, however playback ended.
struct Player {
    HDC hdc;
    std::vector<HGDIOBJ> handles;
    DCState saved;
    bool raster;
    // The table has at least one slot, even if the header states none, so that table() has real
    // storage to point to.
    explicit Player(HDC h, size_t objects) : hdc(h), handles(std::max<size_t>(objects, 1), nullptr) {
        DC* dc = dcOf(h);
        saved = dc->st;
        raster = !dc->meta;
    }
    ~Player() {
        DC* dc = dcOf(hdc);
        if (dc && raster) {
            // Put back what was selected before, so the metafile's objects can go.
            if (saved.pen && lookup(saved.pen)) SelectObject(hdc, saved.pen);
            if (saved.brush && lookup(saved.brush)) SelectObject(hdc, saved.brush);
            if (saved.font && lookup(saved.font)) SelectObject(hdc, saved.font);
            if (saved.palette && lookup(saved.palette)) SelectPalette(hdc, handle<HPALETTE>(saved.palette), FALSE);
        }
        for (HGDIOBJ o : handles)
            if (Object* obj = lookup(o)) {
                forgetObject(obj);
                delete obj;
            }
    }
    HANDLETABLE* table() { return reinterpret_cast<HANDLETABLE*>(handles.data()); }
};

// Calls each with the offset, size in words and function of every record up to the end record. It
// returns FALSE when a record's size is wrong, though earlier records have already been handled by
// then. Running out of bytes without an end record, or a callback that stops, still counts as
// success.
template <class F>
BOOL walk(HMETAFILE mf, F each) {
    auto* m = as<MetaFileObj>(mf);
    if (!m) return FALSE;
    const std::vector<uint8_t>& b = m->bytes;
    size_t end = validLength(b.data(), b.size());
    if (!end) return FALSE;
    size_t pos = size_t(get16(b.data() + 2)) * 2;
    while (pos + 6 <= end) {
        DWORD words = get32(b.data() + pos);
        WORD fn = get16(b.data() + pos + 4);
        // A size below 3 could not cover the record's own first words, and a size of 0 would keep
        // the loop in place for ever. This check also lets callers subtract 3 from the size.
        if (words < 3 || uint64_t(words) * 2 > end - pos) return FALSE;
        if (fn == 0) return TRUE;
        if (!each(pos, words, fn)) return TRUE;
        pos += size_t(words) * 2;
    }
    return TRUE;
}
}  // namespace

// Plays all records on the DC, with a handle table sized from the header's object count. The
// Player outlives the walk, so created objects are freed even when a bad record ends it early.
BOOL PlayMetaFile(HDC hdc, HMETAFILE mf) {
    auto* m = as<MetaFileObj>(mf);
    if (!dcOf(hdc) || !m || m->bytes.size() < kHeaderBytes) return FALSE;
    Player player(hdc, get16(m->bytes.data() + 10));
    return walk(mf, [&](size_t pos, DWORD words, WORD fn) {
        Params a{m->bytes.data() + pos + 6, size_t(words) - 3};
        Recorder* r = recorderOf(hdc);
        // On a recording DC these bitmap records are copied word for word instead of being turned
        // into drawing calls; all other records go through play.
        if (r && verbatim(fn)) {
            metaRecordWords(r, fn, std::vector<uint16_t>(reinterpret_cast<const uint16_t*>(a.p),
                                                         reinterpret_cast<const uint16_t*>(a.p) + a.n));
        } else {
            play(hdc, player.table(), UINT(player.handles.size()), fn, a);
        }
        return true;
    });
}

// Hands each record to the callback, which usually passes it on to PlayMetaFileRecord with the
// same table. A callback that returns 0 stops the walk, and the result is still TRUE.
BOOL EnumMetaFile(HDC hdc, HMETAFILE mf, MFENUMPROC proc, LPARAM data) {
    auto* m = as<MetaFileObj>(mf);
    if (!dcOf(hdc) || !m || !proc || m->bytes.size() < kHeaderBytes) return FALSE;
    Player player(hdc, get16(m->bytes.data() + 10));
    std::vector<uint8_t> copy;
    return walk(mf, [&](size_t pos, DWORD words, WORD) {
        // The callback gets a copy, so changes it makes do not reach the metafile. The buffer is
        // reused, so the record pointer is good only until the callback returns.
        copy.assign(m->bytes.begin() + ptrdiff_t(pos), m->bytes.begin() + ptrdiff_t(pos + size_t(words) * 2));
        return proc(hdc, player.table(), reinterpret_cast<METARECORD*>(copy.data()), int(player.handles.size()), data) != 0;
    });
}

// Plays a single record, normally from an EnumMetaFile callback. The caller must supply a record
// that really has rdSize words and a table with the given number of slots, since neither can be
// checked here. Objects it creates stay in the table for later records.
void PlayMetaFileRecord(HDC hdc, HANDLETABLE* table, METARECORD* rec, UINT objects) {
    if (!dcOf(hdc) || !table || !rec || rec->rdSize < 3) return;
    Params a{reinterpret_cast<const uint8_t*>(rec->rdParm), size_t(rec->rdSize) - 3};
    play(hdc, table, objects, rec->rdFunction, a);
}
