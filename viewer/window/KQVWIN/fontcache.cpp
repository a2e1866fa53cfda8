// The font cache shared by every view and engine: ten realised fonts with their metrics and
// widths, handed out with references and reused least recently used first.
#include <cstring>

#include "kq/vwfont.h"
#include "vwin.h"

namespace vw {
namespace {

// Stays locked from openFontCache to closeFontCache, because entries link to each other by address
// and callers hold pointers into it.
HGLOBAL g_block = nullptr;
VWFONTINFO* g_entries = nullptr;
// Most recently used entry first. Entries not yet filled stay together at the tail, which lets
// getFont stop its search at the first of them.
VWFONTINFO* g_head = nullptr;

// Stops at limit, since a face name may fill its field without a terminator.
size_t faceLength(const char* face, size_t limit) {
    size_t n = 0;
    while (n < limit && face[n]) ++n;
    return n;
}

// Only the low five bits choose: code 0x31 has 17 there and gives 129.
BYTE charSetOf(BYTE code) {
    switch (code & 0x1F) {
        case 16: return 128;  // Shift JIS
        case 17: return 129;  // Hangeul
        case 18: return 136;  // Big5
        case 19: return ANSI_CHARSET;
        case 20: return OEM_CHARSET;
        case 21: return 77;
        default: return DEFAULT_CHARSET;
    }
}

// Everything not set here stays zero, which leaves width and angles to GDI. The face is the
// default for specs without a name.
void styleTemplate(WORD style, LOGFONT& lf) {
    std::memset(&lf, 0, sizeof lf);
    lf.lfWeight = (style & VWFS_BOLD) ? 700 : 400;
    lf.lfItalic = (style & VWFS_ITALIC) ? 1 : 0;
    lf.lfUnderline = (style & VWFS_UNDERLINE) ? 1 : 0;
    lf.lfStrikeOut = (style & VWFS_STRIKEOUT) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(lf.lfFaceName, "Arial");
}

bool sameFace(const char* a, const char* b) {
    size_t n = faceLength(a, sizeof(VWFONTSPEC::face)), m = faceLength(b, sizeof(VWFONTSPEC::face));
    return n == m && std::memcmp(a, b, n) == 0;
}

// Joins code and flags so that one comparison covers both: code 0x12 with flags 1 gives 0x0112.
WORD codeWord(const VWFONTSPEC& s) { return static_cast<WORD>(s.code | (s.flags << 8)); }

}  // namespace

bool openFontCache() {
    if (g_block) return true;
    // Zeroed memory matters: it makes every entry unfilled, unreferenced and without a font.
    g_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VWFONTINFO) * VWFONTCACHESIZE);
    if (!g_block) return false;
    g_entries = static_cast<VWFONTINFO*>(GlobalLock(g_block));
    for (int i = 0; i < VWFONTCACHESIZE; ++i) {
        g_entries[i].self = &g_entries[i];
        g_entries[i].next = i + 1 < VWFONTCACHESIZE ? &g_entries[i + 1] : nullptr;
    }
    g_head = g_entries;
    return true;
}

// Deletes the fonts whatever their reference counts, so pointers from getFont end here and the
// fonts must no longer be selected in a DC.
void closeFontCache() {
    if (!g_block) return;
    for (int i = 0; i < VWFONTCACHESIZE; ++i)
        if (g_entries[i].font) DeleteObject(g_entries[i].font);
    GlobalUnlock(g_block);
    GlobalFree(g_block);
    g_block = nullptr;
    g_entries = g_head = nullptr;
}

// Sizes are half points, 144 to the inch: 24 at 96 dpi gives -16. The negative sign asks GDI for
// character height rather than cell height.
LONG fontHeight(WORD halfPoints, int dpi) { return -MulDiv(halfPoints, dpi, 144); }

// Creates the font and measures it in dc, whose own font is put back before returning. On success
// the font belongs to info; on failure info->font is null.
bool makeFont(HDC dc, int dpi, VWFONTINFO* info, const VWFONTSPEC* spec) {
    LOGFONT lf;
    styleTemplate(spec->style & 0xF, lf);
    lf.lfHeight = fontHeight(spec->size, dpi);
    size_t n = faceLength(spec->face, LF_FACESIZE - 1);
    if (n) {
        std::memcpy(lf.lfFaceName, spec->face, n);
        lf.lfFaceName[n] = 0;
    }
    lf.lfPitchAndFamily = VARIABLE_PITCH;
    // The code byte has one meaning at a time: with VWFF_PITCHGIVEN it is the pitch and family,
    // otherwise it may name a character set.
    if (spec->flags & VWFF_PITCHGIVEN) lf.lfPitchAndFamily = spec->code;
    else if (spec->code & VWFC_CHARSET) lf.lfCharSet = charSetOf(spec->code);
    info->font = nullptr;
    HFONT font = CreateFontIndirect(&lf);
    if (!font) return false;
    info->spec = *spec;
    info->spec.style &= 0xF;
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    int h = -lf.lfHeight;
    // Checks that GDI found a face near the wanted size. For a height of 16 an ascent from 11 to
    // 24 passes; outside that, Small Fonts is taken without a second check.
    if (tm.tmAscent < h * 70 / 100 || tm.tmAscent > h * 150 / 100) {
        // GDI doesn't delete a font that is still selected.
        SelectObject(dc, old);
        DeleteObject(font);
        std::strcpy(lf.lfFaceName, "Small Fonts");
        font = CreateFontIndirect(&lf);
        if (!font) return false;
        old = SelectObject(dc, font);
        GetTextMetrics(dc, &tm);
    }
    info->font = font;
    info->height = lf.lfHeight;
    info->lineHeight = static_cast<WORD>(tm.tmHeight + tm.tmExternalLeading);
    // The external leading is counted above the text, so ascent and descent add up to lineHeight.
    info->ascent = static_cast<WORD>(tm.tmAscent + tm.tmExternalLeading);
    info->descent = static_cast<WORD>(tm.tmDescent);
    info->aveWidth = static_cast<WORD>(tm.tmAveCharWidth);
    info->overhang = static_cast<WORD>(tm.tmOverhang);
    int widths[256] = {};
    // When the width table can't be had, each of the 256 codes is measured as a string of one
    // character.
    if (!GetCharWidth(dc, 0, 255, widths)) {
        for (int c = 0; c < 256; ++c) {
            char ch = static_cast<char>(c);
            widths[c] = LOWORD(GetTextExtent(dc, &ch, 1));
        }
    }
    // GDI adds the overhang once per string, not per character, so it is taken off each width for
    // sums to come out right: 9 with an overhang of 1 is stored as 8.
    for (int c = 0; c < 256; ++c) info->widths[c] = static_cast<WORD>(widths[c] - tm.tmOverhang);
    SelectObject(dc, old);
    return true;
}

// Finds or makes the font and adds a reference, which the caller gives back with releaseFont. The
// match uses the height in device units, so the same size at another dpi is another entry.
VWFONTINFO* getFont(DEDRAWINFO* d, WORD device, const VWFONTSPEC* spec) {
    if (!spec || !g_head) return nullptr;
    HDC dc = device == VWFD_FORMAT ? d->formatDC : d->screenIC;
    int dpi = static_cast<int>(device == VWFD_FORMAT ? d->formatDpi : d->outputDpi);
    LONG height = fontHeight(spec->size, dpi);
    VWFONTINFO *entry = nullptr, *spare = nullptr, *empty = nullptr;
    for (VWFONTINFO* e = g_head; e; e = e->next) {
        if (!e->filled) {
            empty = e;
            break;
        }
        if (e->spec.style == spec->style && codeWord(e->spec) == codeWord(*spec) && e->height == height &&
            sameFace(e->spec.face, spec->face) && e->device == device) {
            entry = e;
            break;
        }
        // Overwritten on the way down, so it ends as the unreferenced entry nearest the tail, the
        // least recently used.
        if (e->refs == 0) spare = e;
    }
    if (!entry && !empty && !spare) return nullptr;  // every font is in use: the request fails
    if (!entry) {
        entry = empty ? empty : spare;
        if (!empty) {
            // The old font may still be selected in one of these DCs, and DeleteObject would then
            // fail, so the stock font replaces it first.
            HGDIOBJ system = GetStockObject(SYSTEM_FONT);
            for (HDC c : {d->outputDC, d->formatDC, d->screenIC})
                if (c) SelectObject(c, system);
            if (entry->font) DeleteObject(entry->font);
            entry->font = nullptr;
        }
        entry->filled = 1;
        entry->refs = 0;
        entry->device = entry->device2 = device;
        entry->height = height;
        if (!dc || !makeFont(dc, dpi, entry, spec)) {
            // A font that couldn't be made still gets its spec, so the next request finds this
            // entry instead of trying again; its font is null and selectFont refuses it.
            entry->spec = *spec;
            entry->spec.style &= 0xF;
        }
    }
    ++entry->refs;
    // Moves the entry to the front, which keeps the list in order of use.
    if (entry != g_head) {
        for (VWFONTINFO* e = g_head; e; e = e->next)
            if (e->next == entry) {
                e->next = entry->next;
                break;
            }
        entry->next = g_head;
        g_head = entry;
    }
    return entry;
}

// The font stays cached at zero references; it only becomes eligible for reuse.
void releaseFont(VWFONTINFO* info) {
    if (info && info->refs > 0) --info->refs;
}

// Returns the font selected before, for the caller to put back, or null when nothing was selected.
HFONT selectFont(DEDRAWINFO* d, VWFONTINFO* info) {
    if (!info || !info->font || !d || !d->outputDC) return nullptr;
    return static_cast<HFONT>(SelectObject(d->outputDC, info->font));
}

}  // namespace vw
